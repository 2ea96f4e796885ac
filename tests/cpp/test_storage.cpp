// Database storage on both backends: studies by name, exact round trips, running trials and
// heartbeats, several connections writing one study, and the failures users meet.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include "stubs.hpp"
#include "tarvex/database_storage.hpp"

using namespace tarvex;
using namespace tarvex::testing;
using namespace std::chrono_literals;
constexpr auto Min = StudyDirection::Minimize;
constexpr auto Max = StudyDirection::Maximize;

namespace {

std::string server_url() {
    const char* url = std::getenv("TARVEX_TEST_POSTGRES");
    if (!url) throw std::runtime_error("TARVEX_TEST_POSTGRES is not set: run scripts/test.sh, which starts a server");
    return url;
}

// Runs sql on the test server's database db, through a connection of its own.
void admin(const std::string& sql, const std::string& db = "postgres") {
    std::string url = server_url();
    url = url.substr(0, url.rfind('/') + 1) + db;
    PGconn* conn = PQconnectdb(url.c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    const std::string why = PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(sql + ": " + why);
}

// A new, empty database of one backend per test.
class Backend : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        name = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter()++);
        if (GetParam() == "sqlite") {
            dir = std::filesystem::temp_directory_path() / name;
            std::filesystem::create_directories(dir);
            url = "sqlite:///" + (dir / "study.db").string();
        } else {
            admin("CREATE DATABASE " + name);
            const std::string server = server_url();
            url = server.substr(0, server.rfind('/') + 1) + name;
        }
    }
    void TearDown() override {
        if (GetParam() == "sqlite") {
            std::filesystem::remove_all(dir);
        } else {
            admin("DROP DATABASE " + name + " WITH (FORCE)");
        }
    }
    std::shared_ptr<DatabaseStorage> open(double grace = 60.0) const { return DatabaseStorage::open(url, grace); }
    // Runs sql on this test's database, behind the storage's back.
    void raw_sql(const std::string& sql) const {
        if (GetParam() != "sqlite") return admin(sql, name);
        sqlite3* db = nullptr;
        sqlite3_open((dir / "study.db").c_str(), &db);
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        if (rc != SQLITE_OK) throw std::runtime_error(sql + ": failed");
    }
    static int& counter() {
        static int n = 0;
        return n;
    }

    std::string name, url;
    std::filesystem::path dir;
};

const std::string kOdd = "it's \"quoted\"; DROP TABLE x; -- ünïcødé ✓ " + std::string(5000, 'L');

double objective(Trial& t) {
    const double x = t.suggest_float("x", -5, 5, false, std::nullopt);
    const int n = t.suggest_int("n", 1, 64, true, 1);
    const std::string c = t.suggest_categorical("c", {"a", kOdd, ""});
    return x * x + n + static_cast<double>(c.size());
}

}  // namespace

TEST_P(Backend, StudiesAreFoundByNameWithTheirDirections) {
    const auto db = open();
    const StudyRecord a = db->create_study(kOdd, {Min, Max});
    db->create_study("b", {Max});
    EXPECT_THROW(db->create_study(kOdd, {Min}), std::invalid_argument);
    EXPECT_THROW(db->create_study("none", {}), std::invalid_argument);
    const StudyRecord loaded = open()->load_study(kOdd);  // from another connection
    EXPECT_EQ(loaded.id, a.id);
    EXPECT_EQ(loaded.directions, (std::vector{Min, Max}));
    EXPECT_EQ(db->studies().size(), 2u);
    db->delete_study("b");
    EXPECT_THROW(db->load_study("b"), std::out_of_range);
    EXPECT_THROW(db->delete_study("b"), std::out_of_range);
    ASSERT_EQ(db->studies().size(), 1u);
    EXPECT_EQ(db->studies()[0].name, kOdd);
}

TEST_P(Backend, TrialsReadBackExactlyInAnotherConnection) {
    const auto db = open();
    const StudyRecord record = db->create_study("s", {Min});
    Study study(Min, nullptr, nullptr, db->study_storage(record));
    Trial t = study.ask();
    t.suggest_float("f", 1e-8, 1e8, true, std::nullopt);
    t.suggest_float("stepped", -1, 1, false, 0.1);
    t.suggest_int("i", -7, 2147483647, false, 3);
    t.suggest_categorical("c", {kOdd, "", "tab\there"});
    t.report(0.1, 0);
    t.report(-std::numeric_limits<double>::infinity(), 2147483647);
    t.report(std::nan(""), 3);
    t.set_user_attr(kOdd, kOdd);
    t.set_user_attr("empty", "");
    const Trial sent = t;
    study.tell(std::move(t), TrialState::Complete, {std::numeric_limits<double>::denorm_min()});
    study.tell(study.ask(), TrialState::Failed, {}, kOdd);
    study.tell(study.ask(), TrialState::Pruned);

    Study again(Min, nullptr, nullptr, open()->study_storage(open()->load_study("s")));
    const std::vector<Trial> got = again.trials();
    ASSERT_EQ(got.size(), 3u);
    const Trial& back = got[0];
    EXPECT_EQ(back.trial_id, sent.trial_id);
    EXPECT_EQ(back.study_id, again.study_id);
    EXPECT_EQ(back.params, sent.params);
    EXPECT_EQ(back.distributions, sent.distributions);
    EXPECT_EQ(back.user_attrs, sent.user_attrs);
    EXPECT_EQ(back.values, std::vector{std::numeric_limits<double>::denorm_min()});
    ASSERT_EQ(back.intermediate_values.size(), 3u);
    EXPECT_EQ(back.intermediate_values[1], sent.intermediate_values[1]);
    EXPECT_TRUE(std::isnan(back.intermediate_values[2].second));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(back.datetime_start.time_since_epoch()),
              std::chrono::duration_cast<std::chrono::microseconds>(sent.datetime_start.time_since_epoch()));
    EXPECT_EQ(got[1].state, TrialState::Failed);
    EXPECT_EQ(got[1].fail_reason, kOdd);
    EXPECT_EQ(got[2].state, TrialState::Pruned);
    EXPECT_EQ(again.storage->get_trial(sent.trial_id).params, sent.params);
    EXPECT_THROW(again.storage->get_trial(sent.trial_id + 1000), std::out_of_range);
}

TEST_P(Backend, RunningTrialsShowTheirParametersAndAreFailedOnceTheirHeartbeatIsLost) {
    const StudyRecord record = open()->create_study("s", {Min});
    auto beating = open(0.5);
    Study alive(Min, nullptr, nullptr, beating->study_storage(record));
    Trial kept = alive.ask();
    kept.suggest_float("x", 0, 1, false, std::nullopt);
    {
        auto dying = open(0.5);
        Study lost(Min, nullptr, nullptr, dying->study_storage(record));
        Trial orphan = lost.ask();
        orphan.suggest_int("n", 0, 9, false, 1);
        Study reader(Min, nullptr, nullptr, open(0.5)->study_storage(record));
        const std::vector<Trial> seen = reader.trials();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].state, TrialState::Running);
        EXPECT_EQ(seen[1].params.at("n"), orphan.params.at("n"));
    }  // its process is gone: no more heartbeats
    std::this_thread::sleep_for(800ms);
    Study reader(Min, nullptr, nullptr, open(0.5)->study_storage(record));
    const std::vector<Trial> seen = reader.trials();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].state, TrialState::Running);  // still beating
    EXPECT_EQ(seen[1].state, TrialState::Failed);
    EXPECT_EQ(seen[1].fail_reason, "heartbeat lost");
    alive.tell(std::move(kept), TrialState::Complete, {1.0});
    EXPECT_EQ(reader.trials()[0].state, TrialState::Complete);
}

TEST_P(Backend, ConnectionsWritingOneStudyKeepIdentifiersUniqueAndSeeEachOther) {
    const StudyRecord record = open()->create_study("s", {Min});
    auto pruner = std::make_shared<MedianPruner>(2, 0, 50.0);
    const auto run = [&] {
        Study study(Min, std::make_shared<GPSampler>(GPSamplerConfig{.n_warmup = 5}), pruner,
                    open()->study_storage(record));
        study.optimize([](Trial& t) {
            const double v = objective(t);
            for (int step = 0; step < 3; ++step) {
                t.report(v + step, step);
                if (t.should_prune()) throw TrialPruned();
            }
            return v;
        }, 15, 2);
    };
    std::jthread a(run), b(run);
    a.join();
    b.join();
    Study reader(Min, nullptr, nullptr, open()->study_storage(record));
    std::set<int> ids;
    int pruned = 0;
    for (const Trial& t : reader.trials()) {
        ids.insert(t.trial_id);
        EXPECT_NE(t.state, TrialState::Running);
        pruned += t.state == TrialState::Pruned;
    }
    EXPECT_EQ(ids.size(), 30u);
    EXPECT_EQ(*ids.rbegin(), 29);  // numbered 0, 1, 2, ... within the study
    EXPECT_GT(pruned, 0);
    EXPECT_LT(reader.best_value(), 10.0);
}

TEST_P(Backend, GPSamplersOfTwoProcessesAvoidEachOthersRunningPoints) {
    const auto storage = open();
    const StudyRecord record = storage->create_study("s", {Min});
    Study seed(Min, nullptr, nullptr, storage->study_storage(record));
    seed.optimize([](Trial& t) { return std::abs(t.suggest_float("x", -5, 5, false, std::nullopt) - 1.3); }, 10);
    // Identical samplers over identical data choose identically; only the other's running trial,
    // read from the storage, can set them apart.
    const auto point_of = [&](Study& study) {
        Trial t = study.ask();
        return std::pair(t.suggest_float("x", -5, 5, false, std::nullopt), std::move(t));
    };
    Study first(Min, std::make_shared<GPSampler>(GPSamplerConfig{.seed = 3}), nullptr, open()->study_storage(record));
    Study second(Min, std::make_shared<GPSampler>(GPSamplerConfig{.seed = 3}), nullptr, open()->study_storage(record));
    const auto [a, kept] = point_of(first);
    const auto [b, other] = point_of(second);
    EXPECT_GT(std::abs(a - b), 1e-3) << a << " " << b;
}

TEST_P(Backend, ASchemaOfAnotherVersionIsRefusedNamingTheStorage) {
    open();
    raw_sql("UPDATE tarvex_meta SET number = 99 WHERE name = 'schema_version'");
    const std::string error = error_of([&] { open(); });
    EXPECT_NE(error.find(url), std::string::npos) << error;
    EXPECT_NE(error.find("schema version 99"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Storage, Backend, ::testing::Values("sqlite", "postgresql"));

TEST(DatabaseStorage, BadUrlsAndUnreachableServersNameTheStorageButNotThePassword) {
    EXPECT_EQ(error_of([] { DatabaseStorage::open("mysql://u:hunter2@h/db"); }),
              "storage: unsupported URL of scheme 'mysql'; use sqlite:///path/to/file.db or "
              "postgresql://user@host:port/database");
    EXPECT_THROW(DatabaseStorage::open("sqlite:///"), std::invalid_argument);
    EXPECT_THROW(DatabaseStorage::open("sqlite:///x.db", 0.0), std::invalid_argument);
    EXPECT_THROW(DatabaseStorage::open("sqlite:///x.db", std::nan("")), std::invalid_argument);
    for (const std::string url : {"postgresql://tarvex:hunter2@127.0.0.1:1/db", "postgresql://127.0.0.1:1/db?password=hunter2"}) {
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
            study.optimize([&](Trial& t) {
                if (++calls == 4) {
                    admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db +
                          "' AND pid <> pg_backend_pid()");
                }
                return objective(t);
            }, 10);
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
