// The plans the server makes for the ledger's reads: each sum is read from an index alone, and the
// transactions list comes in its order from an index, however large the tables grow.
#include "fixture.h"

using namespace tarnovel;
using namespace tarnovel::testing;

namespace {

// "Using index" in a plan's Extra: the rows are read from the index alone ("Using index condition" is not that).
bool indexAlone(const std::string& extra) {
    for (size_t at = extra.find("Using index"); at != std::string::npos; at = extra.find("Using index", at + 1))
        if (at + 11 == extra.size() || extra[at + 11] == ';') return true;
    return false;
}

TEST(Plans, SumsReadTheirIndexAloneAndTheListNeedsNoSort) {
    Scratch db;
    db.sql("INSERT INTO customers (name, employee) SELECT CONCAT('customer ', seq), IF(seq % 2, 'vardo', 'kelmit') FROM seq_1_to_40");
    db.sql("INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) "
           "SELECT 1 + seq % 40, '1403/01/01', seq, 2, seq / 50, IF(seq % 7 = 0, -1, 1) FROM seq_1_to_4000");
    db.sql("INSERT INTO payments (date, amount, type, employee) "
           "SELECT '1403/01/01', seq, IF(seq % 3, 'main', 'misc'), IF(seq % 2, 'vardo', 'kelmit') FROM seq_1_to_400");
    db.sql("ANALYZE TABLE customers, transactions, payments");

    const char* kDeposits =
        "SELECT c.id, c.name,\n\t\tCOALESCE(SUM(t.deposit * t.sign), 0),\n"
        "\t\tCOALESCE(SUM(CASE WHEN t.sign >= 0 THEN t.deposit ELSE 0 END), 0),\n"
        "\t\tCOALESCE(SUM(CASE WHEN t.sign < 0 THEN t.deposit ELSE 0 END), 0)\n"
        "\t\tFROM customers c LEFT JOIN transactions t ON t.customer_id = c.id\n\t\tWHERE c.employee = ?\n"
        "\t\tGROUP BY c.id, c.name ORDER BY 4 DESC";
    struct Case {
        const char* statement;
        db::Value param;
        const char* table;  // as the plan names it
        const char* index;
        bool covering;      // read from the index alone
        bool ordered;       // in the order the statement asks, without a sort
    } cases[] = {
        {"SELECT COALESCE(SUM(t.deposit * t.sign), 0) FROM transactions t JOIN customers c ON t.customer_id = c.id WHERE c.employee = ?",
         "vardo", "t", "transactions_customer_sums", true, true},
        {"SELECT COALESCE(SUM(t.commission * t.sign), 0) FROM transactions t JOIN customers c ON t.customer_id = c.id WHERE c.employee = ?",
         "vardo", "t", "transactions_customer_sums", true, true},
        {"SELECT COALESCE(SUM(t.deposit * t.sign), 0) FROM transactions t JOIN customers c ON t.customer_id = c.id WHERE c.employee = ?",
         "vardo", "c", "customers_employee_name", true, true},
        {kDeposits, "kelmit", "t", "transactions_customer_sums", true, true},
        {kDeposits, "kelmit", "c", "customers_employee_id", true, false},  // sorted by its fourth column at the end
        {"SELECT COALESCE(SUM(amount), 0) FROM payments WHERE type='main' AND employee = ?", "vardo", "payments", "payments_sums", true, true},
        {"SELECT COALESCE(SUM(amount), 0) FROM payments WHERE type='misc' AND employee = ?", "kelmit", "payments", "payments_sums", true, true},
        {"SELECT id, customer_id, date, deposit, percentage, commission, sign FROM transactions WHERE customer_id = ? ORDER BY id DESC",
         int64_t{7}, "transactions", "transactions_customer_sums", false, true},
    };
    for (const Case& c : cases) {
        bool found = false;
        for (const auto& step : db.rows(std::string("EXPLAIN ") + c.statement, {c.param})) {
            // id, select_type, table, type, possible_keys, key, key_len, ref, rows, Extra
            if (step.at(2) != c.table) continue;
            found = true;
            EXPECT_EQ(step.at(5), c.index) << c.statement;
            EXPECT_EQ(indexAlone(step.at(9)), c.covering) << c.statement << ": " << step.at(9);
            if (c.ordered) {
                EXPECT_EQ(step.at(9).find("filesort"), std::string::npos) << c.statement << ": " << step.at(9);
            }
        }
        EXPECT_TRUE(found) << c.table << " in the plan of " << c.statement;
    }
}

}  // namespace
