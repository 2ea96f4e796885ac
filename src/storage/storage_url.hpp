// Storage URLs: which database, and how to name it in messages without its password.
#pragma once

#include <string>

namespace tarvex::detail {

struct StorageUrl {
    enum class Kind { Sqlite, Postgres };
    Kind kind;
    std::string target;   // the SQLite file, or the libpq connection string
    std::string display;  // the URL with any password replaced by ***
    std::string secret;   // the password, to keep out of messages; empty when there is none
};

// "sqlite:///relative/path.db", "sqlite:////absolute/path.db", or a libpq URI
// "postgresql://user:password@host:port/db?options". Throws std::invalid_argument otherwise.
StorageUrl parse_storage_url(const std::string& url);

// text with every occurrence of secret replaced by ***.
std::string without_secret(std::string text, const std::string& secret);

}  // namespace tarvex::detail
