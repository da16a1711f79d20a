// The ledger operations through the bridge dispatcher, against a real database.
#include <mutex>
#include <set>
#include <thread>

#include "fixture.h"

using namespace tarnovel;
using namespace tarnovel::testing;
using nlohmann::json;

namespace {

class Ledger : public ::testing::Test {
protected:
    // `db` must stay before `s`: the service starts on the settings of the finished database, and
    // as members are destroyed in reverse order it is gone before the database is dropped.
    Scratch db;
    Service s{db.settings()};

    int64_t customer(const std::string& name) { return s.call("AddCustomer", json::array({name}).dump())["id"]; }
    int64_t transaction(const json& t) { return s.call("AddTransaction", json::array({t}).dump())["id"]; }
    int64_t payment(const json& p) { return s.call("AddPayment", json::array({p}).dump())["id"]; }
    // Reads a row past the service, as one text joined by "|". CONCAT_WS skips NULL together with
    // its separator, so a NULL column shifts the later ones instead of leaving an empty field.
    std::string row(const std::string& table, int64_t id, const std::string& columns) {
        return db.scalar("SELECT CONCAT_WS('|', " + columns + ") FROM " + table + " WHERE id = " + std::to_string(id));
    }
};

TEST_F(Ledger, CustomersPerWorkspaceNewestFirst) {
    EXPECT_EQ(s.call("GetCustomers").dump(), "[]");
    int64_t a = customer("Ali"), b = customer("Bahar");
    EXPECT_EQ(s.call("GetCustomers"), json::parse(R"([{"id":)" + std::to_string(b) + R"(,"name":"Bahar"},{"id":)" +
                                                  std::to_string(a) + R"(,"name":"Ali"}])"));
    // A name already used in the workspace is answered with id -1, not rejected. The same name is
    // accepted under the other key, so names are unique per workspace; the three rows counted at
    // the end are two of "vardo" and one of "kelmit".
    EXPECT_EQ(s.call("AddCustomer", R"(["Ali"])"), json({{"id", -1}}));
    s.call("SetEmployee", R"(["kelmit"])");
    auto other = s.call("AddCustomer", R"(["Ali"])");
    EXPECT_GT(other["id"].get<int64_t>(), b);
    EXPECT_EQ(other["name"], "Ali");
    EXPECT_EQ(s.call("GetCustomers").size(), 1u);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM customers"), 3);
}

// Each text is checked twice, in the service's answer and by SQL. Quotes, markup and statement
// text stay plain data, blanks at the ends are not trimmed, and an empty name is a valid one.
TEST_F(Ledger, TextIsStoredByteForByte) {
    for (const std::string name : {"O'Brien \"the\" \\ backslash", "'; DROP TABLE customers; --",
                                   "<img src=x onerror=alert(1)>", "مشتری شماره ۱ 😀", "  padded  ", ""}) {
        auto added = s.call("AddCustomer", json::array({name}).dump());
        ASSERT_GT(added["id"].get<int64_t>(), 0) << name;
        EXPECT_EQ(added["name"], name);
        EXPECT_EQ(db.scalar("SELECT name FROM customers WHERE id = " + std::to_string(added["id"].get<int64_t>())), name);
        int64_t p = payment({{"date", "1403/01/01"}, {"amount", 1}, {"description", name}});
        // The payments all share one date, so finding the new one at index 0 also needs the newest
        // to come first among equal dates.
        EXPECT_EQ(s.call("GetPayments")[0]["description"], name) << p;
    }
    // Six texts, six rows.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM customers"), 6);
}

// One bad key does not spoil the others: each falls back to its own default, 0 or empty text.
// customer_id is cut toward zero, so 12.9 gives 12 and -12.9 gives -12, while 1e30, beyond 64
// bits, gives 0. Only a negative number gives sign -1, even -0.5; zero, text, true or a missing
// key gives 1. A null object takes every default, and a sent id is ignored.
TEST_F(Ledger, AddTransactionDecodesEachKeyByItself) {
    struct Case {
        const char* object;
        const char* stored;  // customer_id|date|deposit|percentage|commission|sign
    } cases[] = {
        {R"({"customer_id":7,"date":"1403/02/03","deposit":1000,"percentage":2.5,"commission":25,"sign":-1})", "7|1403/02/03|1000|2.5|25|-1"},
        {R"({"customer_id":7,"sign":-0.5})", "7||0|0|0|-1"},
        {R"({"customer_id":7,"sign":0})", "7||0|0|0|1"},
        {R"({"customer_id":7,"sign":1})", "7||0|0|0|1"},
        {R"({"customer_id":7,"sign":"-1"})", "7||0|0|0|1"},
        {R"({"customer_id":7,"sign":true})", "7||0|0|0|1"},
        {R"({"customer_id":7})", "7||0|0|0|1"},
        {R"({"customer_id":12.9})", "12||0|0|0|1"},
        {R"({"customer_id":-12.9})", "-12||0|0|0|1"},
        {R"({"customer_id":"12"})", "0||0|0|0|1"},
        {R"({"customer_id":1e30})", "0||0|0|0|1"},
        {R"({"deposit":"1000","date":5,"percentage":null,"commission":[1]})", "0||0|0|0|1"},
        {R"(null)", "0||0|0|0|1"},
        {R"({"customer_id":7,"extra":"ignored","id":99})", "7||0|0|0|1"},
    };
    for (const Case& c : cases) {
        // The object is pasted in as text, so the dispatcher parses exactly what the case spells.
        int64_t id = s.call("AddTransaction", std::string("[") + c.object + "]")["id"];
        EXPECT_EQ(row("transactions", id, "customer_id, date, deposit, percentage, commission, sign"), c.stored) << c.object;
    }
}

TEST_F(Ledger, TransactionsReadBackAndIgnoreTheWorkspace) {
    int64_t c = customer("C");
    int64_t t1 = transaction({{"customer_id", c}, {"date", "۱۴۰۳/۲/۳"}, {"deposit", 1000}, {"percentage", 2}, {"commission", 20}, {"sign", -1}});
    int64_t t2 = transaction({{"customer_id", c}, {"date", "1403/02/04"}, {"deposit", 5.5}, {"percentage", 10}, {"commission", 0.55}, {"sign", 1}});
    s.call("SetEmployee", R"(["kelmit"])");  // transactions are reached by id, whatever the workspace
    auto list = s.call("GetTransactions", json::array({c}).dump());
    ASSERT_EQ(list.size(), 2u);
    // The newest transaction comes first, so t2 stands at index 0 and t1 at index 1.
    EXPECT_EQ(list[0], json({{"id", t2}, {"customer_id", c}, {"date", "1403/02/04"}, {"deposit", 5.5},
                             {"percentage", 10.0}, {"commission", 0.55}, {"sign", 1}}));
    EXPECT_EQ(list[1]["date"], "۱۴۰۳/۲/۳");
    EXPECT_EQ(list[1]["sign"], -1);
    EXPECT_EQ(s.call("GetTransaction", json::array({t1}).dump()), list[1]);
    EXPECT_EQ(s.call("GetTransactions", "[0]").dump(), "[]");
    // An unknown id is answered with a record of zeros and empty text, not with an error. Its sign
    // of 0 sets it apart from added transactions, whose sign is 1 or -1.
    const json zero = {{"id", 0}, {"customer_id", 0}, {"date", ""}, {"deposit", 0.0}, {"percentage", 0.0}, {"commission", 0.0}, {"sign", 0}};
    EXPECT_EQ(s.call("GetTransaction", "[0]"), zero);
    EXPECT_EQ(s.call("GetTransaction", "[987654321]"), zero);

    // update and delete of a transaction whose customer is in the other workspace
    EXPECT_EQ(s.call("UpdateTransaction", json::array({{{"id", t1}, {"date", "1403/03/03"}, {"deposit", 2000}, {"percentage", 3},
                                                         {"commission", 60}, {"sign", 1}, {"customer_id", 999}}}).dump()),
              json({{"success", true}}));
    // The customer is still `c`: the 999 sent with the update is ignored, so an update cannot move
    // a transaction to another customer.
    EXPECT_EQ(row("transactions", t1, "customer_id, date, deposit, percentage, commission, sign"),
              std::to_string(c) + "|1403/03/03|2000|3|60|1");
    EXPECT_EQ(s.call("DeleteTransaction", json::array({t2}).dump()), json({{"success", true}}));
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM transactions"), 1);
    // Success means that the statement ran, not that a row was found. Deleting or updating an
    // unknown id succeeds too.
    EXPECT_EQ(s.call("DeleteTransaction", "[987654321]"), json({{"success", true}}));
    EXPECT_EQ(s.call("UpdateTransaction", R"([{"id":987654321,"date":"d","deposit":1,"percentage":1,"commission":1}])"),
              json({{"success", true}}));
}

// Unlike an add, an update has no defaults for its required keys: one missing or mistyped value
// rejects the whole call. Otherwise a forgotten deposit would overwrite the stored one with 0.
TEST_F(Ledger, UpdatesWithMissingOrMistypedValuesWriteNothing) {
    int64_t c = customer("C");
    int64_t t = transaction({{"customer_id", c}, {"date", "1403/01/01"}, {"deposit", 100}, {"percentage", 1}, {"commission", 1}});
    int64_t p = payment({{"date", "1403/01/01"}, {"amount", 100}, {"description", "d"}, {"type", "misc"}});
    // Both rows are kept as text and compared again at the end. The updates below carry other
    // values, such as the date 1403/09/09, so a write that slipped through would show.
    const std::string before = row("transactions", t, "date, deposit, percentage, commission, sign") + "/" +
                               row("payments", p, "date, amount, description, type");
    const json full = {{"id", t}, {"date", "1403/09/09"}, {"deposit", 1}, {"percentage", 1}, {"commission", 1}, {"sign", -1}};
    for (const char* key : {"id", "date", "deposit", "percentage", "commission"}) {
        // Five keys with five bad values make 25 pairs, and all but the text for `date` are sent,
        // 24 calls.
        for (const json& bad : {json(), json("7"), json(true), json::array({1}), json::object()}) {
            json t2 = full;
            // The null value stands for a missing key, except for `date`, where it is sent as an
            // explicit null. Both forms have to be rejected.
            if (bad.is_null() && std::string(key) != "date") t2.erase(key);
            else t2[key] = bad;
            if (std::string(key) == "date" && bad.is_string()) continue;  // a string is a date
            // Uses invoke() and not reject(), which answers just the text, because the kind of the
            // answer is checked too.
            auto a = s.bridge.invoke("UpdateTransaction", json::array({t2}).dump());
            EXPECT_EQ(a.kind, bridge::Answer::Kind::BadArguments) << t2;  // the caller's input, not the database, is at fault
            EXPECT_NE(a.body.find(key), std::string::npos) << a.body;
        }
    }
    const json pay = {{"id", p}, {"date", "1403/09/09"}, {"amount", 5}, {"description", "x"}, {"type", "main"}};
    // description and type are not in this list because an update may leave them out and takes
    // defaults for them.
    for (const char* key : {"id", "date", "amount"}) {
        json p2 = pay;
        p2.erase(key);
        EXPECT_NE(s.reject("UpdatePayment", json::array({p2}).dump()).find(key), std::string::npos);
        // The key was erased for the first call and now returns as an array, so each key is tried
        // both missing and mistyped.
        p2[key] = json::array();
        EXPECT_NE(s.reject("UpdatePayment", json::array({p2}).dump()).find(key), std::string::npos);
    }
    EXPECT_EQ(row("transactions", t, "date, deposit, percentage, commission, sign") + "/" +
                  row("payments", p, "date, amount, description, type"),
              before);
}

// A type that is missing, empty or not text becomes "main"; other text is kept as it is, even an
// unknown word such as "bonus". An amount sent as the text "100" is stored as 0, since text is not
// converted to a number.
TEST_F(Ledger, PaymentTypeDescriptionAndAmountRules) {
    struct Case {
        const char* object;
        const char* stored;  // date|amount|description|type
    } cases[] = {
        {R"({"date":"1403/01/01","amount":150.5,"description":"d","type":"misc"})", "1403/01/01|150.5|d|misc"},
        {R"({"date":"1403/01/01","amount":1,"type":"main"})", "1403/01/01|1||main"},
        {R"({"amount":1})", "|1||main"},
        {R"({"amount":1,"type":""})", "|1||main"},
        {R"({"amount":1,"type":5})", "|1||main"},
        {R"({"amount":1,"type":"bonus"})", "|1||bonus"},
        {R"({"amount":"100","description":7})", "|0||main"},
    };
    for (const Case& c : cases) {
        auto answer = s.call("AddPayment", std::string("[") + c.object + "]");
        // The answer to an add holds the id alone.
        ASSERT_EQ(answer.size(), 1u) << answer;
        // COALESCE makes a NULL description visible as the word NULL; without it CONCAT_WS would
        // drop the field. The expected texts show that a missing description is stored as empty
        // text.
        EXPECT_EQ(row("payments", answer["id"], "date, amount, COALESCE(description, 'NULL'), type"), c.stored) << c.object;
    }
    // Update decodes description and type the same way.
    int64_t p = payment({{"date", "1403/01/01"}, {"amount", 5}, {"description", "keep"}, {"type", "misc"}});
    // An update replaces the whole payment: with both keys left out, "keep" becomes empty and
    // "misc" becomes "main". A caller that wants to keep them must send them again.
    s.call("UpdatePayment", json::array({{{"id", p}, {"date", "1403/02/02"}, {"amount", 6}}}).dump());
    EXPECT_EQ(row("payments", p, "date, amount, description, type"), "1403/02/02|6||main");
}

TEST_F(Ledger, PaymentsBelongToTheirWorkspace) {
    int64_t mine = payment({{"date", "1403/01/01"}, {"amount", 5}, {"description", "mine"}, {"type", "main"}});
    // Inserted by SQL because AddPayment stores empty text and "main" where this row needs NULL.
    db.sql("INSERT INTO payments (date, amount, description, type, employee) VALUES ('1403/01/02', 7, NULL, NULL, 'vardo')");
    auto list = s.call("GetPayments");
    ASSERT_EQ(list.size(), 2u);
    // NULL is read back as an empty description and the type "main". The id is one above `mine`,
    // as this is the next insert into the table.
    EXPECT_EQ(list[0], json({{"id", mine + 1}, {"date", "1403/01/02"}, {"amount", 7.0}, {"description", ""}, {"type", "main"}}));
    // The list shows the row of 7 as "main", yet the total is 5 and not 12, because the sum goes
    // by the stored type.
    EXPECT_EQ(s.call("GetStats")["totalPaid"], 5.0);  // a NULL type counts in neither total

    s.call("SetEmployee", R"(["kelmit"])");
    EXPECT_EQ(s.call("GetPayments").dump(), "[]");
    // Changing or deleting a payment of the other workspace reports success but touches nothing,
    // as the unchanged row shows. After the key is set back, the same delete works, and only the
    // row with NULLs is left.
    EXPECT_EQ(s.call("UpdatePayment", json::array({{{"id", mine}, {"date", "x"}, {"amount", 1}}}).dump()), json({{"success", true}}));
    EXPECT_EQ(s.call("DeletePayment", json::array({mine}).dump()), json({{"success", true}}));
    EXPECT_EQ(row("payments", mine, "date, amount, description, type, employee"), "1403/01/01|5|mine|main|vardo");
    s.call("SetEmployee", R"(["vardo"])");
    s.call("DeletePayment", json::array({mine}).dump());
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM payments"), 1);
}

// An empty workspace answers zeros, not nulls. Totals follow the sign and the type: deposits 1000
// - 400 = 600, commission 50 - 20 = 30, paid 10, misc 5. What remains is commission less paid plus
// misc, 30 - 10 + 5 = 25.
TEST_F(Ledger, StatsOfTheWorkspace) {
    EXPECT_EQ(s.call("GetStats"), json({{"totalDeposits", 0.0}, {"totalCommission", 0.0}, {"totalPaid", 0.0},
                                        {"totalMisc", 0.0}, {"remaining", 0.0}}));
    int64_t c = customer("C");
    transaction({{"customer_id", c}, {"deposit", 1000}, {"commission", 50}, {"sign", 1}});
    transaction({{"customer_id", c}, {"deposit", 400}, {"commission", 20}, {"sign", -1}});
    // Deposits and commission count only through a customer of the workspace, so this large amount
    // must not appear in any total.
    transaction({{"customer_id", 987654}, {"deposit", 99999}, {"commission", 999}, {"sign", 1}});  // no such customer
    payment({{"amount", 10}, {"type", "main"}});
    payment({{"amount", 5}, {"type", "misc"}});
    // A type other than "main" and "misc" enters neither total, nor what remains.
    payment({{"amount", 1000}, {"type", "other"}});
    EXPECT_EQ(s.call("GetStats"), json({{"totalDeposits", 600.0}, {"totalCommission", 30.0}, {"totalPaid", 10.0},
                                        {"totalMisc", 5.0}, {"remaining", 25.0}}));
    s.call("SetEmployee", R"(["kelmit"])");
    EXPECT_EQ(s.call("GetStats")["remaining"], 0.0);
}

// Every customer of the workspace is listed, even one without transactions, and "elsewhere" is
// left out because it belongs to the other key. Increases and decreases are also given apart, both
// as positive numbers: 1000 and 400 for a total of 600.
TEST_F(Ledger, DepositsByCustomer) {
    EXPECT_EQ(s.call("GetDepositsByCustomer").dump(), "[]");
    int64_t both = customer("both"), down = customer("decreases only"), none = customer("no transactions"), big = customer("big");
    transaction({{"customer_id", both}, {"deposit", 1000}, {"sign", 1}});
    transaction({{"customer_id", both}, {"deposit", 400}, {"sign", -1}});
    transaction({{"customer_id", down}, {"deposit", 50}, {"sign", -1}});
    transaction({{"customer_id", big}, {"deposit", 5000}, {"sign", 1}});
    s.call("SetEmployee", R"(["kelmit"])");
    customer("elsewhere");
    s.call("SetEmployee", R"(["vardo"])");
    auto list = s.call("GetDepositsByCustomer");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["customer_id"], big);
    EXPECT_EQ(list[1], json({{"customer_id", both}, {"customer_name", "both"}, {"total_deposit", 600.0},
                             {"positive_deposit", 1000.0}, {"negative_deposit", 400.0}}));
    // The last two customers have no increases, and the test leaves their order open, so they are
    // compared as a set.
    std::set<int64_t> last = {list[2]["customer_id"].get<int64_t>(), list[3]["customer_id"].get<int64_t>()};
    EXPECT_EQ(last, (std::set<int64_t>{down, none}));
    for (const auto& r : list) {
        if (r["customer_id"] == none) {
            EXPECT_EQ(r["total_deposit"], 0.0);
        }
        if (r["customer_id"] == down) {
            // A total may fall below zero; it is not cut off at 0.
            EXPECT_EQ(r["total_deposit"], -50.0);
        }
    }
}

// Sends 200 adds without waiting for the answers in between, then checks that none was lost, none
// shares an id, and the pool kept to its 10 connections.
TEST_F(Ledger, ConcurrentAddsAreAllStored) {
    int64_t c = customer("C");
    std::mutex mu;
    std::condition_variable cv;
    std::set<int64_t> ids;
    int answered = 0, failed = 0;
    for (int i = 0; i < 200; ++i)
        s.bridge.call("AddTransaction", json::array({{{"customer_id", c}, {"deposit", i}, {"date", "1403/01/01"}}}).dump(),
                      [&](bridge::Answer a) {
                          // The answers may arrive on several threads, so the counters and the id
                          // set are touched only under the lock.
                          std::lock_guard lock(mu);
                          ++answered;
                          if (a.ok()) ids.insert(json::parse(a.body)["id"].get<int64_t>());
                          else ++failed;
                          // Notifying while the lock is held keeps the test from waking and
                          // destroying the condition variable before this call is done with it.
                          cv.notify_one();
                      });
    std::unique_lock lock(mu);
    // The condition is checked before the first wait, so answers that came earlier are not missed.
    // The lock is held again afterwards, which makes the reads below sound.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered == 200; }));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ids.size(), 200u);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM transactions WHERE customer_id = " + std::to_string(c)), 200);
    EXPECT_LE(s.app.pool()->counts().open, 10);
}

TEST_F(Ledger, FailedStatementsReject) {
    // A missing table makes every statement fail: reads and writes reject with the database's text.
    db.sql("DROP TABLE transactions");
    // The arguments are well formed, so only the database can be the cause: the kind must be
    // Failed and not BadArguments. GetStats and GetDepositsByCustomer are in the list because they
    // read transactions as well.
    for (auto [method, args] : {std::pair{"GetTransactions", "[1]"}, {"GetTransaction", "[1]"}, {"DeleteTransaction", "[1]"},
                                {"AddTransaction", "[{}]"}, {"GetStats", "[]"}, {"GetDepositsByCustomer", "[]"},
                                {"UpdateTransaction", R"([{"id":1,"date":"d","deposit":1,"percentage":1,"commission":1}])"}}) {
        EXPECT_NE(s.reject(method, args).find("transactions"), std::string::npos) << method;
        EXPECT_EQ(s.bridge.invoke(method, args).kind, bridge::Answer::Kind::Failed) << method;
    }
    db.sql("DROP TABLE payments");
    // AddPayment is the exception: the call itself succeeds and its answer carries the database's
    // text under "error", with no id. A caller must look for that key, since no rejection comes.
    auto add = s.call("AddPayment", R"([{"amount":1}])");
    ASSERT_TRUE(add.contains("error"));
    EXPECT_FALSE(add.contains("id"));
    EXPECT_NE(add["error"].get<std::string>().find("payments"), std::string::npos);
    // The other payment methods reject as usual.
    s.reject("GetPayments");
    s.reject("DeletePayment", "[1]");
    db.sql("DROP TABLE customers");
    s.reject("AddCustomer", R"(["x"])");
    s.reject("GetCustomers");
}

}  // namespace
