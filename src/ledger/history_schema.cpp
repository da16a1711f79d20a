// The history table and the triggers that fill it, made at start from the built-in db/schema.sql, and
// a trigger whose text changed there brought up to date.
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "ledger/app.h"
#include "ledger/schema_text.h"

namespace tarnovel::ledger {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// One of the schema's triggers: its name, its body (what the server keeps as its action statement),
// and the statements that make it anew or in place of an older one.
struct Trigger {
    std::string name, body, create, replace;
};

std::optional<Trigger> triggerOf(const std::string& statement) {
    static constexpr std::string_view kCreate = "CREATE TRIGGER IF NOT EXISTS ", kRow = " FOR EACH ROW";
    if (!startsWith(statement, kCreate)) return std::nullopt;
    const size_t nameEnd = statement.find(' ', kCreate.size()), row = statement.find(kRow);
    if (nameEnd == std::string::npos || row == std::string::npos) return std::nullopt;
    Trigger t;
    t.name = statement.substr(kCreate.size(), nameEnd - kCreate.size());
    t.body = statement.substr(row + kRow.size());
    t.create = statement;
    t.replace = "CREATE OR REPLACE TRIGGER " + statement.substr(kCreate.size());
    return t;
}

// Equal but for the white space around and between words: the body as the server keeps it may have
// lost the line break before it.
bool sameText(std::string_view a, std::string_view b) {
    const auto words = [](std::string_view s) {
        std::string out;
        for (size_t i = 0; i < s.size();) {
            if (std::isspace(static_cast<unsigned char>(s[i]))) {
                while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
                if (!out.empty() && i < s.size()) out += ' ';
            } else out += s[i++];
        }
        return out;
    };
    return words(a) == words(b);
}

}  // namespace

void App::createHistory() {
    auto pool = db_.load();
    if (!pool) return;
    // The history's triggers the server has, by name, with their bodies. Triggers made by an
    // administrator count too, when this user may see them.
    const auto present = [&]() -> Result<std::map<std::string, std::string>> {
        std::map<std::string, std::string> bodies;
        auto r = pool->query(
            "SELECT trigger_name, action_statement FROM information_schema.triggers "
            "WHERE trigger_schema = DATABASE() AND trigger_name LIKE 'history\\_%'",
            {}, [&](const db::Row& row) {
                std::string name, body;
                row.scan(name, body);
                bodies[name] = std::move(body);
            });
        if (!r) return r.error();
        return bodies;
    };
    std::vector<std::string> table;
    std::vector<Trigger> triggers;
    for (std::string& s : schemaStatements(kSchemaText)) {
        if (auto t = triggerOf(s)) triggers.push_back(std::move(*t));
        else if (startsWith(s, "CREATE TABLE IF NOT EXISTS history")) table.push_back(std::move(s));
    }
    auto had = present();
    std::string why;
    // A server that does not answer is asked nothing more: the start-up has waited long enough.
    if (!had) why = had.error().message;
    else {
        // The table first: triggers without it would make every write fail. Each trigger stands alone;
        // the first refusal is the reason given (a missing privilege, binary-log rules). A trigger of an
        // older schema is replaced in one statement, so no write goes unrecorded meanwhile; where the
        // server refuses that, the older one goes on recording.
        for (const std::string& s : table)
            if (auto r = pool->exec(s, {}); !r) why = r.error().message;
        // A table of an older schema requires the workspace that a transaction's triggers now leave for
        // later: the column is made nullable first (a rebuild, once, that lets writes go on meanwhile).
        // Where that is refused no trigger is touched, since the newer ones would make every write of a
        // transaction fail, and the history is off with the reason.
        bool tableCurrent = true;
        std::string nullable;
        (void)pool->queryRow(
            "SELECT is_nullable FROM information_schema.columns "
            "WHERE table_schema = DATABASE() AND table_name = 'history' AND column_name = 'employee'",
            {}, [&](const db::Row& row) { row.scan(nullable); });
        if (nullable == "NO")
            if (auto r = pool->exec("ALTER TABLE history MODIFY employee VARCHAR(64) NULL", {}); !r) {
                why = r.error().message;
                tableCurrent = false;
            }
        if (tableCurrent)
            for (const Trigger& t : triggers) {
                const auto found = had->find(t.name);
                if (found != had->end() && sameText(found->second, t.body)) continue;
                auto r = pool->exec(found == had->end() ? t.create : t.replace, {});
                if (!r && why.empty() && found == had->end()) why = r.error().message;
            }
        auto now = present();
        const bool complete = tableCurrent && now && std::all_of(triggers.begin(), triggers.end(), [&](const Trigger& t) { return now->count(t.name); });
        if (complete) why.clear();
        else if (why.empty()) why = now ? "the history triggers are missing" : now.error().message;
    }
    historyOff_.store(std::make_shared<const std::string>(why));
}

std::string App::historyOff() const {
    auto off = historyOff_.load();
    return off ? *off : std::string("the database is not open");
}

}  // namespace tarnovel::ledger
