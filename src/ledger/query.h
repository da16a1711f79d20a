// The shapes the ledger's operations share: a list read row by row, a statement whose failure is the
// answer. Each takes the database as App::database() gives it, so a missing one is answered too.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/pool.h"
#include "ledger/records.h"

namespace tarnovel::ledger {

using Database = Result<std::shared_ptr<db::Pool>>;

// Runs a query and reads each row into a new record with read(row, record); a row read only in
// part is kept as read. Answers the whole list or the error, never the rows before a failure.
template <class Record, class Read>
Result<std::vector<Record>> queryList(const Database& pool, std::string_view sql, std::span<const db::Value> params,
                                      Read read) {
    if (!pool) return pool.error();
    std::vector<Record> list;
    auto s = (*pool)->query(sql, params, [&](const db::Row& r) { read(r, list.emplace_back()); });
    if (!s) return s.error();
    return list;
}

// Runs a query for its first row and hands it to read(row); without a row, read is not called.
template <class Read>
Status queryRow(const Database& pool, std::string_view sql, std::span<const db::Value> params, Read read) {
    if (!pool) return pool.error();
    auto r = (*pool)->queryRow(sql, params, read);
    if (!r) return r.error();
    return success();
}

// Runs a statement that returns no rows.
inline Result<db::ExecResult> exec(const Database& pool, std::string_view sql, std::span<const db::Value> params) {
    if (!pool) return pool.error();
    return (*pool)->exec(sql, params);
}

// Runs an update or a delete: {"success": true} whatever it matched, or the error.
inline Result<SuccessAnswer> change(const Database& pool, std::string_view sql, std::span<const db::Value> params) {
    auto r = exec(pool, sql, params);
    if (!r) return r.error();
    return SuccessAnswer{};
}

}  // namespace tarnovel::ledger
