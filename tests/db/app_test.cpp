// The service core: workspace key, start-up with its migration, start-up against failing servers, and
// a database setting saved while calls run.
#include <filesystem>
#include <future>

#include "fixture.h"
#include "listener.h"

using namespace tarnovel;
using namespace tarnovel::testing;

namespace {

TEST(Workspace, SetEmployeeKeepsOnlyKnownKeys) {
    Scratch db;
    Service s(db.settings());
    struct Case {
        const char* before;
        const char* key;
        const char* after;
    } cases[] = {
        {"vardo", "kelmit", "kelmit"}, {"kelmit", "vardo", "vardo"}, {"kelmit", "Kelmit", "vardo"},
        {"kelmit", " kelmit", "vardo"}, {"kelmit", "", "vardo"},      {"kelmit", "x", "vardo"},
        {"vardo", "kelmit ", "vardo"},
    };
    for (const Case& c : cases) {
        s.app.SetEmployee(c.before);
        auto answer = s.call("SetEmployee", nlohmann::json::array({c.key}).dump());
        EXPECT_EQ(answer, nlohmann::json({{"employee", c.after}})) << c.before << " then '" << c.key << "'";
        EXPECT_EQ(s.app.emp(), c.after);
    }
}

TEST(Workspace, OperationsFilterByTheKeyInForce) {
    Scratch db;
    db.sql("INSERT INTO customers (name, employee) VALUES ('first', 'vardo'), ('second', 'kelmit')");
    Service s(db.settings());
    EXPECT_EQ(s.call("GetCustomers")[0]["name"], "first");
    s.call("SetEmployee", R"(["kelmit"])");
    auto list = s.call("GetCustomers");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "second");
}

TEST(Workspace, BeforeStartupTheDefaultKeyApplies) {
    ledger::App app(serverSettings());
    EXPECT_EQ(app.emp(), "vardo");
    EXPECT_EQ(app.pool(), nullptr);
}

// A database from before the workspace and sign columns, with rows in it.
void oldTables(Scratch& db) {
    db.sql("CREATE TABLE customers (id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(255) NOT NULL)");
    db.sql("CREATE TABLE transactions (id BIGINT AUTO_INCREMENT PRIMARY KEY, customer_id BIGINT, date VARCHAR(32), "
           "deposit DOUBLE, percentage DOUBLE, commission DOUBLE)");
    db.sql("CREATE TABLE payments (id BIGINT AUTO_INCREMENT PRIMARY KEY, date VARCHAR(32), amount DOUBLE, "
           "description TEXT, type VARCHAR(32))");
    db.sql("INSERT INTO customers (name) VALUES ('old customer')");
    db.sql("INSERT INTO transactions (customer_id, date, deposit, percentage, commission) VALUES (1, '1402/01/01', 1000, 5, 50)");
    db.sql("INSERT INTO payments (date, amount, description, type) VALUES ('1402/01/02', 10, 'old', 'main')");
}

TEST(Migration, AddsTheMissingColumnsWithTheirDefaults) {
    Scratch db(Scratch::Schema::None);
    oldTables(db);
    Service s(db.settings());
    for (auto [table, column] : {std::pair{"transactions", "sign"}, {"customers", "employee"}, {"payments", "employee"}})
        EXPECT_TRUE(s.app.columnExists(table, column)) << table << "." << column;
    auto list = s.call("GetTransactions", "[1]");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["sign"], 1);
    EXPECT_EQ(s.call("GetCustomers")[0]["name"], "old customer");
    EXPECT_EQ(s.call("GetPayments")[0]["description"], "old");
    EXPECT_EQ(s.call("GetStats")["remaining"], 40.0);
    s.call("SetEmployee", R"(["kelmit"])");
    EXPECT_EQ(s.call("GetCustomers").size(), 0u);
    EXPECT_EQ(s.call("GetPayments").size(), 0u);
    EXPECT_EQ(db.scalar("SELECT COLUMN_TYPE FROM information_schema.columns WHERE table_schema = DATABASE() "
                        "AND table_name = 'customers' AND column_name = 'employee'"),
              "varchar(64)");
}

TEST(Migration, LooksOnlyAtItsOwnDatabase) {
    Scratch current(Scratch::Schema::Full);  // another database of the same server, with every column
    Scratch old(Scratch::Schema::None);
    oldTables(old);
    ledger::App app(old.settings());
    ASSERT_TRUE(app.startup().ok());
    EXPECT_EQ(old.count("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                        "((table_name = 'transactions' AND column_name = 'sign') OR column_name = 'employee')"),
              3);
    EXPECT_FALSE(app.columnExists("transactions", "no_such_column"));
    EXPECT_FALSE(app.columnExists("no_such_table", "id"));
}

TEST(Startup, MalformedSettingsStopBeforeThePool) {
    ledger::App app(Error{"settings x.toml: missing key database.port"});
    auto start = std::chrono::steady_clock::now();
    const Status started = app.startup();
    EXPECT_LT(since(start), 1.0);
    EXPECT_EQ(app.pool(), nullptr);
    EXPECT_EQ(app.emp(), "vardo");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, "settings x.toml: missing key database.port");
    update::Service updates{config::Update{}};
    bridge::Dispatcher d(app, updates);
    EXPECT_EQ(d.invoke("GetCustomers", "[]").kind, bridge::Answer::Kind::Failed);
}

TEST(Startup, RefusedConnectionsEndItPromptly) {
    Listener refusing(false);  // bound, not listening: connections are refused
    ASSERT_TRUE(refusing.ok());
    config::Settings s = serverSettings();
    s.database.port = refusing.port();
    Service svc(s);  // runs startup
    EXPECT_NE(svc.app.pool(), nullptr);
    auto start = std::chrono::steady_clock::now();
    std::string err = svc.reject("GetStats");
    EXPECT_LT(since(start), 2.0);
    EXPECT_FALSE(err.empty());
}

TEST(Startup, SilentServerEndsAfterItsTimeouts) {
    Listener silent(true);  // accepts TCP, never answers
    ASSERT_TRUE(silent.ok());
    config::Settings s = serverSettings();
    s.database.port = silent.port();
    ledger::App app(s);
    auto start = std::chrono::steady_clock::now();
    auto done = std::async(std::launch::async, [&] { return app.startup(); });
    // ping, three checks and three additions, each bounded by the 5-second connect timeout
    ASSERT_EQ(done.wait_for(std::chrono::seconds(90)), std::future_status::ready);
    EXPECT_TRUE(done.get().ok());  // an unreachable server is not a failed start: later calls may reach it
    EXPECT_GT(since(start), 20.0);
}

// A setting saved while calls run on other threads: every call is answered, from the old database or
// the new one; calls after the save see the new one, and the file holds it.
TEST(DatabaseSettings, SavedWhileCallsRun) {
    Scratch a, b;
    a.sql("INSERT INTO customers (name) VALUES ('in a')");
    b.sql("INSERT INTO customers (name) VALUES ('in b')");
    const auto file = std::filesystem::temp_directory_path() / ("tarnovel-" + a.name() + ".toml");
    ledger::App app(a.settings(), file);
    ASSERT_TRUE(app.startup().ok());
    std::atomic<bool> saving{true};
    std::vector<std::future<std::vector<std::string>>> callers;
    for (int i = 0; i < 6; ++i)
        callers.push_back(std::async(std::launch::async, [&] {
            std::vector<std::string> seen;
            do {
                auto list = app.GetCustomers();
                seen.push_back(!list ? list.error().message : list->size() == 1 ? (*list)[0].name : "rows: " + std::to_string(list->size()));
            } while (saving);
            return seen;
        }));
    auto saved = app.SaveDatabaseSettings(ledger::DatabaseForm{b.settings().database, false, false});
    saving = false;
    EXPECT_FALSE(saved.error) << saved.error.value_or("");
    for (auto& c : callers)
        for (const std::string& name : c.get()) EXPECT_TRUE(name == "in a" || name == "in b") << name;
    auto after = app.GetCustomers();
    ASSERT_TRUE(after && after->size() == 1);
    EXPECT_EQ((*after)[0].name, "in b");
    auto s = config::load(file);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->database.name, b.name());
    std::filesystem::remove(file);
}

}  // namespace
