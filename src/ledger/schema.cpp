// Bringing an older database up to date: the columns added after the first release, then the indexes.
#include "ledger/app.h"

namespace tarnovel::ledger {

bool App::columnExists(const std::string& table, const std::string& column) {
    auto pool = db_.load();
    if (!pool) return false;
    int64_t count = 0;
    const db::Value params[] = {table, column};
    // A check that fails counts as a missing column: the count stays 0 and the addition is tried.
    (void)pool->queryRow(
        "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ? AND column_name = ?",
        params, [&](const db::Row& r) { r.scan(count); });
    return count > 0;
}

void App::migrateSchema() {
    auto pool = db_.load();
    if (!pool) return;
    struct Step {
        const char* table;
        const char* column;
        const char* statement;
    };
    static constexpr Step steps[] = {
        {"transactions", "sign", "ALTER TABLE transactions ADD COLUMN sign TINYINT NOT NULL DEFAULT 1"},
        {"customers", "employee", "ALTER TABLE customers ADD COLUMN employee VARCHAR(64) NOT NULL DEFAULT 'vardo'"},
        {"payments", "employee", "ALTER TABLE payments ADD COLUMN employee VARCHAR(64) NOT NULL DEFAULT 'vardo'"},
    };
    // Each step stands alone: one that fails (the column was there after all, the server is away)
    // leaves the next to run, and the operations that need a missing column report it themselves.
    for (const Step& s : steps)
        if (!columnExists(s.table, s.column)) (void)pool->exec(s.statement, {});
    addMissingIndexes();
}

}  // namespace tarnovel::ledger
