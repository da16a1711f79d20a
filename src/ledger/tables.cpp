#include "ledger/tables.h"

#include "ledger/schema_text.h"

namespace tarnovel::ledger {

const std::vector<std::string>& schemaStatements() {
    static const std::vector<std::string> statements = schemaStatements(kSchemaText);
    return statements;
}

Result<Tables> tablesIn(db::Session& session) {
    int64_t count = 0;
    auto r = session.queryRow(
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
        "AND table_name IN ('customers', 'transactions', 'payments')",
        {}, [&](const db::Row& row) { row.scan(count); });
    if (!r) return r.error();
    return count == 0 ? Tables::None : count >= 3 ? Tables::All : Tables::Some;
}

Status createTables(db::Session& session) {
    // The history's triggers are left to the start-up step, which tells a server's refusal of them
    // without failing the tables.
    for (const std::string& statement : schemaStatements())
        if (statement.rfind("CREATE TRIGGER", 0) != 0)
            if (auto r = session.exec(statement, {}); !r) return r.error();
    return success();
}

}  // namespace tarnovel::ledger
