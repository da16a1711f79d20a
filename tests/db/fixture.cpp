#include "fixture.h"

#include "ledger/tables.h"

#include <atomic>
#include <cstdlib>
#include <random>

namespace tarnovel::testing {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset. ADD_FAILURE only records the failure, so abort() is what
    // stops the run.
    if (!v || !*v) {
        ADD_FAILURE() << name << " is not set: run the tests through scripts/test";
        std::abort();
    }
    return v;
}

std::shared_ptr<db::Pool> openPool(const config::Database& d) {
    auto pool = db::Pool::open(d);
    if (!pool) throw std::runtime_error(pool.error().message);
    return *pool;
}

}  // namespace

config::Settings serverSettings() {
    auto s = config::load(env("TARNOVEL_TEST_CONFIG"));
    if (!s) throw std::runtime_error(s.error().message);
    return *s;
}

void localDb(const std::string& command) {
    std::string cmd = env("TARNOVEL_ROOT") + "/scripts/local-db " + command + " --data '" + env("TARNOVEL_TEST_DB_DIR") +
                      "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

Scratch::Scratch(Schema schema) : settings_(serverSettings()) {
    static std::atomic<int> serial{0};
    std::random_device rd;
    settings_.database.name = "t_" + std::to_string(rd() % 1000000) + "_" + std::to_string(serial++) + "_" + std::to_string(rd() % 100000);
    auto admin = openPool(serverSettings().database);
    auto made = admin->exec("CREATE DATABASE " + name() + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", {});
    if (!made) throw std::runtime_error(made.error().message);
    pool_ = openPool(settings_.database);
    if (schema == Schema::Full)
        for (const std::string& stmt : ledger::schemaStatements()) sql(stmt);
}

Scratch::~Scratch() {
    // Lets go of the pool on this database before dropping it.
    pool_.reset();
    // A destructor has no test to fail; a database left behind goes with the throwaway server.
    if (auto admin = db::Pool::open(serverSettings().database)) (void)(*admin)->exec("DROP DATABASE IF EXISTS " + name(), {});
}

void Scratch::sql(const std::string& statement) {
    auto r = pool_->exec(statement, {});
    // ASSERT leaves only this function; the calling test runs on.
    ASSERT_TRUE(r) << statement << ": " << r.error().message;
}

std::string Scratch::scalar(const std::string& query) {
    std::string out;
    auto r = pool_->queryRow(query, {}, [&](const db::Row& row) { row.text(0, out); });
    EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error().message);
    return out;
}

std::vector<std::vector<std::string>> Scratch::rows(const std::string& query, const std::vector<db::Value>& params) {
    std::vector<std::vector<std::string>> out;
    auto r = pool_->query(query, params, [&](const db::Row& row) {
        auto& cells = out.emplace_back(row.size());
        for (size_t i = 0; i < row.size(); ++i) row.text(i, cells[i]);
    });
    EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error().message);
    return out;
}

nlohmann::json Service::call(const std::string& method, const std::string& args) {
    auto a = bridge.invoke(method, args);
    EXPECT_TRUE(a.ok()) << method << args << " rejected: " << a.body;
    // After a rejection the caller gets a null JSON value.
    return a.ok() ? nlohmann::json::parse(a.body) : nlohmann::json();
}

std::string Service::reject(const std::string& method, const std::string& args) {
    auto a = bridge.invoke(method, args);
    EXPECT_FALSE(a.ok()) << method << args << " answered " << a.body;
    return a.ok() ? std::string() : a.body;
}

}  // namespace tarnovel::testing
