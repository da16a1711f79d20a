// Payments of the current workspace; update and delete touch only rows of that workspace.
#include "ledger/app.h"
#include "ledger/fields.h"

namespace tarnovel::ledger {

Result<std::vector<Payment>> App::GetPayments() {
    const db::Value params[] = {emp()};
    auto pool = database();
    if (!pool) return pool.error();
    std::vector<Payment> list;
    auto s = (*pool)->query(
        "SELECT id, date, amount, COALESCE(description, ''), COALESCE(type, 'main') FROM payments WHERE employee = ? ORDER BY id DESC",
        params, [&](const db::Row& r) {
            Payment& p = list.emplace_back();
            r.scan(p.id, p.date, p.amount, p.description, p.type);
        });
    if (!s) return s.error();
    return list;
}

Result<AddPaymentAnswer> App::AddPayment(const Object& o) {
    const std::string employee = emp();
    auto pool = database();
    if (!pool) return AddPaymentAnswer{pool.error().message};
    const db::Value params[] = {
        fields::text(o, "date").value_or(""), fields::number(o, "amount").value_or(0),
        fields::text(o, "description").value_or(""), fields::paymentType(o), employee,
    };
    auto r = (*pool)->exec("INSERT INTO payments (date, amount, description, type, employee) VALUES (?, ?, ?, ?, ?)",
                           params);
    if (!r) return AddPaymentAnswer{r.error().message};
    return AddPaymentAnswer{r->insertId};
}

Result<SuccessAnswer> App::UpdatePayment(const Object& o) {
    const std::string employee = emp();
    auto date = fields::requiredText(o, "date");
    auto amount = fields::requiredNumber(o, "amount");
    auto id = fields::requiredId(o);
    for (auto* v : {&date, &amount, &id})
        if (!*v) return v->error();
    auto pool = database();
    if (!pool) return pool.error();
    const db::Value params[] = {*date, *amount, fields::text(o, "description").value_or(""), fields::paymentType(o),
                                *id, employee};
    auto r = (*pool)->exec("UPDATE payments SET date=?, amount=?, description=?, type=? WHERE id=? AND employee=?",
                           params);
    if (!r) return r.error();
    return SuccessAnswer{};
}

Result<SuccessAnswer> App::DeletePayment(int64_t id) {
    const db::Value params[] = {id, emp()};
    auto pool = database();
    if (!pool) return pool.error();
    auto r = (*pool)->exec("DELETE FROM payments WHERE id=? AND employee=?", params);
    if (!r) return r.error();
    return SuccessAnswer{};
}

}  // namespace tarnovel::ledger
