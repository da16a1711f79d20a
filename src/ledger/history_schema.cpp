// The history table and the triggers that fill it, created at start from the built-in db/schema.sql.
#include "ledger/app.h"
#include "ledger/schema_text.h"

namespace tarnovel::ledger {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

void App::createHistory() {
    auto pool = db_.load();
    if (!pool) return;
    const auto triggersPresent = [&]() -> Result<int64_t> {
        int64_t n = 0;
        // Triggers made by an administrator count too, when this user may see them.
        auto r = pool->queryRow(
            "SELECT COUNT(*) FROM information_schema.triggers WHERE trigger_schema = DATABASE() AND trigger_name LIKE 'history\\_%'",
            {}, [&](const db::Row& row) { row.scan(n); });
        if (!r) return r.error();
        return n;
    };
    std::vector<std::string> table, triggers;
    for (std::string& s : schemaStatements(kSchemaText)) {
        if (startsWith(s, "CREATE TRIGGER")) triggers.push_back(std::move(s));
        else if (startsWith(s, "CREATE TABLE IF NOT EXISTS history")) table.push_back(std::move(s));
    }
    auto present = triggersPresent();
    std::string why;
    // A server that does not answer is asked nothing more: the start-up has waited long enough.
    if (!present) why = present.error().message;
    else {
        // The table first: triggers without it would make every write fail. Each trigger stands alone;
        // the first refusal is the reason given (a missing privilege, binary-log rules).
        for (const std::string& s : table)
            if (auto r = pool->exec(s, {}); !r) why = r.error().message;
        if (why.empty() && *present < int64_t(triggers.size()))
            for (const std::string& s : triggers)
                if (auto r = pool->exec(s, {}); !r && why.empty()) why = r.error().message;
        present = triggersPresent();
        if (present && *present >= int64_t(triggers.size())) why.clear();
        else if (why.empty()) why = present ? "the history triggers are missing" : present.error().message;
    }
    historyOff_.store(std::make_shared<const std::string>(why));
}

std::string App::historyOff() const {
    auto off = historyOff_.load();
    return off ? *off : std::string("the database is not open");
}

}  // namespace tarnovel::ledger
