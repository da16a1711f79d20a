// The history of changes: what the triggers record, listing, taking changes back, the change mark,
// and a server that refuses triggers.
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <set>

#include "fixture.h"
#include "ledger/schema_text.h"

using namespace tarnovel;
using namespace tarnovel::testing;
using nlohmann::json;

namespace {

config::Settings atStation(config::Settings s, const std::string& station) {
    s.database.station = station;
    return s;
}

class History : public ::testing::Test {
protected:
    Scratch db;
    Service s{atStation(db.settings(), "office-1")};

    int64_t customer(const std::string& name) { return s.call("AddCustomer", json::array({name}).dump())["id"]; }
    int64_t transaction(int64_t customerId, double deposit) {
        return s.call("AddTransaction", json::array({{{"customer_id", customerId}, {"date", "1403/02/01"}, {"deposit", deposit},
                                                      {"percentage", 10}, {"commission", deposit / 10}, {"sign", 1}}})
                                            .dump())["id"];
    }
    int64_t payment(double amount) {
        return s.call("AddPayment", json::array({{{"date", "1403/02/03"}, {"amount", amount}, {"description", "x"}, {"type", "main"}}})
                                        .dump())["id"];
    }
    json history(const json& filter = nullptr) { return s.call("GetHistory", json::array({filter}).dump()); }
    json newest() { return history({{"limit", 1}})["entries"][0]; }
    json undo(int64_t id) { return s.call("UndoChange", json::array({id}).dump()); }
    std::string mark() { return s.call("GetChangeMark")["mark"]; }
};

TEST_F(History, TriggersRecordTheBridgesWritesAndPlainSql) {
    const int64_t c = customer("Ali");
    const int64_t t = transaction(c, 1000);
    s.call("UpdateTransaction", json::array({{{"id", t}, {"date", "1403/02/02"}, {"deposit", 2000}, {"percentage", 10},
                                              {"commission", 200}, {"sign", -1}}}).dump());
    const int64_t p = payment(50);
    db.sql("UPDATE payments SET amount = amount WHERE id = " + std::to_string(p));  // no change: not listed
    db.sql("DELETE FROM payments WHERE id = " + std::to_string(p));                   // by another client

    auto page = history();
    EXPECT_EQ(page["off"], "");
    EXPECT_FALSE(page["more"]);
    auto& e = page["entries"];
    ASSERT_EQ(e.size(), 5u);
    struct Expected {
        const char* table;
        const char* action;
        int64_t row;
    } expected[] = {{"payments", "delete", p}, {"payments", "add", p}, {"transactions", "change", t},
                    {"transactions", "add", t}, {"customers", "add", c}};
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i]["table"], expected[i].table) << i;
        EXPECT_EQ(e[i]["action"], expected[i].action) << i;
        EXPECT_EQ(e[i]["row_id"], expected[i].row) << i;
        if (i) {
            EXPECT_LT(e[i]["id"], e[i - 1]["id"]);
        }
        EXPECT_GT(e[i]["at"].get<int64_t>(), 1700000000000);
    }
    // Another client is named by its user@host; the program by its station.
    EXPECT_NE(e[0]["station"].get<std::string>().find('@'), std::string::npos);
    EXPECT_EQ(e[1]["station"], "office-1");
    EXPECT_EQ(e[0]["after"], nullptr);
    EXPECT_EQ(e[0]["before"]["amount"], 50);
    EXPECT_EQ(e[2]["before"]["deposit"], 1000);
    EXPECT_EQ(e[2]["after"]["deposit"], 2000);
    EXPECT_EQ(e[2]["after"]["sign"], -1);
    EXPECT_EQ(e[3]["before"], nullptr);
    EXPECT_EQ(e[4]["after"]["name"], "Ali");
}

TEST_F(History, UndoOfEachActionAndTheStatisticsFollow) {
    const int64_t c = customer("Ali");
    const int64_t t = transaction(c, 1000);
    const int64_t p = payment(30);
    const json before = s.call("GetStats");
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"deleted transaction", [&] { s.call("DeleteTransaction", json::array({t}).dump()); }},
        {"edited transaction", [&] {
             s.call("UpdateTransaction", json::array({{{"id", t}, {"date", "1403/09/09"}, {"deposit", 5}, {"percentage", 1},
                                                       {"commission", 0.05}, {"sign", -1}}}).dump());
         }},
        {"deleted payment", [&] { s.call("DeletePayment", json::array({p}).dump()); }},
        {"edited payment", [&] {
             s.call("UpdatePayment", json::array({{{"id", p}, {"date", "1403/09/09"}, {"amount", 7}, {"description", "y"},
                                                   {"type", "misc"}}}).dump());
         }},
        {"added payment", [&] { payment(999); }},
    };
    for (const Case& k : cases) {
        const std::string rows = db.scalar("SELECT CONCAT_WS('|', (SELECT GROUP_CONCAT(CONCAT_WS(',', id, date, deposit, percentage, commission, sign)) FROM transactions), "
                                           "(SELECT GROUP_CONCAT(CONCAT_WS(',', id, date, amount, description, type, employee)) FROM payments))");
        k.change();
        EXPECT_NE(s.call("GetStats"), before) << k.what;
        const json entry = newest();
        EXPECT_EQ(undo(entry["id"]), json({{"success", true}})) << k.what;
        EXPECT_EQ(s.call("GetStats"), before) << k.what;
        EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', (SELECT GROUP_CONCAT(CONCAT_WS(',', id, date, deposit, percentage, commission, sign)) FROM transactions), "
                            "(SELECT GROUP_CONCAT(CONCAT_WS(',', id, date, amount, description, type, employee)) FROM payments))"),
                  rows)
            << k.what;
        // The undo is itself a change, recorded like any other.
        const json undone = newest();
        EXPECT_GT(undone["id"], entry["id"]) << k.what;
        EXPECT_EQ(undone["row_id"], entry["row_id"]) << k.what;
    }
}

TEST_F(History, UndoIsRefusedWithItsReason) {
    const int64_t c = customer("Ali");
    const int64_t t = transaction(c, 1000);
    const std::string ts = std::to_string(t);

    // Changed since: the edit is not written back over a later one.
    s.call("UpdateTransaction", json::array({{{"id", t}, {"date", "d"}, {"deposit", 1}, {"percentage", 1}, {"commission", 1}}}).dump());
    const json edit = newest();
    db.sql("UPDATE transactions SET deposit = 77 WHERE id = " + ts);
    EXPECT_EQ(undo(edit["id"])["reason"], "changed");
    EXPECT_EQ(db.scalar("SELECT deposit FROM transactions WHERE id = " + ts), "77");

    // Gone: an add whose row was deleted since; a customer with transactions stays.
    const json added = history({{"limit", 200}})["entries"][2];
    ASSERT_EQ(added["action"], "add");
    ASSERT_EQ(added["table"], "transactions");
    db.sql("DELETE FROM transactions WHERE id = " + ts);
    const json deleted = newest();
    EXPECT_EQ(undo(added["id"])["reason"], "gone");

    // Taken: the deleted row's id is in use again.
    db.sql("INSERT INTO transactions (id, customer_id, date) VALUES (" + ts + ", " + std::to_string(c) + ", 'other')");
    const json refused = undo(deleted["id"]);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["reason"], "taken");
    EXPECT_FALSE(refused["error"].get<std::string>().empty());
    EXPECT_EQ(db.scalar("SELECT date FROM transactions WHERE id = " + ts), "other");

    const json customerAdd = history({{"limit", 200}})["entries"].back();
    ASSERT_EQ(customerAdd["table"], "customers");
    EXPECT_EQ(undo(customerAdd["id"])["reason"], "has-transactions");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM customers"), 1);
    EXPECT_EQ(undo(999999)["reason"], "gone");
}

TEST_F(History, AnotherWorkspacesEntriesAreNeverListedOrUndone) {
    const int64_t mine = customer("Ali");
    s.call("SetEmployee", R"(["kelmit"])");
    const int64_t theirs = customer("Reza");
    payment(10);
    const json theirEntry = newest();
    s.call("SetEmployee", R"(["vardo"])");
    auto e = history()["entries"];
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["row_id"], mine);
    EXPECT_EQ(history({{"customer_id", theirs}})["entries"].size(), 0u);
    EXPECT_EQ(undo(theirEntry["id"])["reason"], "gone");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM payments"), 1);
}

TEST_F(History, PagesAndThePerCustomerList) {
    const int64_t a = customer("A");
    const int64_t b = customer("B");
    for (int i = 0; i < 3; ++i) transaction(a, 100 + i), transaction(b, 200 + i);
    payment(5);
    // The customer's own entry and its transactions', nothing else.
    auto mine = history({{"customer_id", a}})["entries"];
    ASSERT_EQ(mine.size(), 4u);
    for (auto& e : mine) EXPECT_TRUE(e["table"] == "customers" || e["after"]["customer_id"] == a) << e;

    // Pages of 3 walk the whole list once, newest first.
    std::vector<int64_t> seen;
    json filter = {{"limit", 3}};
    for (;;) {
        auto page = history(filter);
        for (auto& e : page["entries"]) seen.push_back(e["id"]);
        if (!page["more"]) break;
        filter["before_id"] = seen.back();
    }
    EXPECT_EQ(seen.size(), 9u);
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
    EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()).size(), seen.size());

    for (const char* bad : {R"([{"limit": 0}])", R"([{"limit": "5"}])", R"([{"customer_id": 1.5}])", "[[]]"})
        s.reject("GetHistory", bad);
    EXPECT_EQ(history({{"limit", 100000}})["entries"].size(), 9u);
}

TEST_F(History, TheMarkMovesWithEveryChangeFromAnywhere) {
    std::string last = mark();
    EXPECT_EQ(mark(), last);
    const std::function<void()> changes[] = {
        [&] { customer("Ali"); },
        [&] { db.sql("UPDATE customers SET name = 'Ali 2'"); },
        [&] { db.sql("INSERT INTO payments (date, amount) VALUES ('1403/01/01', 5)"); },
        [&] { db.sql("DELETE FROM payments"); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        changes[i]();
        const std::string now = mark();
        EXPECT_NE(now, last) << i;
        EXPECT_EQ(mark(), now) << i;
        last = now;
    }
}

int64_t schemaTriggers() {
    int64_t n = 0;
    for (const std::string& s : ledger::schemaStatements(ledger::kSchemaText)) n += s.rfind("CREATE TRIGGER", 0) == 0;
    return n;
}
constexpr const char* kTriggers = "SELECT COUNT(*) FROM information_schema.triggers WHERE trigger_schema = DATABASE()";

// A transaction's entry gets the workspace its customer had when the entry was made, whatever
// happens to the customer before the history is read.
TEST_F(History, ATransactionsEntryKeepsItsCustomersWorkspace) {
    const int64_t stays = customer("Stays"), moves = customer("Moves"), goes = customer("Goes");
    const int64_t ts = transaction(stays, 1), tm = transaction(moves, 2), tg = transaction(goes, 3);
    db.sql("INSERT INTO transactions (customer_id, date) VALUES (999999, 'nobody''s')");
    db.sql("UPDATE customers SET employee = 'kelmit' WHERE id = " + std::to_string(moves));
    db.sql("DELETE FROM transactions WHERE id = " + std::to_string(tg));
    db.sql("DELETE FROM customers WHERE id = " + std::to_string(goes));
    const int64_t later = transaction(moves, 4);  // made in its new workspace

    const auto transactions = [&] {
        std::multiset<int64_t> rows;
        const json page = history({{"limit", 200}});
        for (const json& e : page["entries"])
            if (e["table"] == "transactions") rows.insert(e["row_id"].get<int64_t>());
        return rows;
    };
    const std::multiset<int64_t> mine = transactions();
    s.call("SetEmployee", R"(["kelmit"])");
    const std::multiset<int64_t> theirs = transactions();
    EXPECT_EQ(mine, std::multiset<int64_t>({ts, tm, tg, tg}));  // the deleted one: its add and its delete
    EXPECT_EQ(theirs, std::multiset<int64_t>({later}));
    EXPECT_EQ(history({{"customer_id", moves}})["entries"].size(), 2u);  // its move, and the later transaction
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM history WHERE employee IS NULL"), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM history WHERE employee = '' AND customer_id = 999999"), 1);
}

// The row as the triggers wrote it is the row an undo finds, whatever its values hold.
TEST_F(History, AnUndoFindsTheRowAsItsEntryWroteIt) {
    const std::string texts[] = {R"(a "quoted" \ back\slash)", std::string("nul \0 and \x01\x1f\t\r\n", 15),
                                 "فارسی ی ک، ۱۲۳", "emoji 😀 /slash/", ""};
    const double numbers[] = {0.1, 1e21, -0.0000001, 123456789.125, 0, -2.5};
    const int64_t c = customer("base");
    for (const std::string& text : texts) {
        for (double n : numbers) {
            const int64_t t = transaction(c, 1);
            s.call("UpdateTransaction", json::array({{{"id", t}, {"date", text}, {"deposit", n}, {"percentage", n},
                                                      {"commission", n}, {"sign", -1}}}).dump());
            EXPECT_EQ(undo(newest()["id"]), json({{"success", true}})) << text << " " << n;
            s.call("AddPayment", json::array({{{"date", text}, {"amount", n}, {"description", nullptr}, {"type", text}}}).dump());
            EXPECT_EQ(undo(newest()["id"]), json({{"success", true}})) << text << " " << n;
        }
        customer(text + "!");
        EXPECT_EQ(undo(newest()["id"]), json({{"success", true}})) << text;
    }
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM payments"), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM customers"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM transactions WHERE date = '1403/02/01' AND deposit = 1"), 30);
}

// A trigger made from an older schema is brought up to date at the next start; the others are left as
// they were made.
TEST_F(History, AnOlderTriggerIsReplacedAtStart) {
    const std::string created = "SELECT created FROM information_schema.triggers WHERE trigger_schema = DATABASE() AND trigger_name = ";
    db.sql("CREATE OR REPLACE TRIGGER history_payments_change AFTER UPDATE ON payments FOR EACH ROW "
           "INSERT INTO history (employee, table_name, row_id, action, station) VALUES (NEW.employee, 'payments', NEW.id, 'older', 'x')");
    const std::string untouched = db.scalar(created + "'history_customers_add'");
    ASSERT_NE(untouched, "");
    // The older table, which required every entry's workspace, and its transaction trigger that read it.
    db.sql("ALTER TABLE history MODIFY employee VARCHAR(64) NOT NULL");
    db.sql("CREATE OR REPLACE TRIGGER history_transactions_add AFTER INSERT ON transactions FOR EACH ROW "
           "INSERT INTO history (employee, table_name, row_id, customer_id, action, station) "
           "VALUES ((SELECT employee FROM customers WHERE id = NEW.customer_id), 'transactions', NEW.id, NEW.customer_id, 'add', 'x')");
    db.sql("DROP TRIGGER history_customers_gone");

    Service again(atStation(db.settings(), "office-2"));
    EXPECT_EQ(again.app.historyOff(), "");
    EXPECT_EQ(db.count(kTriggers), schemaTriggers());
    EXPECT_EQ(db.scalar(created + "'history_customers_add'"), untouched);
    EXPECT_EQ(db.scalar("SELECT is_nullable FROM information_schema.columns WHERE table_schema = DATABASE() "
                        "AND table_name = 'history' AND column_name = 'employee'"),
              "YES");
    const int64_t p = payment(50);
    db.sql("UPDATE payments SET amount = 60 WHERE id = " + std::to_string(p));
    const json e = newest();
    EXPECT_EQ(e["action"], "change");
    EXPECT_EQ(e["before"]["amount"], 50);
    EXPECT_EQ(e["after"]["amount"], 60);
    const int64_t t = transaction(customer("Ali"), 10);
    EXPECT_EQ(newest()["row_id"], t);
    EXPECT_EQ(newest()["after"]["deposit"], 10);
}

#ifndef _WIN32  // the superuser reaches the test server through its socket, as scripts/local-db made it
// Runs statements as the server's superuser (the test user may not grant privileges).
void superuser(const std::string& database, const std::vector<std::string>& statements) {
    config::Database d = serverSettings().database;
    d.host.clear();
    d.port = 0;
    d.socket = std::string(std::getenv("TARNOVEL_TEST_DB_DIR")) + "/mysqld.sock";
    d.user = getpwuid(geteuid())->pw_name;
    d.password.clear();
    d.tls = config::Tls::Off;
    d.name = database;
    auto pool = db::Pool::open(d);
    ASSERT_TRUE(pool);
    for (const std::string& s : statements) {
        auto r = (*pool)->exec(s, {});
        ASSERT_TRUE(r) << s << ": " << r.error().message;
    }
}

// A user who may not create triggers: the ledger works, the history says why it is off, and the
// mark still notices other clients' changes.
TEST(HistoryOff, ARefusedTriggerLeavesTheLedgerWorking) {
    Scratch db(Scratch::Schema::None);
    for (const std::string& stmt : ledger::schemaStatements(ledger::kSchemaText))
        if (stmt.rfind("CREATE TABLE", 0) == 0 && stmt.find(" history ") == std::string::npos) db.sql(stmt);
    const std::string user = "u" + db.name().substr(2, 20);
    superuser(db.name(), {"CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw-" + user + "'",
                          "GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON " + db.name() + ".* TO '" + user + "'@'%'"});
    config::Settings limited = db.settings();
    limited.database.user = user;
    limited.database.password = "pw-" + user;
    {
        Service s(limited);
        EXPECT_NE(s.app.historyOff(), "");
        const auto page = s.call("GetHistory", "[null]");
        EXPECT_NE(page["off"], "");
        EXPECT_EQ(page["entries"].size(), 0u);
        const std::string start = s.call("GetChangeMark")["mark"];
        EXPECT_GT(s.call("AddCustomer", R"(["Ali"])")["id"], 0);
        const std::string afterAdd = s.call("GetChangeMark")["mark"];
        EXPECT_NE(afterAdd, start);
        db.sql("UPDATE customers SET name = 'Ali 2'");
        EXPECT_NE(s.call("GetChangeMark")["mark"], afterAdd);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM information_schema.triggers WHERE trigger_schema = DATABASE()"), 0);
    }
    superuser(db.name(), {"DROP USER '" + user + "'@'%'"});

    // A user who may: the next start creates the table and every trigger, and history is on.
    Service s(db.settings());
    EXPECT_EQ(s.app.historyOff(), "");
    EXPECT_EQ(db.count(kTriggers), schemaTriggers());
    db.sql("DELETE FROM customers");
    EXPECT_EQ(s.call("GetHistory", "[null]")["entries"][0]["action"], "delete");
}

#endif

}  // namespace

namespace {

// An edit that sends the values its dialog showed is written only over those values.
TEST_F(History, AnEditIsNotWrittenOverAnotherComputersChange) {
    const int64_t c = customer("Ali");
    const int64_t t = transaction(c, 1000);
    const int64_t p = payment(30);
    const json seenT = {{"seen_date", "1403/02/01"}, {"seen_deposit", 1000}, {"seen_percentage", 10}, {"seen_commission", 100}, {"seen_sign", 1}};
    const json seenP = {{"seen_date", "1403/02/03"}, {"seen_amount", 30}, {"seen_description", "x"}, {"seen_type", "main"}};
    auto edit = [&](const char* method, int64_t id, json values, const json& seen) {
        values["id"] = id;
        values.update(seen);
        return s.call(method, json::array({values}).dump());
    };
    const json newT = {{"date", "1403/02/09"}, {"deposit", 5000}, {"percentage", 10}, {"commission", 500}, {"sign", 1}};
    const json newP = {{"date", "1403/02/09"}, {"amount", 70}, {"description", "z"}, {"type", "misc"}};

    db.sql("UPDATE transactions SET deposit = 2000 WHERE id = " + std::to_string(t));
    db.sql("UPDATE payments SET description = 'other' WHERE id = " + std::to_string(p));
    struct Case {
        const char* method;
        int64_t id;
        json values, seen;
        std::string table, check, kept;
        const char* currentKey;
        json currentValue;
    } cases[] = {
        {"UpdateTransaction", t, newT, seenT, "transactions", "deposit", "2000", "deposit", 2000},
        {"UpdatePayment", p, newP, seenP, "payments", "description", "other", "description", "other"},
    };
    for (Case& k : cases) {
        const json refused = edit(k.method, k.id, k.values, k.seen);
        EXPECT_EQ(refused["success"], false) << k.method;
        EXPECT_EQ(refused["conflict"], true) << k.method;
        EXPECT_EQ(refused["current"][k.currentKey], k.currentValue) << k.method;
        EXPECT_EQ(db.scalar("SELECT " + k.check + " FROM " + k.table + " WHERE id = " + std::to_string(k.id)), k.kept);
        // Asked again over the current values: written.
        json now = k.seen;
        now["seen_" + std::string(k.currentKey)] = k.currentValue;
        EXPECT_EQ(edit(k.method, k.id, k.values, now), json({{"success", true}})) << k.method;
        // Without the check, the answer stays {"success": true} whatever the row holds.
        db.sql("DELETE FROM " + k.table + " WHERE id = " + std::to_string(k.id));
        EXPECT_EQ(edit(k.method, k.id, k.values, json::object()), json({{"success", true}})) << k.method;
        // Deleted since: nothing to show.
        const json gone = edit(k.method, k.id, k.values, now);
        EXPECT_EQ(gone["conflict"], true) << k.method;
        EXPECT_EQ(gone["current"], nullptr) << k.method;
    }
    // Only some of the seen values: refused, nothing written.
    s.reject("UpdateTransaction", json::array({{{"id", t}, {"date", "d"}, {"deposit", 1}, {"percentage", 1}, {"commission", 1}, {"seen_date", "x"}}}).dump());
}

}  // namespace
