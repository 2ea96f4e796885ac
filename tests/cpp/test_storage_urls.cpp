// Database storage URLs, and the failures users meet before and after a connection.
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "../../src/storage/storage_url.hpp"
#include "storage_fixture.hpp"

using namespace tarvex;
using namespace tarvex::testing;
using namespace std::chrono_literals;
constexpr auto Min = StudyDirection::Minimize;
constexpr auto Max = StudyDirection::Maximize;

TEST(DatabaseStorage, UrlsAreReadAsLibpqReadsThemAndShownWithoutPasswords) {
    using detail::parse_storage_url;
    const auto options = [](const std::string& url) {
        std::map<std::string, std::string> out;
        for (const auto& [k, v] : parse_storage_url(url).options) out[k] = v;  // the last of a keyword counts
        return out;
    };
    for (const std::string url : {"postgresql://me:Hu/nt?er2@Pa55@db.host:5433/tuning",
                                  "postgresql://me:Hu%2Fnt%3Fer2%40Pa55@db.host:5433/tuning",
                                  "postgres://me@db.host:5433/tuning?password=Hu%2Fnt%3Fer2%40Pa55",
                                  "postgresql://me@db.host:5433/tuning?password=A&password=Hu%2Fnt%3Fer2%40Pa55"}) {
        const auto parsed = parse_storage_url(url);
        EXPECT_EQ(options(url), (std::map<std::string, std::string>{{"user", "me"},
                                                                    {"password", "Hu/nt?er2@Pa55"},
                                                                    {"host", "db.host"},
                                                                    {"port", "5433"},
                                                                    {"dbname", "tuning"}}))
            << url;
        for (const char* piece : {"Hu/nt", "er2", "Pa55", "%2F", "=A"})
            EXPECT_EQ(parsed.display.find(piece), std::string::npos) << parsed.display;
        const std::string scrubbed = detail::without_secrets("server says Hu/nt?er2@Pa55 of " + url, parsed.secrets);
        for (const char* piece : {"Hu/nt", "er2", "Pa55", "%2F"})
            EXPECT_EQ(scrubbed.find(piece), std::string::npos) << scrubbed;
    }
    EXPECT_EQ(parse_storage_url("postgresql://me:pw@db.host/tuning").display, "postgresql://me:***@db.host/tuning");
    EXPECT_EQ(options("postgresql://localhost:5432/db?user=me@corp").at("user"), "me@corp");
    EXPECT_EQ(options("postgresql://[::1]:5433,h2/db").at("host"), "::1,h2");
    EXPECT_EQ(options("postgresql://%2Fvar%2Frun/db").at("host"), "/var/run");
    EXPECT_THROW(parse_storage_url("postgresql://h/db?sslmode"), std::invalid_argument);
}

TEST(DatabaseStorage, BadUrlsAndUnreachableServersNameTheStorageButNotThePassword) {
    EXPECT_EQ(error_of([] { DatabaseStorage::open("mysql://u:hunter2@h/db"); }),
              "storage: unsupported URL of scheme 'mysql'; use sqlite:///path/to/file.db or "
              "postgresql://user@host:port/database");
    EXPECT_THROW(DatabaseStorage::open("sqlite:///"), std::invalid_argument);
    EXPECT_THROW(DatabaseStorage::open("sqlite:///x.db", 0.0), std::invalid_argument);
    EXPECT_THROW(DatabaseStorage::open("sqlite:///x.db", std::nan("")), std::invalid_argument);
    for (const std::string url :
         {"postgresql://tarvex:hunter2@127.0.0.1:1/db", "postgresql://127.0.0.1:1/db?password=hunter2"}) {
        const std::string error = error_of([&] { DatabaseStorage::open(url); });
        EXPECT_NE(error.find("127.0.0.1:1/db"), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        EXPECT_NE(error.find("***"), std::string::npos) << error;
    }
    const std::string error = error_of([] { DatabaseStorage::open("sqlite:///no/such/dir/x.db"); });
    EXPECT_NE(error.find("sqlite:///no/such/dir/x.db"), std::string::npos) << error;
}

TEST(DatabaseStorage, ALostConnectionStopsTheRunAndKeepsWhatFinished) {
    const std::string db = "lost" + std::to_string(::getpid());
    admin("CREATE DATABASE " + db);
    const std::string server = server_url();
    const std::string url = server.substr(0, server.rfind('/') + 1) + db;
    {
        auto storage = DatabaseStorage::open(url);
        Study study(Min, nullptr, nullptr, storage->study_storage(storage->create_study("s", {Min})));
        int calls = 0;
        const std::string error = error_of([&] {
            study.optimize(
                [&](Trial& t) {
                    if (++calls == 4) {
                        admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db +
                              "' AND pid <> pg_backend_pid()");
                    }
                    return objective(t);
                },
                10);
        });
        EXPECT_NE(error.find(url), std::string::npos) << error;
        EXPECT_EQ(calls, 4);
    }
    auto storage = DatabaseStorage::open(url, 0.5);
    std::this_thread::sleep_for(600ms);
    Study reader(Min, nullptr, nullptr, storage->study_storage(storage->load_study("s")));
    const std::vector<Trial> trials = reader.trials();
    ASSERT_EQ(trials.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(trials[i].state, TrialState::Complete);
    EXPECT_EQ(trials[3].state, TrialState::Failed);
    EXPECT_EQ(trials[3].fail_reason, "heartbeat lost");
    admin("DROP DATABASE " + db + " WITH (FORCE)");
}
