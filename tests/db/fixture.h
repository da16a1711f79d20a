// The throwaway MariaDB server that scripts/test starts, and scratch databases on it for one test each.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "config/settings.h"
#include "db/pool.h"
#include "ledger/app.h"
#include "update/service.h"

namespace tarnovel::testing {

// Settings of the test server (TARNOVEL_TEST_CONFIG); the test fails when it is not set.
config::Settings serverSettings();

// Runs scripts/local-db with the given command ("stop", "restart", ...) on the test server.
void localDb(const std::string& command);

// A database of its own, created on the test server and dropped at the end.
class Scratch {
public:
    enum class Schema { Full, None };
    explicit Scratch(Schema schema = Schema::Full);
    ~Scratch();

    const std::string& name() const { return settings_.database.name; }
    const config::Settings& settings() const { return settings_; }

    // Runs statements (no rows) on this database; fails the test on an error.
    void sql(const std::string& statement);
    // The first column of the first row, as text ("" when no row or NULL).
    std::string scalar(const std::string& query);
    int64_t count(const std::string& query) { return std::stoll(scalar(query)); }
    // Every row, each column as text (NULL as ""); fails the test on an error.
    std::vector<std::vector<std::string>> rows(const std::string& query, const std::vector<db::Value>& params = {});

private:
    config::Settings settings_;
    std::shared_ptr<db::Pool> pool_;
};

// An App started on a scratch database, with a dispatcher over it.
struct Service {
    explicit Service(const config::Settings& s) : app(s) { EXPECT_TRUE(app.startup().ok()); }
    ledger::App app;
    update::Service updates{config::Update{}};
    bridge::Dispatcher bridge{app, updates};

    // Calls a method through the dispatcher; fails the test when it is rejected.
    nlohmann::json call(const std::string& method, const std::string& args = "[]");
    // Calls a method that must be rejected; answers the error text.
    std::string reject(const std::string& method, const std::string& args = "[]");
};

// Seconds since `start`.
inline double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tarnovel::testing
