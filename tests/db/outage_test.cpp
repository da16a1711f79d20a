// The service while the database server goes away and comes back: rejections, then healing by itself.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "fixture.h"

using namespace tarnovel;
using namespace tarnovel::testing;
using nlohmann::json;

namespace {

// One Service lives through both the stop and the restart, so recovery has to come from inside it.
// The customer stored beforehand is the witness: its id must be read back afterwards.
TEST(Outage, CallsRejectWhileTheServerIsDownAndSucceedAfter) {
    Scratch db;
    Service s(db.settings());
    int64_t c = s.call("AddCustomer", R"(["C"])")["id"];
    ASSERT_GT(c, 0);
    localDb("stop");
    // Spelling out std::pair in the first element fixes the list's type; the bare braces after it
    // could not be deduced alone.
    for (auto [method, args] : {std::pair{"GetCustomers", "[]"}, {"GetStats", "[]"}, {"AddCustomer", R"(["D"])"},
                                {"AddTransaction", "[{}]"}, {"DeleteTransaction", "[1]"}, {"DeletePayment", "[1]"},
                                {"UpdatePayment", R"([{"id":1,"date":"d","amount":1}])"}}) {
        // The clock starts anew for each method, so the limit holds per call and not for the seven
        // together.
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.reject(method, args).empty()) << method;
        EXPECT_LT(since(start), 6.0) << method;
    }
    // AddPayment stands outside the loop because its failure arrives as an answer with an "error"
    // key, not as a rejection.
    auto pay = s.call("AddPayment", R"([{"amount":1}])");
    EXPECT_TRUE(pay.contains("error"));
    localDb("restart");
    // Nothing waits or retries here: the first call after the restart already has to succeed.
    EXPECT_EQ(s.call("GetCustomers")[0]["id"], c);
    EXPECT_GT(s.call("AddTransaction", json::array({{{"customer_id", c}}}).dump())["id"].get<int64_t>(), 0);
}

// Restarting the server under load: idle connections are dead afterwards, and the pool replaces them
// without a single failed call once the server is back.
TEST(Outage, PoolHealsAfterARestartUnderLoad) {
    Scratch db;
    Service s(db.settings());
    s.call("AddCustomer", R"(["C"])");
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            while (!stop) {
                (void)s.bridge.invoke("GetCustomers", "[]");
                ++calls;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    localDb("restart");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    for (auto& t : callers) t.join();
    // Failed calls count too. With eight threads, more than eight calls means at least one thread
    // came round again.
    EXPECT_GT(calls, 8);
    EXPECT_LE(s.app.pool()->counts().open, 10);
    for (int i = 0; i < 20; ++i) {
        auto a = s.bridge.invoke("GetCustomers", "[]");
        ASSERT_TRUE(a.ok()) << "call " << i << " after the restart: " << a.body;
    }
}

// The server is killed outright while eight callers write and read: nothing crashes, calls in the
// outage reject promptly, calls after the restart succeed, and every acknowledged write is stored.
TEST(Outage, ServerCrashLosesNoAcknowledgedWrite) {
    Scratch db;
    Service s(db.settings());
    int64_t c = s.call("AddCustomer", R"(["C"])")["id"];
    // down is raised before the kill and lowered once the restart returns; only rejections that
    // come back in between are timed.
    std::atomic<bool> stop{false}, down{false};
    std::mutex mu;
    std::vector<int64_t> acknowledged;
    std::atomic<int> rejected{0};
    std::atomic<double> slowestRejection{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&, t] {
            while (!stop) {
                auto start = std::chrono::steady_clock::now();
                auto a = t % 2 ? s.bridge.invoke("GetStats", "[]")
                               : s.bridge.invoke("AddTransaction", json::array({{{"customer_id", c}, {"deposit", t}}}).dump());
                // Only answered writes are recorded. A rejected one may or may not have been
                // stored, so nothing is claimed about it.
                if (a.ok() && t % 2 == 0) {
                    std::lock_guard lock(mu);
                    acknowledged.push_back(json::parse(a.body)["id"]);
                } else if (!a.ok()) {
                    ++rejected;
                    if (down && since(start) > slowestRejection) slowestRejection = since(start);
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    down = true;
    localDb("kill");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    localDb("restart");
    down = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    for (auto& t : callers) t.join();
    // Without a rejection the time limit below would pass on its initial 0.
    EXPECT_GT(rejected, 0);
    EXPECT_LT(slowestRejection, 6.0);
    auto after = s.call("AddTransaction", json::array({{{"customer_id", c}}}).dump());
    ASSERT_TRUE(after.contains("id"));
    std::lock_guard lock(mu);
    // An empty list would also turn the query below into an invalid "IN ()".
    ASSERT_FALSE(acknowledged.empty());
    // IN counts a row once however often its id is listed: ids 5,5 would give 1 against a size of
    // 2 and look like a lost write.
    std::set<int64_t> distinct(acknowledged.begin(), acknowledged.end());
    EXPECT_EQ(distinct.size(), acknowledged.size());
    std::string list;
    for (int64_t id : acknowledged) list += (list.empty() ? "" : ",") + std::to_string(id);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM transactions WHERE id IN (" + list + ")"), int64_t(acknowledged.size()));
}

}  // namespace
