// Deposit transactions, reached through a customer id or their own id; the workspace plays no part.
#include "ledger/app.h"
#include "ledger/fields.h"
#include "ledger/query.h"

namespace tarnovel::ledger {
namespace {

// Reads, adds, changes and deletes transaction rows, with values bound as parameters in the order
// of the SQL placeholders. Both getters share one row reader, so their SELECT lists must keep the
// column order that it scans. Writes take an untyped object: adding fills in defaults for most
// absent fields, while updating insists on them.
void read(const db::Row& r, Transaction& t) {
    r.scan(t.id, t.customerId, t.date, t.deposit, t.percentage, t.commission, t.sign);
}

}  // namespace

Result<std::vector<Transaction>> App::GetTransactions(int64_t customerId) {
    const db::Value params[] = {customerId};
    return queryList<Transaction>(
        database(),
        "SELECT id, customer_id, date, deposit, percentage, commission, sign FROM transactions WHERE customer_id = ? ORDER BY id DESC",
        params, read);
}

// An unknown id is not an error: the callback then leaves t at its defaults, so callers can tell
// by id 0.
Result<Transaction> App::GetTransaction(int64_t id) {
    const db::Value params[] = {id};
    Transaction t;
    auto s = queryRow(database(),
                      "SELECT id, customer_id, date, deposit, percentage, commission, sign FROM transactions WHERE id = ?",
                      params, [&](const db::Row& r) { read(r, t); });
    if (!s) return s.error();
    return t;  // all zero when no row has that id
}

// An absent date is stored as an empty string and absent amounts as 0, so a sparse object still
// yields a row.
Result<IdAnswer> App::AddTransaction(const Object& o) {
    const db::Value params[] = {
        fields::truncatedInteger(o, "customer_id"), fields::text(o, "date").value_or(""),
        fields::number(o, "deposit").value_or(0),   fields::number(o, "percentage").value_or(0),
        fields::number(o, "commission").value_or(0), fields::sign(o),
    };
    auto r = exec(database(),
                  "INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) VALUES (?, ?, ?, ?, ?, ?)",
                  params);
    if (!r) return r.error();
    return IdAnswer{r->insertId};
}

Result<CheckedUpdate<Transaction>> App::UpdateTransaction(const Object& o) {
    auto date = fields::requiredText(o, "date");
    auto deposit = fields::requiredNumber(o, "deposit");
    auto percentage = fields::requiredNumber(o, "percentage");
    auto commission = fields::requiredNumber(o, "commission");
    auto id = fields::requiredId(o);
    for (auto* v : {&date, &deposit, &percentage, &commission, &id})
        if (!*v) return v->error();
    auto seen = fields::seen(o, {"date", "deposit", "percentage", "commission", "sign"});
    if (!seen) return seen.error();
    std::vector<db::Value> params = {*date, *deposit, *percentage, *commission, fields::sign(o), *id};
    std::string sql = "UPDATE transactions SET date=?, deposit=?, percentage=?, commission=?, sign=? WHERE id=?";
    // Asked to check: written only over the values the caller saw, in the same statement.
    if (!seen->empty()) {
        sql += " AND date <=> ? AND deposit <=> ? AND percentage <=> ? AND commission <=> ? AND sign <=> ?";
        params.insert(params.end(), seen->begin(), seen->end());
    }
    auto r = exec(database(), sql, params);
    if (!r) return r.error();
    CheckedUpdate<Transaction> answer;
    if (!seen->empty() && r->affectedRows == 0) {  // rows matched, not changed (CLIENT_FOUND_ROWS)
        answer.conflict = true;
        const int64_t* key = std::get_if<int64_t>(&*id);
        auto now = key ? GetTransaction(*key) : Result<Transaction>(Transaction{});
        if (now && now->id) answer.current = *now;
    }
    return answer;
}

Result<SuccessAnswer> App::DeleteTransaction(int64_t id) {
    const db::Value params[] = {id};
    return change(database(), "DELETE FROM transactions WHERE id=?", params);
}

}  // namespace tarnovel::ledger
