// The service core: workspace key, start-up with its migration, start-up against failing servers, and
// a database setting saved while calls run.
#include <filesystem>
#include <future>
#include <regex>

#include "fixture.h"
#include "listener.h"

using namespace tarnovel;
using namespace tarnovel::testing;

namespace {

// SetEmployee accepts a key only on an exact match: another letter case, a space before or after
// it, empty text or an unknown word all select "vardo". So "kelmit" followed by "Kelmit" ends at
// "vardo", not at the key that was in force before.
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
        // Sets the starting key directly, so that a case does not depend on where the one before
        // it ended.
        s.app.SetEmployee(c.before);
        auto answer = s.call("SetEmployee", nlohmann::json::array({c.key}).dump());
        EXPECT_EQ(answer, nlohmann::json({{"employee", c.after}})) << c.before << " then '" << c.key << "'";
        EXPECT_EQ(s.app.emp(), c.after);
    }
}

// The rows go in by SQL so that each names its own employee. The same GetCustomers call then
// answers a different row once the key changes, without a new start.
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

// startup() is left out on purpose: the key must already have its default while there is no pool
// yet.
TEST(Workspace, BeforeStartupTheDefaultKeyApplies) {
    ledger::App app(serverSettings());
    EXPECT_EQ(app.emp(), "vardo");
    EXPECT_EQ(app.pool(), nullptr);
}

// The indexes of a database, "table index: columns" each, in order.
std::vector<std::string> indexesOf(Scratch& db) {
    std::vector<std::string> out;
    for (const auto& r : db.rows("SELECT table_name, index_name, GROUP_CONCAT(column_name ORDER BY seq_in_index) "
                                 "FROM information_schema.statistics WHERE table_schema = DATABASE() "
                                 "GROUP BY table_name, index_name ORDER BY table_name, index_name"))
        out.push_back(r[0] + " " + r[1] + ": " + r[2]);
    return out;
}

// A database from before the workspace and sign columns, with rows in it.
void oldTables(Scratch& db) {
    // These tables leave out `employee` on customers and payments and `sign` on transactions, the
    // three columns that startup() has to add.
    db.sql("CREATE TABLE customers (id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(255) NOT NULL)");
    db.sql("CREATE TABLE transactions (id BIGINT AUTO_INCREMENT PRIMARY KEY, customer_id BIGINT, date VARCHAR(32), "
           "deposit DOUBLE, percentage DOUBLE, commission DOUBLE)");
    db.sql("CREATE TABLE payments (id BIGINT AUTO_INCREMENT PRIMARY KEY, date VARCHAR(32), amount DOUBLE, "
           "description TEXT, type VARCHAR(32))");
    db.sql("INSERT INTO customers (name) VALUES ('old customer')");
    // Customer id 1 is the row inserted just above, the first of a new AUTO_INCREMENT table.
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
    Scratch current;  // and then the indexes, some of them on the added columns
    EXPECT_EQ(indexesOf(db), indexesOf(current));
}

// The tables as they are now, without any index but the primary keys, with a few rows.
void withoutIndexes(Scratch& db) {
    for (const auto& r : db.rows("SELECT DISTINCT table_name, index_name FROM information_schema.statistics "
                                 "WHERE table_schema = DATABASE() AND index_name <> 'PRIMARY'"))
        db.sql("ALTER TABLE " + r[0] + " DROP INDEX " + r[1]);
    db.sql("INSERT INTO customers (name) VALUES ('old customer')");
    db.sql("INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) VALUES "
           "(1, '1402/01/01', 1000, 5, 50, 1), (1, '1402/01/02', 400, 5, 20, -1)");
    db.sql("INSERT INTO payments (date, amount, type) VALUES ('1402/01/03', 10, 'main')");
}

// A user of the test server who may read and write the rows of one database and change nothing else.
struct RowsOnlyUser {
    explicit RowsOnlyUser(Scratch& db) : settings(db.settings()) {
        settings.database.user = "u" + db.name();
        settings.database.password = "rows only";
        const std::string who = "'" + settings.database.user + "'@'" + settings.database.host + "'";
        db.sql("CREATE USER " + who + " IDENTIFIED BY 'rows only'");
        db.sql("GRANT SELECT, INSERT, UPDATE, DELETE ON " + db.name() + ".* TO " + who);
        drop = "DROP USER IF EXISTS " + who;
    }
    ~RowsOnlyUser() {
        if (auto admin = db::Pool::open(serverSettings().database)) (void)(*admin)->exec(drop, {});
    }
    config::Settings settings;
    std::string drop;
};

TEST(Migration, AddsTheDeclaredIndexesOnce) {
    Scratch current;
    Scratch old;
    withoutIndexes(old);
    ASSERT_NE(indexesOf(old), indexesOf(current));
    {
        Service s(old.settings());
        EXPECT_EQ(s.call("GetStats")["totalDeposits"], 600.0);
    }
    EXPECT_EQ(indexesOf(old), indexesOf(current));

    // Started again by a user who may not change the tables: nothing is tried, so nothing is refused.
    RowsOnlyUser user(old);
    ::testing::internal::CaptureStderr();
    {
        ledger::App again(user.settings);
        EXPECT_TRUE(again.startup().ok());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(indexesOf(old), indexesOf(current));
}

TEST(Migration, RefusedIndexesLeaveTheLedgerWorking) {
    Scratch db;
    withoutIndexes(db);
    const auto before = indexesOf(db);
    RowsOnlyUser user(db);
    ::testing::internal::CaptureStderr();
    Service s(user.settings);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(said, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d tarnovel: the database did not add the indexes )"
                                                  R"([a-z_, ]+ \([^\n]*denied[^\n]*\); the ledger works without them, more slowly as it grows\n)")))
        << said;
    EXPECT_EQ(indexesOf(db), before);

    EXPECT_EQ(s.call("GetStats"), nlohmann::json({{"totalDeposits", 600.0}, {"totalCommission", 30.0}, {"totalPaid", 10.0},
                                                  {"totalMisc", 0.0}, {"remaining", 20.0}}));
    EXPECT_GT(s.call("AddTransaction", R"([{"customer_id": 1, "date": "1402/02/01", "deposit": 5, "percentage": 1, "commission": 0.05}])")["id"], 0);
    EXPECT_EQ(s.call("GetTransactions", "[1]").size(), 3u);
    EXPECT_EQ(s.call("GetDepositsByCustomer")[0]["positive_deposit"], 1005.0);
}

TEST(Migration, LooksOnlyAtItsOwnDatabase) {
    Scratch current(Scratch::Schema::Full);  // another database of the same server, with every column
    Scratch old(Scratch::Schema::None);
    oldTables(old);
    ledger::App app(old.settings());
    ASSERT_TRUE(app.startup().ok());
    EXPECT_EQ(old.count("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                        "((table_name = 'transactions' AND column_name = 'sign') OR "
                        "(table_name IN ('customers', 'payments') AND column_name = 'employee'))"),
              3);
    EXPECT_FALSE(app.columnExists("transactions", "no_such_column"));
    EXPECT_FALSE(app.columnExists("no_such_table", "id"));
}

// An App can be built from a settings error. startup() then hands back that same message without
// opening a pool, and a later call through the dispatcher answers Failed although the pool is
// null.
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
    // The pool exists although no connection could be made; the refusal shows only when a call
    // needs one.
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
    // Runs on another thread so that the wait can have a limit. A future from std::async blocks in
    // its destructor, so even after a failed wait the test ends only when startup() does.
    auto done = std::async(std::launch::async, [&] { return app.startup(); });
    // ping, three checks and three additions, the look at the indexes, each bounded by the 5-second connect timeout
    ASSERT_EQ(done.wait_for(std::chrono::seconds(90)), std::future_status::ready);
    EXPECT_TRUE(done.get().ok());  // an unreachable server is not a failed start: later calls may reach it
    // Seven steps of 5 seconds make about 35. More than 20 shows that startup() goes on with the
    // later steps after the ping has failed.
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
