// The ledger's reads as it grows: GetStats, GetDepositsByCustomer and a 20,000-row GetTransactions
// through the dispatcher at 10,000, 100,000, 250,000 and 1,000,000 transactions, each beside the same
// statements run bare with Connector/C on the same server; and a save followed by the statistics.
//
// Each size is a database of its own: the transactions of the first workspace (200 customers), and a
// customer of the other workspace with 20,000 more, the two interleaved as days of entries would
// leave them; one payment for every hundred transactions. Filled with bulk SQL from the server's
// sequence tables. Needs TARNOVEL_BENCH_CONFIG (scripts/bench).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "db/pool.h"
#include "direct.h"
#include "ledger/app.h"
#include "update/service.h"

using namespace tarnovel;
using namespace tarnovel::bench;

namespace {

constexpr int64_t kListRows = 20000;
constexpr int64_t kLargeCustomer = 201;

struct Ledger {
    std::string name;
    config::Settings settings;
    std::unique_ptr<ledger::App> app;
    update::Service updates{config::Update{}};
    std::unique_ptr<bridge::Dispatcher> bridge;

    explicit Ledger(int64_t transactions)
        : name("bench_scale_" + std::to_string(getpid()) + "_" + std::to_string(transactions)), settings(benchSettings(name)) {
        auto admin = *db::Pool::open(benchSettings("tarnovel").database);
        must(admin->exec("CREATE DATABASE " + name + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", {}));
        auto pool = *db::Pool::open(settings.database);
        const std::string root = std::getenv("TARNOVEL_ROOT") ? std::getenv("TARNOVEL_ROOT") : ".";
        const std::string cmd = "mariadb --no-defaults -h127.0.0.1 -P" + std::to_string(settings.database.port) + " -u" +
                                settings.database.user + " -p" + settings.database.password + " " + name + " < " + root +
                                "/db/schema.sql";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("loading the schema failed");
        must(pool->exec("INSERT INTO customers (id, name, employee) SELECT seq, CONCAT('customer ', seq), "
                        "IF(seq = " + std::to_string(kLargeCustomer) + ", 'kelmit', 'vardo') FROM seq_1_to_201", {}));
        // Every step-th entry, the first 20,000 times, is the large customer's.
        const int64_t total = transactions + kListRows, step = total / kListRows;
        must(pool->exec("INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) "
                        "SELECT IF(seq % " + std::to_string(step) + " = 0 AND seq DIV " + std::to_string(step) + " < " +
                            std::to_string(kListRows) + ", " + std::to_string(kLargeCustomer) + ", 1 + seq % 200), "
                        "CONCAT('1403/', LPAD(1 + seq % 12, 2, '0'), '/', LPAD(1 + seq % 28, 2, '0')), "
                        "1000 * (1 + seq % 997), 2.5, 25 * (1 + seq % 997), IF(seq % 7 = 0, -1, 1) FROM seq_0_to_" +
                            std::to_string(total - 1), {}));
        must(pool->exec("INSERT INTO payments (date, amount, description, type, employee) "
                        "SELECT '1403/01/01', 100 + seq, 'payment', IF(seq % 3 = 0, 'misc', 'main'), 'vardo' FROM seq_1_to_" +
                            std::to_string(transactions / 100), {}));
        // A ledger that grew entry by entry has its index statistics brought up to date by the server as
        // it goes; one loaded by three statements a moment ago may not have them yet, and the plans
        // would then be those of empty tables.
        must(pool->exec("ANALYZE TABLE customers, transactions, payments", {}));
        app = std::make_unique<ledger::App>(settings);
        if (Status s = app->startup(); !s) throw std::runtime_error(s.error().message);
        bridge = std::make_unique<bridge::Dispatcher>(*app, updates);
    }
    ~Ledger() {
        // Nothing is left to report to at exit; a leftover database only takes room on the bench server.
        if (auto admin = db::Pool::open(benchSettings("tarnovel").database)) (void)(*admin)->exec("DROP DATABASE " + name, {});
    }

    // Through the dispatcher, as the page's call arrives; the answer must be one.
    void call(benchmark::State& state, const char* method, const std::string& args) {
        auto a = bridge->invoke(method, args);
        if (!a.ok()) state.SkipWithError(a.body.c_str());
        benchmark::DoNotOptimize(a.body.data());
    }
};

// One database per size, made when a benchmark first needs it and kept for the process.
Ledger& ledgerOf(int64_t transactions) {
    static std::map<int64_t, std::unique_ptr<Ledger>> made;
    auto& l = made[transactions];
    if (!l) l = std::make_unique<Ledger>(transactions);
    return *l;
}

const char* kStats[] = {
    "SELECT COALESCE(SUM(t.deposit * t.sign), 0) FROM transactions t JOIN customers c ON t.customer_id = c.id WHERE c.employee = ?",
    "SELECT COALESCE(SUM(t.commission * t.sign), 0) FROM transactions t JOIN customers c ON t.customer_id = c.id WHERE c.employee = ?",
    "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE type='main' AND employee = ?",
    "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE type='misc' AND employee = ?",
};
const char* kDeposits =
    "SELECT c.id, c.name,\n"
    "\t\tCOALESCE(SUM(t.deposit * t.sign), 0),\n"
    "\t\tCOALESCE(SUM(CASE WHEN t.sign >= 0 THEN t.deposit ELSE 0 END), 0),\n"
    "\t\tCOALESCE(SUM(CASE WHEN t.sign < 0 THEN t.deposit ELSE 0 END), 0)\n"
    "\t\tFROM customers c LEFT JOIN transactions t ON t.customer_id = c.id\n"
    "\t\tWHERE c.employee = ?\n"
    "\t\tGROUP BY c.id, c.name ORDER BY 4 DESC";
const char* kTransactions =
    "SELECT id, customer_id, date, deposit, percentage, commission, sign FROM transactions WHERE customer_id = ? ORDER BY id DESC";
const char* kInsert =
    "INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) VALUES (1, '1403/09/25', 1000, 2.5, 25, 1)";

void GetStats_Service(benchmark::State& state) {
    auto& l = ledgerOf(state.range(0));
    for (auto _ : state) l.call(state, "GetStats", "[]");
}

void GetStats_Bare(benchmark::State& state) {
    Direct d(ledgerOf(state.range(0)).settings.database);
    std::vector<MYSQL_STMT*> s;
    for (const char* sql : kStats) s.push_back(d.prepare(sql));
    for (auto _ : state)
        for (MYSQL_STMT* stmt : s) benchmark::DoNotOptimize(d.run(stmt, "vardo"));
}

void GetDepositsByCustomer_Service(benchmark::State& state) {
    auto& l = ledgerOf(state.range(0));
    for (auto _ : state) l.call(state, "GetDepositsByCustomer", "[]");
}

void GetDepositsByCustomer_Bare(benchmark::State& state) {
    Direct d(ledgerOf(state.range(0)).settings.database);
    MYSQL_STMT* s = d.prepare(kDeposits);
    for (auto _ : state) benchmark::DoNotOptimize(d.run(s, "vardo"));
}

void GetTransactions_Service(benchmark::State& state) {
    auto& l = ledgerOf(state.range(0));
    for (auto _ : state) l.call(state, "GetTransactions", "[" + std::to_string(kLargeCustomer) + "]");
}

void GetTransactions_Bare(benchmark::State& state) {
    Direct d(ledgerOf(state.range(0)).settings.database);
    MYSQL_STMT* s = d.prepare(kTransactions);
    for (auto _ : state)
        if (d.run(s, static_cast<long long>(kLargeCustomer)) != size_t(kListRows)) state.SkipWithError("not 20,000 rows");
}

// A saved transaction and the statistics the page fetches after it.
void SaveThenStats_Service(benchmark::State& state) {
    auto& l = ledgerOf(state.range(0));
    const std::string row = R"([{"customer_id": 1, "date": "1403/09/25", "deposit": 1000, "percentage": 2.5, "commission": 25, "sign": 1}])";
    for (auto _ : state) {
        l.call(state, "AddTransaction", row);
        l.call(state, "GetStats", "[]");
    }
}

void SaveThenStats_Bare(benchmark::State& state) {
    Direct d(ledgerOf(state.range(0)).settings.database);
    MYSQL_STMT* insert = d.prepare(kInsert);
    std::vector<MYSQL_STMT*> s;
    for (const char* sql : kStats) s.push_back(d.prepare(sql));
    for (auto _ : state) {
        if (mysql_stmt_execute(insert)) state.SkipWithError(mysql_stmt_error(insert));
        for (MYSQL_STMT* stmt : s) benchmark::DoNotOptimize(d.run(stmt, "vardo"));
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(GetStats_Service)->Apply(sizes);
BENCHMARK(GetStats_Bare)->Apply(sizes);
BENCHMARK(GetDepositsByCustomer_Service)->Apply(sizes);
BENCHMARK(GetDepositsByCustomer_Bare)->Apply(sizes);
BENCHMARK(GetTransactions_Service)->Apply(sizes);
BENCHMARK(GetTransactions_Bare)->Apply(sizes);
BENCHMARK(SaveThenStats_Service)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SaveThenStats_Bare)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
