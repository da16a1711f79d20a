// Argument decoding and answer encoding of the bridge, and what the dispatcher refuses before any method runs.
#include <gtest/gtest.h>

#include "bridge/codec.h"
#include "bridge/dispatcher.h"
#include "ledger/app.h"
#include "update/service.h"

using namespace tarnovel;
using bridge::codec::json;
using Kind = bridge::Answer::Kind;

namespace {

// Spelling decides, not value: 5.0 and 5e0 are whole numbers, yet they are refused because the
// parser stores them as floating point. null counts as 0. The overflow rows fail by different
// routes: 9223372036854775808, one past INT64_MAX, still parses as an unsigned 64-bit integer,
// while 18446744073709551616 and -9223372036854775809 fit no 64-bit type and arrive as doubles.
TEST(Decode, IntegerParameter) {
    struct Case {
        const char* json;
        bool ok;
        int64_t value;
    } cases[] = {
        {"5", true, 5},          {"-7", true, -7},        {"0", true, 0},
        {"-0", true, 0},         {"null", true, 0},       {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"5.5", false, 0},       {"5.0", false, 0},       {"5e0", false, 0},
        {"\"5\"", false, 0},     {"true", false, 0},      {"[5]", false, 0},
        {"{}", false, 0},        {"9223372036854775808", false, 0},
        {"18446744073709551616", false, 0},               {"-9223372036854775809", false, 0},
    };
    for (const Case& c : cases) {
        auto r = bridge::codec::integer(json::parse(c.json));
        EXPECT_EQ(bool(r), c.ok) << c.json;
        // Values are compared when both sides agree that decoding succeeded. A disagreement is
        // already reported above, and a failed result holds no value to dereference.
        if (r && c.ok) {
            EXPECT_EQ(*r, c.value) << c.json;
        }
    }
}

TEST(Decode, TextParameter) {
    struct Case {
        const char* json;
        bool ok;
        const char* value;
    } cases[] = {
        {"\"kelmit\"", true, "kelmit"}, {"\"\"", true, ""}, {"null", true, ""},
        {"\"\\u0645\\u0634\\u062a\\u0631\\u06cc\"", true, "مشتری"},
        {"5", false, ""}, {"true", false, ""}, {"[\"a\"]", false, ""}, {"{}", false, ""},
    };
    for (const Case& c : cases) {
        auto r = bridge::codec::text(json::parse(c.json));
        EXPECT_EQ(bool(r), c.ok) << c.json;
        if (r && c.ok) {
            EXPECT_EQ(*r, c.value) << c.json;
        }
    }
}

// The integer 5 has to land in the double alternative: std::get throws on any other one, which
// fails the test. null becomes std::monostate, and arrays and inner objects share the Nested
// alternative.
TEST(Decode, ObjectParameterTurnsNumbersIntoDoubles) {
    auto r = bridge::codec::object(json::parse(
        R"({"a": 5, "b": 1.5, "c": "x", "d": true, "e": null, "f": [1], "g": {"h": 1}, "big": 18446744073709551615})"));
    ASSERT_TRUE(r);
    const ledger::Object& o = *r;
    EXPECT_EQ(std::get<double>(o.at("a")), 5.0);
    EXPECT_EQ(std::get<double>(o.at("b")), 1.5);
    EXPECT_EQ(std::get<std::string>(o.at("c")), "x");
    EXPECT_EQ(std::get<bool>(o.at("d")), true);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(o.at("e")));
    EXPECT_TRUE(std::holds_alternative<ledger::Nested>(o.at("f")));
    EXPECT_TRUE(std::holds_alternative<ledger::Nested>(o.at("g")));
    // 18446744073709551615 is 2^64-1, which a double cannot hold, so both sides round to 2^64. The
    // comparison would fail if the value passed through a signed integer and came out as -1.
    EXPECT_EQ(std::get<double>(o.at("big")), 18446744073709551615.0);

    // null in place of an object gives an empty object, not an error. An array is refused even
    // when it wraps a single object, and so is a string that spells {}.
    auto empty = bridge::codec::object(json(nullptr));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    for (const char* bad : {"[]", "[{}]", "5", "\"{}\"", "true"}) EXPECT_FALSE(bridge::codec::object(json::parse(bad))) << bad;
}

// Both sides are parsed before they are compared, so key order, spacing and the spelling of
// numbers (600 or 600.0) do not matter, while a missing, extra or renamed key does. A default
// Transaction still writes its zeros and empty strings.
TEST(Encode, RecordsCarryEveryKey) {
    EXPECT_EQ(json::parse(bridge::codec::encode(ledger::Transaction{})),
              json::parse(R"({"id":0,"customer_id":0,"date":"","deposit":0.0,"percentage":0.0,"commission":0.0,"sign":0})"));
    EXPECT_EQ(json::parse(bridge::codec::encode(ledger::Payment{7, "1403/01/02", 12.5, "", "main"})),
              json::parse(R"({"id":7,"date":"1403/01/02","amount":12.5,"description":"","type":"main"})"));
    EXPECT_EQ(json::parse(bridge::codec::encode(ledger::Stats{600, 30, 10, 5, 25})),
              json::parse(R"({"totalDeposits":600.0,"totalCommission":30.0,"totalPaid":10.0,"totalMisc":5.0,"remaining":25.0})"));
    EXPECT_EQ(json::parse(bridge::codec::encode(ledger::CustomerDeposit{3, "n", 600, 1000, 400})),
              json::parse(R"({"customer_id":3,"customer_name":"n","total_deposit":600.0,"positive_deposit":1000.0,"negative_deposit":400.0})"));
    // An empty list encodes as [], not as null.
    EXPECT_EQ(bridge::codec::encode(std::vector<ledger::Customer>{}), "[]");
}

// Raw strings are compared here, which pins key order and the absence of spaces as well as the
// keys. A nullopt name drops the "name" key altogether instead of writing null.
TEST(Encode, ResultObjectsHoldExactlyTheirKeys) {
    EXPECT_EQ(bridge::codec::encode(ledger::AddCustomerAnswer{-1, std::nullopt}), R"({"id":-1})");
    EXPECT_EQ(bridge::codec::encode(ledger::AddCustomerAnswer{4, "x"}), R"({"id":4,"name":"x"})");
    EXPECT_EQ(bridge::codec::encode(ledger::SuccessAnswer{}), R"({"success":true})");
    // The alternative held picks the key: an int64_t is written as "id", a string as "error". The
    // explicit casts choose the alternative.
    EXPECT_EQ(bridge::codec::encode(ledger::AddPaymentAnswer{int64_t(9)}), R"({"id":9})");
    EXPECT_EQ(bridge::codec::encode(ledger::AddPaymentAnswer{std::string("down")}), R"({"error":"down"})");
    EXPECT_EQ(bridge::codec::encode(ledger::EmployeeAnswer{"vardo"}), R"({"employee":"vardo"})");
    EXPECT_EQ(bridge::codec::encode(update::StartUpdateAnswer{"no"}), R"({"success":false,"error":"no"})");
    EXPECT_EQ(bridge::codec::encode(update::UpdateInfo{true, "1.8", "http://h/x", false}),
              R"({"has_update":true,"version":"1.8","download_url":"http://h/x","force_update":false})");
}

TEST(Encode, TextIsEscapedAndAlwaysValidUtf8) {
    struct Case {
        std::string stored;
        std::string json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"quote \" back \\ tab \t nl \n ctl \x01", R"("quote \" back \\ tab \t nl \n ctl \u0001")"},
        {"مشتری 😀 <b>", "\"مشتری 😀 <b>\""},
        {"bad \xff end", "\"bad \xEF\xBF\xBD end\""},
        {"cut \xF0\x9F\x98", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string out = bridge::codec::encode(ledger::Customer{1, c.stored});
        EXPECT_EQ(out, R"({"id":1,"name":)" + c.json + "}") << c.stored;
        // A second opinion apart from the expected text: the parser refuses ill-formed UTF-8 and
        // raw control characters, so a stray byte that slipped through would fail here too.
        EXPECT_TRUE(json::accept(out)) << out;
    }
}

// No database here: whatever reaches the ledger is rejected with "not open", so any other rejection
// text shows the call was refused before the method ran.
class Refusals : public ::testing::Test {
protected:
    // Built from an Error where settings would be, so the app exists without a database behind it.
    ledger::App app{Error{"no settings in this test"}};
    update::Service updates{config::Update{}};
    // Has to stay below app and updates: members are initialised in declaration order and
    // destroyed in reverse, and the dispatcher is constructed from both.
    bridge::Dispatcher dispatcher{app, updates};
};

TEST_F(Refusals, ExactlyThesePublishedMethods) {
    std::vector<std::string> names(bridge::methodNames().begin(), bridge::methodNames().end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "SetEmployee", "GetCustomers", "AddCustomer", "GetTransactions", "GetTransaction",
                         "AddTransaction", "UpdateTransaction", "DeleteTransaction", "GetPayments", "AddPayment",
                         "UpdatePayment", "DeletePayment", "GetStats", "GetDepositsByCustomer", "CheckForUpdate",
                         "StartUpdate", "GetHistory", "UndoChange", "GetChangeMark", "ExportList",
                         "GetDatabaseSettings", "TestDatabaseSettings", "SaveDatabaseSettings"}));
    for (const char* hidden : {"startup", "emp", "columnExists", "migrateSchema", "getCustomers", ""}) {
        auto a = dispatcher.invoke(hidden, "[]");
        EXPECT_EQ(a.kind, Kind::UnknownMethod) << hidden;
        EXPECT_NE(a.body.find("unknown method"), std::string::npos) << a.body;
    }
}

// The rows also fix the order of the checks. NoSuchMethod comes with arguments that do not parse,
// yet the answer is UnknownMethod, so the name is looked up before the arguments are read.
// Argument positions in the messages count from 1, and the noun follows the number: "1 argument",
// "0 arguments".
TEST_F(Refusals, BadCallsNeverReachTheMethod) {
    struct Case {
        const char* method;
        const char* args;
        Kind kind;
        const char* mentions;
    } cases[] = {
        {"GetCustomers", "[1]", Kind::BadArguments, "expects 0 arguments, got 1"},
        {"GetTransactions", "[]", Kind::BadArguments, "expects 1 argument, got 0"},
        {"GetTransactions", "[1, 2]", Kind::BadArguments, "expects 1 argument, got 2"},
        {"GetTransactions", "[\"5\"]", Kind::BadArguments, "argument 1: expected an integer"},
        {"DeleteTransaction", "[5.5]", Kind::BadArguments, "without fraction or exponent"},
        {"DeleteTransaction", "[5e0]", Kind::BadArguments, "without fraction or exponent"},
        {"DeletePayment", "[99999999999999999999]", Kind::BadArguments, "argument 1"},
        {"SetEmployee", "[5]", Kind::BadArguments, "expected a string, got a number"},
        {"AddTransaction", "[[1]]", Kind::BadArguments, "expected an object, got an array"},
        {"GetStats", "{}", Kind::NotAnArray, "must be a JSON array"},
        {"GetStats", "not json", Kind::NotAnArray, "must be a JSON array"},
        {"GetStats", "", Kind::NotAnArray, "must be a JSON array"},
        {"NoSuchMethod", "not json", Kind::UnknownMethod, "unknown method NoSuchMethod"},
    };
    for (const Case& c : cases) {
        auto a = dispatcher.invoke(c.method, c.args);
        EXPECT_EQ(a.kind, c.kind) << c.method << c.args;
        EXPECT_NE(a.body.find(c.mentions), std::string::npos) << c.method << c.args << " -> " << a.body;
        EXPECT_EQ(a.body.find("not open"), std::string::npos) << a.body;
    }
}

TEST_F(Refusals, WithoutADatabaseOperationsRejectAndNothingCrashes) {
    // Naming std::pair in the first entry fixes the element type for the bare braces after it.
    // [null] is a well-made call of AddTransaction, because null decodes to an empty object; it
    // gets through decoding and fails in the ledger.
    for (auto [method, args] : {std::pair{"GetCustomers", "[]"}, {"GetStats", "[]"}, {"GetTransaction", "[1]"},
                                {"AddTransaction", "[null]"}, {"DeletePayment", "[1]"}}) {
        auto a = dispatcher.invoke(method, args);
        EXPECT_EQ(a.kind, Kind::Failed) << method;  // well made; it is the operation that failed
        EXPECT_NE(a.body.find("not open"), std::string::npos) << a.body;
    }
    // AddPayment reports the same failure differently: the call itself succeeds and the reason
    // sits under "error" in the answer, so a caller that looks at ok() alone would take it for a
    // saved payment.
    auto pay = dispatcher.invoke("AddPayment", "[{}]");
    ASSERT_TRUE(pay.ok());
    EXPECT_TRUE(json::parse(pay.body).contains("error"));
    // SetEmployee answers without a database. null decodes to an empty string, and the employee
    // that comes back is vardo.
    auto emp = dispatcher.invoke("SetEmployee", "[null]");
    ASSERT_TRUE(emp.ok());
    EXPECT_EQ(emp.body, R"({"employee":"vardo"})");
}

TEST_F(Refusals, CallsRunOnWorkersAndOverlap) {
    // Many asynchronous calls at once, all answered, none on the calling thread.
    std::mutex mu;
    std::condition_variable cv;
    int answered = 0;
    const auto caller = std::this_thread::get_id();
    // Starts true and is only ever ANDed, so a single answer on the calling thread, or a single
    // one that is not ok, turns it false for good. The check at the end therefore covers success
    // as well as threading.
    bool offThread = true;
    for (int i = 0; i < 100; ++i)
        dispatcher.call("SetEmployee", i % 2 ? "[\"kelmit\"]" : "[\"vardo\"]", [&](bridge::Answer a) {
            std::lock_guard lock(mu);
            offThread = offThread && std::this_thread::get_id() != caller && a.ok();
            ++answered;
            // Notified while mu is still held: the waiting thread cannot see the count reach 100,
            // return and destroy cv while this callback is still using it.
            cv.notify_one();
        });
    // Taken after the loop on purpose. Holding mu while the calls are made would block the
    // callbacks, and one that ran on this thread would lock mu twice.
    std::unique_lock lock(mu);
    // The predicate is tested before sleeping, so answers that all arrived before this line are
    // not missed. The time limit turns a lost answer into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered == 100; }));
    EXPECT_TRUE(offThread);
}

}  // namespace
