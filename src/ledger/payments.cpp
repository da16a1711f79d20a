// Payments of the current workspace; update and delete touch only rows of that workspace.
#include "ledger/app.h"
#include "ledger/fields.h"
#include "ledger/query.h"

namespace tarnovel::ledger {
namespace {

constexpr std::string_view kPaymentColumns =
    "SELECT id, date, amount, COALESCE(description, ''), COALESCE(type, 'main') FROM payments";

void read(const db::Row& r, Payment& p) { r.scan(p.id, p.date, p.amount, p.description, p.type); }

}  // namespace

Result<std::vector<Payment>> App::GetPayments() {
    const db::Value params[] = {emp()};
    return queryList<Payment>(database(), std::string(kPaymentColumns) + " WHERE employee = ? ORDER BY id DESC", params,
                              read);
}

Result<AddPaymentAnswer> App::AddPayment(const Object& o) {
    // Lenient, unlike UpdatePayment: a missing or mistyped date becomes "" and an amount 0, so an
    // empty object still gives a row of type "main".
    const db::Value params[] = {
        fields::text(o, "date").value_or(""), fields::number(o, "amount").value_or(0),
        fields::text(o, "description").value_or(""), fields::paymentType(o), emp(),
    };
    auto r = exec(database(), "INSERT INTO payments (date, amount, description, type, employee) VALUES (?, ?, ?, ?, ?)",
                  params);
    // A database failure goes back as a message inside a normal answer, not as the Result's error.
    if (!r) return AddPaymentAnswer{r.error().message};
    return AddPaymentAnswer{r->insertId};
}

Result<CheckedUpdate<Payment>> App::UpdatePayment(const Object& o) {
    const std::string employee = emp();
    auto date = fields::requiredText(o, "date");
    auto amount = fields::requiredNumber(o, "amount");
    auto id = fields::requiredId(o);
    for (auto* v : {&date, &amount, &id})
        if (!*v) return v->error();
    auto seen = fields::seen(o, {"date", "amount", "description", "type"});
    if (!seen) return seen.error();
    std::vector<db::Value> params = {*date, *amount, fields::text(o, "description").value_or(""), fields::paymentType(o),
                                     *id, employee};
    std::string sql = "UPDATE payments SET date=?, amount=?, description=?, type=? WHERE id=? AND employee=?";
    // Asked to check: written only over the values the caller saw (as GetPayments shows them).
    if (!seen->empty()) {
        sql += " AND date <=> ? AND amount <=> ? AND COALESCE(description, '') <=> ? AND COALESCE(type, 'main') <=> ?";
        params.insert(params.end(), seen->begin(), seen->end());
    }
    auto r = exec(database(), sql, params);
    if (!r) return r.error();
    CheckedUpdate<Payment> answer;
    if (!seen->empty() && r->affectedRows == 0) {  // rows matched, not changed (CLIENT_FOUND_ROWS)
        answer.conflict = true;
        const db::Value key[] = {params[4], employee};
        Payment now;
        auto found = queryRow(database(), std::string(kPaymentColumns) + " WHERE id = ? AND employee = ?", key,
                              [&](const db::Row& r) { read(r, now); });
        if (found && now.id) answer.current = now;
    }
    return answer;
}

Result<SuccessAnswer> App::DeletePayment(int64_t id) {
    const db::Value params[] = {id, emp()};
    // An id that is unknown or belongs to the other workspace matches no row, and change() still
    // answers success.
    return change(database(), "DELETE FROM payments WHERE id=? AND employee=?", params);
}

}  // namespace tarnovel::ledger
