// The indexes of db/schema.sql, and adding those an older database lacks at start.
#include "ledger/indexes.h"
#include "ledger/schema_text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "ledger/app.h"
#include "platform/log.h"

namespace tarnovel::ledger {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The text without its comments (-- and # to the line's end, /* */), quoted strings kept whole.
std::string withoutComments(std::string_view sql) {
    std::string out;
    for (size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            size_t end = sql.find(c, i + 1);
            end = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '#' || (sql.substr(i, 2) == "--" && (i + 2 == sql.size() || std::isspace(static_cast<unsigned char>(sql[i + 2]))))) {
            i = std::min(sql.find('\n', i), sql.size());
        } else if (sql.substr(i, 2) == "/*") {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
            out.push_back(' ');
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// Reads the text between the bracket at `open` and its partner, split at the commas outside brackets
// and trimmed; `end` is set past the closing bracket (npos when there is none).
std::vector<std::string> bracketItems(const std::string& s, size_t open, size_t& end) {
    std::vector<std::string> items;
    std::string item;
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '`') {  // a quoted text or name, brackets and commas in it included
            const size_t close = std::min(s.find(c, i + 1), s.size() - 1);
            item.append(s, i, close - i + 1);
            i = close;
            continue;
        }
        if (c == '(' && depth++ == 0) continue;
        if (c == ')' && --depth == 0) {
            items.push_back(item);
            end = i + 1;
            for (std::string& t : items) {
                t.erase(0, t.find_first_not_of(" \t\r\n"));
                t.erase(t.find_last_not_of(" \t\r\n") + 1);
            }
            return items;
        }
        if (c == ',' && depth == 1) {
            items.push_back(std::exchange(item, {}));
            continue;
        }
        item.push_back(c);
    }
    end = std::string::npos;
    return {};
}

// The next word of `s` from `pos` (letters, digits, _ and $, or a `quoted` name, unquoted), moving pos past it.
std::string word(const std::string& s, size_t& pos) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos < s.size() && s[pos] == '`') {
        const size_t end = s.find('`', pos + 1);
        if (end == std::string::npos) return {};
        std::string w = s.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        return w;
    }
    const size_t start = pos;
    while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_' || s[pos] == '$')) ++pos;
    return s.substr(start, pos - start);
}

// An index declaration inside CREATE TABLE: [UNIQUE] KEY|INDEX name (columns); false for anything else.
bool readIndex(const std::string& item, DeclaredIndex& out) {
    size_t pos = 0;
    std::string kind = lower(word(item, pos));
    out.unique = kind == "unique";
    if (out.unique) {
        const size_t before = pos;
        const std::string next = lower(word(item, pos));
        if (next != "key" && next != "index") pos = before;
    } else if (kind != "key" && kind != "index") {
        return false;
    }
    out.name = word(item, pos);
    const size_t open = item.find('(', pos);
    if (out.name.empty() || open == std::string::npos || item.find_first_not_of(" \t\r\n", pos) != open) return false;
    size_t end = 0;
    out.columns = bracketItems(item, open, end);
    return end != std::string::npos && !out.columns.empty();
}

// The column a key part names ("name(100)" and "`name` DESC" name "name"), in lower case.
std::string columnOf(const std::string& part) {
    size_t pos = 0;
    return lower(word(part, pos));
}

std::string columnList(const DeclaredIndex& index) {
    std::string out;
    for (const std::string& part : index.columns) out += (out.empty() ? "" : ",") + columnOf(part);
    return out;
}

// The server's numbers for an ALGORITHM or LOCK it cannot honour for this change.
constexpr int kAlterNotSupported = 1845, kAlterNotSupportedReason = 1846;
// The index name is taken: the same index was added meanwhile (another start of the program).
constexpr int kDuplicateKeyName = 1061;

}  // namespace

std::string DeclaredIndex::addStatement(bool online) const {
    std::string sql = "ALTER TABLE " + table + " ADD " + (unique ? "UNIQUE " : "") + "INDEX " + name + " (";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
    sql += ")";
    if (online) sql += ", ALGORITHM=INPLACE, LOCK=NONE";
    return sql;
}

std::vector<DeclaredIndex> declaredIndexes(std::string_view schema) {
    const std::string sql = withoutComments(schema);
    const std::string folded = lower(sql);
    std::vector<DeclaredIndex> out;
    for (size_t at = folded.find("create table"); at != std::string::npos; at = folded.find("create table", at)) {
        size_t pos = at + 12;
        std::string table = word(sql, pos);
        if (lower(table) == "if") {
            word(sql, pos);  // not
            word(sql, pos);  // exists
            table = word(sql, pos);
        }
        const size_t open = sql.find('(', pos);
        if (table.empty() || open == std::string::npos) break;
        size_t end = 0;
        for (const std::string& item : bracketItems(sql, open, end)) {
            DeclaredIndex index;
            if (!readIndex(item, index)) continue;
            index.table = table;
            out.push_back(std::move(index));
        }
        if (end == std::string::npos) break;
        at = end;
    }
    return out;
}

void App::addMissingIndexes() {
    auto pool = db_.load();
    if (!pool) return;
    // Each table of the database with the column lists of its indexes ("customer_id,id,sign").
    std::map<std::string, std::vector<std::string>> present;
    const auto looked = pool->query(
        "SELECT t.table_name, COALESCE(GROUP_CONCAT(s.column_name ORDER BY s.seq_in_index SEPARATOR ','), '') "
        "FROM information_schema.tables t LEFT JOIN information_schema.statistics s "
        "ON s.table_schema = t.table_schema AND s.table_name = t.table_name "
        "WHERE t.table_schema = DATABASE() GROUP BY t.table_name, s.index_name",
        {}, [&](const db::Row& r) {
            std::string table, columns;
            r.scan(table, columns);
            present[lower(table)].push_back(lower(columns));
        });
    // Without the check nothing is added: the server is away, and the next start looks again.
    if (!looked) return;

    std::vector<std::string> refused;
    std::string why;
    for (const DeclaredIndex& index : declaredIndexes(kSchemaText)) {
        // A missing table is the operations' to report; an index with the same columns serves, whatever its name.
        auto table = present.find(lower(index.table));
        const std::string columns = columnList(index);
        if (table == present.end() || std::count(table->second.begin(), table->second.end(), columns)) continue;
        auto added = pool->exec(index.addStatement(true), {});
        if (!added && (added.error().code == kAlterNotSupported || added.error().code == kAlterNotSupportedReason))
            added = pool->exec(index.addStatement(false), {});
        if (added || added.error().code == kDuplicateKeyName) {
            table->second.push_back(columns);
            continue;
        }
        refused.push_back(index.name);
        if (why.empty()) why = added.error().message;
    }
    if (refused.empty()) return;
    std::string names;
    for (const std::string& n : refused) names += (names.empty() ? "" : ", ") + n;
    platform::logLine(program_ + ": the database did not add the " + (refused.size() > 1 ? "indexes " : "index ") + names +
                      " (" + why + "); the ledger works without " + (refused.size() > 1 ? "them" : "it") +
                      ", more slowly as it grows");
}

}  // namespace tarnovel::ledger
