#include "ledger/tables.h"

#include <string_view>

namespace tarnovel::ledger {

extern const char kSchemaSql[];  // db/schema.sql, generated into schema_sql.cpp

const std::vector<std::string>& schemaStatements() {
    // The file's rule: "--" comments on lines of their own, each statement ended by ";" at a line's end.
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> out;
        std::string current;
        std::string_view text = kSchemaSql;
        while (!text.empty()) {
            size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
            size_t first = line.find_first_not_of(" \t");
            if (first == std::string_view::npos || line.substr(first).starts_with("--")) continue;
            current.append(line).push_back('\n');
            if (line.back() == ';') {
                current.resize(current.size() - 2);  // the ";" and the line break
                out.push_back(std::move(current));
                current.clear();
            }
        }
        return out;
    }();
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
    for (const std::string& statement : schemaStatements())
        if (auto r = session.exec(statement, {}); !r) return r.error();
    return success();
}

}  // namespace tarnovel::ledger
