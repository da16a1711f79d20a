// The workspace's totals and balance, and deposits by customer; computed in SQL on every call.
#include <future>

#include "ledger/app.h"
#include "ledger/query.h"

namespace tarnovel::ledger {

Result<Stats> App::GetStats() {
    const db::Value params[] = {emp()};
    auto pool = database();
    if (!pool) return pool.error();
    Stats s;
    // The two sums over the transactions each read every entry of the workspace, which is what a large
    // ledger pays for: the commission's runs beside the others, on a connection of its own. Neither side
    // holds a connection while it waits for the other, so calls at once cannot hold up each other's.
    auto commission = std::async(std::launch::async, [&] {
        return (*pool)->queryRow(
            "SELECT COALESCE(SUM(t.commission * t.sign), 0) FROM transactions t JOIN customers c ON t.customer_id = c.id WHERE c.employee = ?",
            params, [&](const db::Row& row) { row.scan(s.totalCommission); });
    });
    // The other three on one connection, taken once: a busy pool makes them wait once, not three times.
    const Status rest = [&]() -> Status {
        auto session = (*pool)->session();
        if (!session) return session.error();
        const std::pair<double*, const char*> totals[] = {
            {&s.totalDeposits, "SELECT COALESCE(SUM(t.deposit * t.sign), 0) FROM transactions t JOIN customers c ON t.customer_id = c.id WHERE c.employee = ?"},
            {&s.totalPaid, "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE type='main' AND employee = ?"},
            {&s.totalMisc, "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE type='misc' AND employee = ?"},
        };
        for (const auto& total : totals) {
            double* field = total.first;
            auto r = session->queryRow(total.second, params, [&](const db::Row& row) { row.scan(*field); });
            if (!r) return r.error();
        }
        return success();
    }();
    const auto sum = commission.get();
    if (!rest) return rest.error();
    if (!sum) return sum.error();
    s.remaining = (s.totalCommission + s.totalMisc) - s.totalPaid;
    return s;
}

// Deposits of 100 with sign 1 and 40 with sign -1 give total 60, positive 100 and negative 40,
// unsigned. The LEFT JOIN keeps customers without transactions, with zeros. ORDER BY 4 sorts by
// the positive sum, not the net.
Result<std::vector<CustomerDeposit>> App::GetDepositsByCustomer() {
    static constexpr const char* sql =
        "SELECT c.id, c.name,\n"
        "\t\tCOALESCE(SUM(t.deposit * t.sign), 0),\n"
        "\t\tCOALESCE(SUM(CASE WHEN t.sign >= 0 THEN t.deposit ELSE 0 END), 0),\n"
        "\t\tCOALESCE(SUM(CASE WHEN t.sign < 0 THEN t.deposit ELSE 0 END), 0)\n"
        "\t\tFROM customers c LEFT JOIN transactions t ON t.customer_id = c.id\n"
        "\t\tWHERE c.employee = ?\n"
        "\t\tGROUP BY c.id, c.name ORDER BY 4 DESC";
    const db::Value params[] = {emp()};
    return queryList<CustomerDeposit>(database(), sql, params, [](const db::Row& r, CustomerDeposit& d) {
        r.scan(d.customerId, d.customerName, d.totalDeposit, d.positiveDeposit, d.negativeDeposit);
    });
}

}  // namespace tarnovel::ledger
