// Storage URLs: which database, how to connect to it, and how to name it in messages without its
// password.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarvex::detail {

struct StorageUrl {
    enum class Kind { Sqlite, Postgres };
    Kind kind;
    std::string path;  // the SQLite file
    // The PostgreSQL connection: libpq keywords and their (percent-decoded) values, in the order
    // given; a keyword given twice counts as its last value, as in libpq.
    std::vector<std::pair<std::string, std::string>> options;
    std::string display;               // the URL with every password replaced by ***
    std::vector<std::string> secrets;  // every password given, as written and decoded
};

// "sqlite:///relative/path.db", "sqlite:////absolute/path.db", or a PostgreSQL URI
// "postgresql://user:password@host:port/db?keyword=value&...", its parts percent-decoded as libpq
// decodes them. A password may hold '/', '?' or '@' even unencoded. Throws std::invalid_argument
// for anything else, never repeating the URL (it may hold a password).
StorageUrl parse_storage_url(const std::string& url);

// text with every occurrence of each secret replaced by ***.
std::string without_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace tarvex::detail
