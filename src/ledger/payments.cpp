// Payments of the current workspace; update and delete touch only rows of that workspace.
#include "ledger/app.h"
#include "ledger/fields.h"
#include "ledger/query.h"

namespace tarnovel::ledger {

Result<std::vector<Payment>> App::GetPayments() {
    const db::Value params[] = {emp()};
    // A NULL type is read as 'main', the same default that fields::paymentType gives new rows.
    return queryList<Payment>(
        database(),
        "SELECT id, date, amount, COALESCE(description, ''), COALESCE(type, 'main') FROM payments WHERE employee = ? ORDER BY id DESC",
        params, [](const db::Row& r, Payment& p) { r.scan(p.id, p.date, p.amount, p.description, p.type); });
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

Result<SuccessAnswer> App::UpdatePayment(const Object& o) {
    const std::string employee = emp();
    auto date = fields::requiredText(o, "date");
    auto amount = fields::requiredNumber(o, "amount");
    auto id = fields::requiredId(o);
    // All three are read first, then the earliest failure in this order is answered: with a bad
    // date and a bad id, the date is named. Nothing has been written yet.
    for (auto* v : {&date, &amount, &id})
        if (!*v) return v->error();
    // Description and type are optional but still written: leaving them out resets the row to ""
    // and "main". The id and employee come last, as the WHERE clause follows SET.
    const db::Value params[] = {*date, *amount, fields::text(o, "description").value_or(""), fields::paymentType(o),
                                *id, employee};
    return change(database(), "UPDATE payments SET date=?, amount=?, description=?, type=? WHERE id=? AND employee=?",
                  params);
}

Result<SuccessAnswer> App::DeletePayment(int64_t id) {
    const db::Value params[] = {id, emp()};
    // An id that is unknown or belongs to the other workspace matches no row, and change() still
    // answers success.
    return change(database(), "DELETE FROM payments WHERE id=? AND employee=?", params);
}

}  // namespace tarnovel::ledger
