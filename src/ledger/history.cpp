// The history of changes: listing a workspace's entries, taking one back, and the mark that tells
// another computer that something changed.
#include <array>
#include <limits>

#include "ledger/app.h"
#include "ledger/query.h"

namespace tarnovel::ledger {
namespace {

// The columns the triggers keep of each table, in their JSON order.
struct Table {
    std::string_view name;
    std::vector<std::string_view> columns;

    // The row as the triggers write it, for comparing with an entry's "after".
    std::string json() const {
        std::string s = "JSON_OBJECT(";
        for (std::string_view c : columns) s.append("'").append(c).append("', ").append(c).append(", ");
        s.resize(s.size() - 2);
        return s + ")";
    }
};

const std::array<Table, 3> kTables = {{
    {"customers", {"id", "name", "employee"}},
    {"transactions", {"id", "customer_id", "date", "deposit", "percentage", "commission", "sign"}},
    {"payments", {"id", "date", "amount", "description", "type", "employee"}},
}};

const Table* findTable(std::string_view name) {
    for (const Table& t : kTables)
        if (t.name == name) return &t;
    return nullptr;
}

UndoAnswer refused(std::string reason, std::string error) { return {false, std::move(error), std::move(reason)}; }

constexpr int kDuplicateKey = 1062;

// A transaction's entry is made without its workspace (db/schema.sql says why); before entries are
// read by workspace, each waiting one takes its customer's. One indexed read when none waits.
Result<db::ExecResult> fillWorkspaces(const Database& pool) {
    return exec(pool,
                "UPDATE history h LEFT JOIN customers c ON c.id = h.customer_id "
                "SET h.employee = COALESCE(c.employee, '') WHERE h.employee IS NULL",
                {});
}

}  // namespace

Result<HistoryPage> App::GetHistory(const HistoryFilter& f) {
    HistoryPage page;
    page.off = historyOff();
    const Database pool = database();
    // A user who may only read lists what is filled in already; a server gone fails the list below.
    if (page.off.empty()) (void)fillWorkspaces(pool);
    const std::string e = emp();
    const int64_t before = f.beforeId.value_or(std::numeric_limits<int64_t>::max());
    const int64_t limit = f.limit + 1;  // one more tells whether older entries follow
    static constexpr std::string_view columns =
        "SELECT id, CAST(UNIX_TIMESTAMP(at) * 1000 AS SIGNED), table_name, row_id, action, COALESCE(`before`, ''), "
        "COALESCE(`after`, ''), station FROM history ";
    std::vector<db::Value> params = {e};
    std::string sql(columns);
    sql += "WHERE employee = ?";
    if (f.customerId) {
        sql += " AND customer_id = ?";
        params.emplace_back(*f.customerId);
    }
    // An update that left the row as it was is kept but not listed.
    sql += " AND id < ? AND NOT (action = 'change' AND `before` <=> `after`) ORDER BY id DESC LIMIT ?";
    params.insert(params.end(), {before, limit});
    auto list = queryList<HistoryEntry>(pool, sql, params, [](const db::Row& r, HistoryEntry& h) {
        r.scan(h.id, h.at, h.table, h.rowId, h.action, h.before, h.after, h.station);
    });
    if (!list) {
        // No history table (it could not be created): an empty list, and the reason.
        if (page.off.empty()) return list.error();
        return page;
    }
    page.more = int64_t(list->size()) > f.limit;
    if (page.more) list->pop_back();
    page.entries = std::move(*list);
    return page;
}

Result<ChangeMark> App::GetChangeMark() {
    auto pool = database();
    if (!pool) return pool.error();
    ChangeMark m;
    if (historyOff().empty()) {
        int64_t last = 0;
        auto s = (*pool)->queryRow("SELECT COALESCE(MAX(id), 0) FROM history", {}, [&](const db::Row& r) { r.scan(last); });
        if (!s) return s.error();
        m.mark = "h" + std::to_string(last);
        return m;
    }
    // Without triggers: the tables' checksums, a scan of three small tables.
    m.mark = "c";
    auto s = (*pool)->query("CHECKSUM TABLE customers, transactions, payments", {}, [&](const db::Row& r) {
        std::string sum;
        r.text(1, sum);
        m.mark += ":" + sum;
    });
    if (!s) return s.error();
    return m;
}

Result<UndoAnswer> App::UndoChange(int64_t id) {
    auto pool = database();
    if (!pool) return pool.error();
    if (auto filled = fillWorkspaces(pool); !filled) return filled.error();
    HistoryEntry h;
    std::string employee;
    const db::Value key[] = {id};
    auto found = (*pool)->queryRow(
        "SELECT table_name, row_id, action, COALESCE(`before`, ''), COALESCE(`after`, ''), COALESCE(employee, '') FROM history WHERE id = ?",
        key, [&](const db::Row& r) { r.scan(h.table, h.rowId, h.action, h.before, h.after, employee); });
    if (!found) return found.error();
    // Another workspace's entries are not this one's to take back.
    if (!*found || employee != emp()) return refused("gone", "no such entry in this workspace");
    const Table* t = findTable(h.table);
    if (!t) return refused("failed", "the entry names an unknown table");
    const std::string table(t->name);

    // Each undo runs as one statement that holds only while the row is as the entry left it.
    Result<db::ExecResult> done = Error{"unknown action " + h.action};
    if (h.action == "add") {
        if (table == "customers") {
            int64_t n = 0;
            const db::Value row[] = {h.rowId};
            (void)(*pool)->queryRow("SELECT COUNT(*) FROM transactions WHERE customer_id = ?", row,
                                    [&](const db::Row& r) { r.scan(n); });
            if (n > 0) return refused("has-transactions", "the customer has transactions");
        }
        const db::Value params[] = {h.rowId, h.after};
        done = (*pool)->exec("DELETE FROM " + table + " WHERE id = ? AND CAST(" + t->json() + " AS BINARY) = CAST(? AS BINARY)", params);
    } else if (h.action == "change") {
        std::string sets;
        std::vector<db::Value> params;
        for (std::string_view c : t->columns) {
            if (c == "id") continue;
            sets.append(sets.empty() ? "" : ", ").append(c).append(" = JSON_VALUE(?, '$.").append(c).append("')");
            params.emplace_back(h.before);
        }
        params.insert(params.end(), {h.rowId, h.after});
        done = (*pool)->exec("UPDATE " + table + " SET " + sets + " WHERE id = ? AND CAST(" + t->json() + " AS BINARY) = CAST(? AS BINARY)", params);
    } else if (h.action == "delete") {
        std::string names, values;
        std::vector<db::Value> params;
        for (std::string_view c : t->columns) {
            names.append(names.empty() ? "" : ", ").append(c);
            values.append(values.empty() ? "" : ", ").append("JSON_VALUE(?, '$.").append(c).append("')");
            params.emplace_back(h.before);
        }
        done = (*pool)->exec("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")", params);
        if (!done && done.error().code == kDuplicateKey) return refused("taken", "the id is taken by another row");
    }
    if (!done) return refused("failed", done.error().message);
    if (done->affectedRows == 0) {
        int64_t n = 0;
        const db::Value row[] = {h.rowId};
        (void)(*pool)->queryRow("SELECT COUNT(*) FROM " + table + " WHERE id = ?", row, [&](const db::Row& r) { r.scan(n); });
        return n ? refused("changed", "the row has changed since") : refused("gone", "the row has been deleted since");
    }
    return UndoAnswer{};
}

}  // namespace tarnovel::ledger
