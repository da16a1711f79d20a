// Service benchmarks, each beside its anchor in the same run: the same SQL run directly with
// MariaDB Connector/C on one connection, or the database's own command-line client; a list saved as a
// workbook beside libxlsxwriter writing the same cells in a bare loop.
//
// Needs TARNOVEL_BENCH_CONFIG: settings of a server whose user may create databases (scripts/bench).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"
#include "direct.h"
#include "update/service.h"
#include "db/pool.h"
#include "ledger/app.h"

using namespace tarnovel;
using namespace tarnovel::bench;

namespace {

// One database with the benchmark data, made once per process.
struct Fixture {
    static constexpr int kStatsTransactions = 10000;
    static constexpr int kLargeCustomerTransactions = 100000;
    // The process id keeps two benchmark processes on one server out of each other's database.
    // `settings` below is initialised from this name, so the order of the two matters.
    std::string name = "bench_" + std::to_string(getpid());
    config::Settings settings = benchSettings(name);
    int64_t largeCustomer = 0;
    std::unique_ptr<ledger::App> app;
    update::Service updates{config::Update{}};
    // Declared last and so destroyed first, before the app and the update service it was built
    // from.
    std::unique_ptr<bridge::Dispatcher> bridge;

    Fixture() {
        // Goes in through the `tarnovel` database, because the benchmark's own does not exist
        // until the next statement.
        auto admin = db::Pool::open(benchSettings("tarnovel").database);
        must((*admin)->exec("CREATE DATABASE " + name + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", {}));
        auto pool = *db::Pool::open(settings.database);
        // Without TARNOVEL_ROOT the schema is looked for under the working directory, as
        // ./db/schema.sql.
        std::string root = std::getenv("TARNOVEL_ROOT") ? std::getenv("TARNOVEL_ROOT") : ".";
        std::string cmd = "mariadb --no-defaults -h127.0.0.1 -P" + std::to_string(settings.database.port) + " -u" +
                          settings.database.user + " -p" + settings.database.password + " " + name + " < " + root +
                          "/db/schema.sql";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("loading the schema failed");
        // 100 customers of the first workspace sharing 10,000 transactions, and one with 100,000.
        for (int c = 0; c < 100; ++c)
            must(pool->exec("INSERT INTO customers (name, employee) VALUES (?, 'vardo')", std::vector<db::Value>{"customer " + std::to_string(c)}));
        must(pool->exec("INSERT INTO customers (name, employee) VALUES ('large', 'kelmit')", {}));
        // Counts on the new table numbering its rows from 1: the loop's customers take 1 to 100,
        // so 'large' is 101. The insert of its transactions below has the same 101 written into
        // its SQL.
        largeCustomer = 101;
        // seq_0_to_9999 is a table of MariaDB's sequence engine with both ends included, hence the
        // count less one. Row 0 goes to customer 1 on 1403/01/01 with deposit 1000, commission 25
        // and sign -1; row 13 goes to customer 14 on 1403/02/14 with deposit 1013 and sign 1. Each
        // of the 100 customers gets 100 rows.
        must(pool->exec("INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) "
                        "SELECT 1 + seq % 100, CONCAT('1403/', LPAD(1 + seq % 12, 2, '0'), '/', LPAD(1 + seq % 28, 2, '0')), "
                        "1000 + seq, 2.5, (1000 + seq) * 0.025, IF(seq % 7 = 0, -1, 1) FROM seq_0_to_" +
                            std::to_string(kStatsTransactions - 1), {}));
        // These rows hang on a customer of 'kelmit', so the sums that GetStats_Direct asks for
        // 'vardo' do not include them.
        must(pool->exec("INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) "
                        "SELECT 101, CONCAT('1403/', LPAD(1 + seq % 12, 2, '0'), '/', LPAD(1 + seq % 28, 2, '0')), "
                        "1000 + seq, 2.5, (1000 + seq) * 0.025, IF(seq % 7 = 0, -1, 1) FROM seq_0_to_" +
                            std::to_string(kLargeCustomerTransactions - 1), {}));
        // Of the 1,000 payments, the 334 whose number divides by 3 are 'misc' and the other 666
        // 'main', so both payment sums have rows to add.
        must(pool->exec("INSERT INTO payments (date, amount, description, type, employee) "
                        "SELECT '1403/01/01', 100 + seq, 'payment', IF(seq % 3 = 0, 'misc', 'main'), 'vardo' FROM seq_0_to_999", {}));
        // The app starts only now, when the schema and all the rows are in place.
        app = std::make_unique<ledger::App>(settings);
        if (Status s = app->startup(); !s) throw std::runtime_error(s.error().message);
        bridge = std::make_unique<bridge::Dispatcher>(*app, updates);
    }
    // Runs at process exit, as fixture() keeps the object in a static. It connects through
    // `tarnovel` again, a database that stays when this one is dropped.
    ~Fixture() {
        // Nothing is left to report to at exit; a leftover database only takes room on the bench server.
        if (auto admin = db::Pool::open(benchSettings("tarnovel").database)) (void)(*admin)->exec("DROP DATABASE " + name, {});
    }
};

// Built by the first benchmark that calls it; when eight threads arrive together, one builds it
// and the others wait. The workbook benchmarks never call it, so running those alone needs no
// server.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Loads db/schema.sql into a new database with the command-line client.
void createWithSchema(const std::string& name) {
    auto admin = db::Pool::open(benchSettings("tarnovel").database);
    must((*admin)->exec("CREATE DATABASE " + name + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", {}));
    const auto d = benchSettings(name).database;
    std::string root = std::getenv("TARNOVEL_ROOT") ? std::getenv("TARNOVEL_ROOT") : ".";
    std::string cmd = "mariadb --no-defaults -h127.0.0.1 -P" + std::to_string(d.port) + " -u" + d.user + " -p" + d.password +
                      " " + name + " < " + root + "/db/schema.sql";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("loading the schema failed");
}

// The history's costs: three databases alike but for the triggers (dropped from the second; in the
// third, the edit's trigger writes one constant row: what any trigger-kept history costs a write), one
// transaction in each to edit, and 1,000,000 history entries in the first.
struct HistoryFixture {
    static constexpr int kEntries = 1000000;
    struct Side {
        std::string name;
        std::unique_ptr<ledger::App> app;
        update::Service updates{config::Update{}};
        std::unique_ptr<bridge::Dispatcher> bridge;
    };
    Side with, without, floor;

    HistoryFixture() {
        with.name = "bench_h_" + std::to_string(getpid());
        without.name = "bench_n_" + std::to_string(getpid());
        floor.name = "bench_f_" + std::to_string(getpid());
        for (Side* s : {&with, &without, &floor}) {
            createWithSchema(s->name);
            s->app = std::make_unique<ledger::App>(benchSettings(s->name));
            if (Status st = s->app->startup(); !st) throw std::runtime_error(st.error().message);
            s->bridge = std::make_unique<bridge::Dispatcher>(*s->app, s->updates);
            auto pool = s->app->pool();
            must(pool->exec("INSERT INTO customers (name, employee) VALUES ('writer', 'vardo')", {}));
            must(pool->exec("INSERT INTO transactions (customer_id, date, deposit, percentage, commission) VALUES (1, '1403/01/01', 1000, 2.5, 25)", {}));
        }
        auto pool = without.app->pool();
        std::vector<std::string> triggers;
        must(pool->query("SELECT trigger_name FROM information_schema.triggers WHERE trigger_schema = DATABASE()", {},
                         [&](const db::Row& r) { r.scan(triggers.emplace_back()); }));
        for (const std::string& t : triggers) must(pool->exec("DROP TRIGGER " + t, {}));
        must(floor.app->pool()->exec("DROP TRIGGER history_transactions_change", {}));
        must(floor.app->pool()->exec(
            "CREATE TRIGGER history_transactions_change AFTER UPDATE ON transactions FOR EACH ROW "
            "INSERT INTO history (employee, table_name, row_id, customer_id, action, station) "
            "VALUES ('vardo', 'transactions', 1, 1, 'change', 'office-1')", {}));
        // Both workspaces, 100 customers each, entries of each kind: the workspace's newest 50 and a
        // customer's newest 50 are each read from one of the history's indexes.
        must(with.app->pool()->exec(
            "INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station) "
            "SELECT IF(seq % 2, 'vardo', 'kelmit'), 'transactions', seq, 2 + seq % 200, 'change', "
            "JSON_OBJECT('id', seq, 'customer_id', 2 + seq % 200, 'date', '1403/01/01', 'deposit', 1000 + seq, "
            "'percentage', 2.5, 'commission', 25, 'sign', 1), "
            "JSON_OBJECT('id', seq, 'customer_id', 2 + seq % 200, 'date', '1403/01/02', 'deposit', 2000 + seq, "
            "'percentage', 2.5, 'commission', 50, 'sign', 1), 'office-1' FROM seq_1_to_" + std::to_string(kEntries), {}));
    }
    ~HistoryFixture() {
        if (auto admin = db::Pool::open(benchSettings("tarnovel").database))
            for (Side* s : {&with, &without, &floor}) (void)(*admin)->exec("DROP DATABASE " + s->name, {});
    }
};

HistoryFixture& historyFixture() {
    static HistoryFixture f;
    return f;
}

// One edit of a transaction, its deposit alternating so that each is a change.
void editLoop(benchmark::State& state, bridge::Dispatcher& bridge) {
    int i = 0;
    for (auto _ : state) {
        const std::string args = R"([{"id": 1, "date": "1403/01/01", "deposit": )" + std::to_string(1000 + (i++ % 2)) +
                                 R"(, "percentage": 2.5, "commission": 25, "sign": 1}])";
        auto a = bridge.invoke("UpdateTransaction", args);
        if (!a.ok()) state.SkipWithError(a.body.c_str());
    }
}

void Edit_WithHistory(benchmark::State& state) { editLoop(state, *historyFixture().with.bridge); }
void Edit_WithoutTriggers(benchmark::State& state) { editLoop(state, *historyFixture().without.bridge); }
void Edit_WithConstantTrigger(benchmark::State& state) { editLoop(state, *historyFixture().floor.bridge); }

void GetChangeMark_Service(benchmark::State& state) {
    auto& f = historyFixture();
    for (auto _ : state) {
        auto a = f.with.bridge->invoke("GetChangeMark", "[]");
        if (!a.ok()) state.SkipWithError(a.body.c_str());
        benchmark::DoNotOptimize(a.body.data());
    }
}

void SelectOne_Pool(benchmark::State& state) {
    auto pool = historyFixture().with.app->pool();
    for (auto _ : state) {
        int64_t one = 0;
        auto r = pool->queryRow("SELECT 1", {}, [&](const db::Row& row) { row.scan(one); });
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(one);
    }
}

// The newest 50 of the workspace, and of one customer, over 1,000,000 entries.
void getHistory(benchmark::State& state, bool ofCustomer) {
    auto& f = historyFixture();
    const std::string args = ofCustomer ? R"([{"customer_id": 3, "limit": 50}])" : R"([{"limit": 50}])";
    for (auto _ : state) {
        auto a = f.with.bridge->invoke("GetHistory", args);
        if (!a.ok()) state.SkipWithError(a.body.c_str());
        benchmark::DoNotOptimize(a.body.data());
    }
}

// The same 51 rows read with Connector/C, every column as text.
void getHistoryDirect(benchmark::State& state, bool ofCustomer) {
    auto& f = historyFixture();
    Direct d(benchSettings(f.with.name).database);
    MYSQL_STMT* s = d.prepare(ofCustomer
        ? "SELECT id, CAST(UNIX_TIMESTAMP(at) * 1000 AS SIGNED), table_name, row_id, action, COALESCE(`before`, ''), "
          "COALESCE(`after`, ''), station FROM history WHERE employee = ? AND customer_id = 3 AND id < 9223372036854775807 "
          "ORDER BY id DESC LIMIT 51"
        : "SELECT id, CAST(UNIX_TIMESTAMP(at) * 1000 AS SIGNED), table_name, row_id, action, COALESCE(`before`, ''), "
          "COALESCE(`after`, ''), station FROM history WHERE employee = ? AND id < 9223372036854775807 ORDER BY id DESC LIMIT 51");
    for (auto _ : state) benchmark::DoNotOptimize(d.run(s, "vardo"));
}

void GetHistory_Service(benchmark::State& state) { getHistory(state, false); }
void GetHistory_Direct(benchmark::State& state) { getHistoryDirect(state, false); }
void GetHistoryOfCustomer_Service(benchmark::State& state) { getHistory(state, true); }
void GetHistoryOfCustomer_Direct(benchmark::State& state) { getHistoryDirect(state, true); }

// Each query takes the employee as its single parameter, as Direct::run expects. Multiplying by
// `sign` subtracts reversed rows: a deposit of 1000 with sign -1 counts as -1000. COALESCE turns
// the NULL that SUM gives over no rows into 0.
const char* kStats[] = {
    "SELECT COALESCE(SUM(t.deposit * t.sign), 0) FROM transactions t JOIN customers c ON t.customer_id = c.id WHERE c.employee = ?",
    "SELECT COALESCE(SUM(t.commission * t.sign), 0) FROM transactions t JOIN customers c ON t.customer_id = c.id WHERE c.employee = ?",
    "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE type='main' AND employee = ?",
    "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE type='misc' AND employee = ?",
};

// The fixture is fetched before the loop, so making the database is not timed; an iteration is one
// whole call through the dispatcher, answer text included.
void GetStats_Service(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto a = f.bridge->invoke("GetStats", "[]");
        if (!a.ok()) state.SkipWithError(a.body.c_str());
        // Makes the compiler treat the answer as used, so the work behind it cannot be dropped.
        benchmark::DoNotOptimize(a.body.data());
    }
}

// Connecting and preparing happen before the loop. An iteration is four executions, one after the
// other on one connection.
void GetStats_Direct(benchmark::State& state) {
    auto& f = fixture();
    Direct d(f.settings.database);
    std::vector<MYSQL_STMT*> s;
    for (const char* sql : kStats) s.push_back(d.prepare(sql));
    for (auto _ : state)
        for (MYSQL_STMT* stmt : s) benchmark::DoNotOptimize(d.run(stmt, "vardo"));
}

// Registered with eight threads, which all call the one dispatcher of the shared fixture.
void GetCustomers_Service(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto a = f.bridge->invoke("GetCustomers", "[]");
        benchmark::DoNotOptimize(a.body.data());
    }
    // An item is one whole answer, not one customer, so the reported rate is calls per second over
    // all threads.
    state.SetItemsProcessed(state.iterations());
}

// Each thread runs this whole function and so has a connection and a statement of its own; a
// Direct is never shared between threads.
void GetCustomers_Direct(benchmark::State& state) {
    auto& f = fixture();
    Direct d(f.settings.database);
    MYSQL_STMT* s = d.prepare("SELECT id, name FROM customers WHERE employee = ? ORDER BY id DESC");
    for (auto _ : state) benchmark::DoNotOptimize(d.run(s, "vardo"));
    state.SetItemsProcessed(state.iterations());
}

void GetTransactionsLarge_Service(benchmark::State& state) {
    auto& f = fixture();
    // The arguments are a JSON array, here "[101]".
    const std::string args = "[" + std::to_string(f.largeCustomer) + "]";
    size_t bytes = 0;
    for (auto _ : state) {
        auto a = f.bridge->invoke("GetTransactions", args);
        bytes = a.body.size();
        benchmark::DoNotOptimize(a.body.data());
    }
    // The size of the last answer, shown beside the time so that the two can be read together.
    state.counters["answer_bytes"] = double(bytes);
}

// The database's own client writing the same rows, tab-separated, to /dev/null over the same server.
void GetTransactionsLarge_Client(benchmark::State& state) {
    auto& f = fixture();
    const auto& d = f.settings.database;
    // The query stands in single quotes for the shell, so it must not contain one itself. Every
    // iteration also pays for starting the shell and the client and for connecting.
    std::string cmd = "mariadb --no-defaults --batch -h127.0.0.1 -P" + std::to_string(d.port) + " -u" + d.user + " -p" +
                      d.password + " " + d.name +
                      " -e 'SELECT id, customer_id, date, deposit, percentage, commission, sign FROM transactions "
                      "WHERE customer_id = " + std::to_string(f.largeCustomer) + " ORDER BY id DESC' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("mariadb client failed");
}

// 20,000 transactions as the page sends them for a workbook: row number, date, signed deposit,
// percentage, signed commission, kind.
constexpr int kExportRows = 20000;

// Row 0 is [1, "1403/1/1", -1000, 2.5, -25, "کاهش"] and row 1 is [2, "1403/2/2", 1001, 2.5,
// 25.025, "افزایش"]. Unlike the dates in the database, month and day are not padded with zeros.
nlohmann::json exportRows() {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < kExportRows; ++i) {
        const int sign = i % 7 ? 1 : -1;
        const double deposit = 1000 + i;
        rows.push_back({i + 1, "1403/" + std::to_string(1 + i % 12) + "/" + std::to_string(1 + i % 28), sign * deposit, 2.5,
                        sign * deposit * 0.025, sign < 0 ? "کاهش" : "افزایش"});
    }
    return rows;
}

void ExportWorkbook_Service(benchmark::State& state) {
    // Built from an error in place of settings: exporting a list works from the request alone,
    // without a database.
    ledger::App app{Error{"no database needed"}};
    update::Service updates{config::Update{}};
    bridge::Dispatcher dispatcher(app, updates);
    // `kind` has to be one of the names the bridge's decoder accepts: text, count, money or
    // percent.
    const auto column = [](const char* title, const char* kind, bool total) {
        return nlohmann::json{{"title", title}, {"kind", kind}, {"total", total}};
    };
    // The header needs json::array spelled out: nlohmann reads a braced list of pairs that start
    // with a string as an object, so the line [label, value] would become a key with its value.
    const nlohmann::json list = {
        {"format", "xlsx"}, {"title", "تراکنشهای مشتری"}, {"file", "تراکنشها-مشتری"},
        {"header", nlohmann::json::array({nlohmann::json::array({"مشتری", "مشتری"})})},
        {"columns", {column("ردیف", "count", false), column("تاریخ", "text", false), column("واریزی (ریال)", "money", true),
                     column("درصد", "percent", false), column("پورسانت (ریال)", "money", true), column("نوع", "text", false)}},
        {"rows", exportRows()}};
    // Serialised once, outside the loop: parsing and decoding the request are timed, making it is
    // not.
    const std::string args = nlohmann::json::array({list}).dump();
    for (auto _ : state) {
        auto a = dispatcher.invoke("ExportList", args);
        if (!a.ok()) state.SkipWithError(a.body.c_str());
        benchmark::DoNotOptimize(a.body.data());
    }
    state.counters["request_bytes"] = double(args.size());
}

// The same cells written by libxlsxwriter in a loop to a file, which is then read back whole: no
// request to decode, no checks, one format per kind of cell, no base64.
void ExportWorkbook_Bare(benchmark::State& state) {
    const nlohmann::json rows = exportRows();
    const std::string file = "/tmp/tarnovel-bench-" + std::to_string(getpid()) + ".xlsx";
    for (auto _ : state) {
        lxw_workbook* wb = workbook_new(file.c_str());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        // Made anew for each workbook, because a format belongs to its workbook and goes with it.
        lxw_format* money = workbook_add_format(wb);
        format_set_num_format(money, "#,##0");
        lxw_row_t r = 0;
        for (const auto& row : rows) {
            for (lxw_col_t c = 0; c < row.size(); ++c) {
                // The string is passed by reference into the JSON value, so no copy is added to
                // the library's own work.
                if (row[c].is_string()) worksheet_write_string(ws, r, c, row[c].get_ref<const std::string&>().c_str(), nullptr);
                else worksheet_write_number(ws, r, c, row[c].get<double>(), money);
            }
            ++r;
        }
        // Closing is what writes the file, and it also frees the workbook with its sheet and
        // formats; none of them may be used after this line.
        if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("workbook_close failed");
        std::FILE* f = std::fopen(file.c_str(), "rb");
        std::string bytes;
        char buf[65536];
        // `f` is tested first, so a file that did not open leaves `bytes` empty; otherwise the
        // loop ends when fread gives nothing more.
        for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        if (f) std::fclose(f);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Each iteration overwrites the same file, so one removal after the loop is enough and stays
    // out of the timing.
    std::remove(file.c_str());
}

}  // namespace

// Wall-clock time is used throughout, because much of the work of the database benchmarks is done
// by the server or a child process, whose CPU time is not counted as this process's.
BENCHMARK(ExportWorkbook_Service)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(ExportWorkbook_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(GetStats_Service)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GetStats_Direct)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Eight threads on both sides, so that service and anchor meet the same load.
BENCHMARK(GetCustomers_Service)->Threads(8)->UseRealTime();
BENCHMARK(GetCustomers_Direct)->Threads(8)->UseRealTime();
BENCHMARK(GetTransactionsLarge_Service)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(GetTransactionsLarge_Client)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

BENCHMARK(Edit_WithHistory)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(Edit_WithoutTriggers)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(Edit_WithConstantTrigger)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(GetChangeMark_Service)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SelectOne_Pool)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GetHistory_Service)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GetHistory_Direct)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GetHistoryOfCustomer_Service)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GetHistoryOfCustomer_Direct)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
