// Customers of the current workspace.
#include "ledger/app.h"
#include "ledger/query.h"

namespace tarnovel::ledger {

Result<std::vector<Customer>> App::GetCustomers() {
    const db::Value params[] = {emp()};
    return queryList<Customer>(database(), "SELECT id, name FROM customers WHERE employee = ? ORDER BY id DESC", params,
                               [](const db::Row& r, Customer& c) { r.scan(c.id, c.name); });
}

Result<AddCustomerAnswer> App::AddCustomer(const std::string& name) {
    const db::Value params[] = {name, emp()};  // one key for the check and the insert
    auto pool = database();
    int64_t count = 0;
    // Both statements take name, then employee, so one parameter array serves them.
    auto check = queryRow(pool, "SELECT COUNT(*) FROM customers WHERE name = ? AND employee = ?", params,
                          [&](const db::Row& r) { r.scan(count); });
    // After a failed check `count` is still 0, which would read as a free name and let the insert
    // run.
    if (!check) return check.error();
    // A taken name is an answer, not an error: id -1 and no name. The same name in the other
    // workspace is not counted.
    if (count > 0) return AddCustomerAnswer{-1, std::nullopt};
    auto ins = exec(pool, "INSERT INTO customers (name, employee) VALUES (?, ?)", params);
    if (!ins) return ins.error();
    return AddCustomerAnswer{ins->insertId, name};
}

}  // namespace tarnovel::ledger
