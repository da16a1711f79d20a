#include "bridge/codec.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tarnovel::bridge::codec {
namespace {

// The wording for error messages. Numbers with a fraction or exponent get a name of their own,
// because integer() refuses even 5.0 and a plain "a number" would not explain why.
const char* kindOf(const json& v) {
    switch (v.type()) {
        case json::value_t::string: return "a string";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        case json::value_t::number_float: return "a number with a fraction or exponent";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "a number";
        default: return "null";
    }
}

Error expected(const char* what, const json& v) { return Error{std::string("expected ") + what + ", got " + kindOf(v)}; }

// Never fails: deciding whether a value suits its field is left to whoever reads the object. All
// numbers become doubles, so integers beyond 2^53 are rounded: 9007199254740993 becomes
// 9007199254740992. An array or object leaves only the Nested marker, without its contents, and
// null becomes the empty alternative.
ledger::Field field(const json& v) {
    switch (v.type()) {
        case json::value_t::number_integer: return double(v.get<int64_t>());
        case json::value_t::number_unsigned: return double(v.get<uint64_t>());
        case json::value_t::number_float: return v.get<double>();
        case json::value_t::string: return v.get<std::string>();
        case json::value_t::boolean: return v.get<bool>();
        case json::value_t::array:
        case json::value_t::object: return ledger::Nested{};
        default: return std::monostate{};
    }
}

}  // namespace

// Null counts as the empty string, so a caller cannot tell the two apart; numbers and booleans are
// refused, not converted.
Result<std::string> text(const json& v) {
    if (v.is_null()) return std::string();
    if (v.is_string()) return v.get<std::string>();
    return expected("a string", v);
}

Result<int64_t> integer(const json& v) {
    if (v.is_null()) return int64_t(0);
    // The library stores a parsed integer without a minus sign as unsigned, and is_number_integer
    // is true for both sorts. The unsigned ones need the range check below: 9223372036854775807
    // passes, one more is an error.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(u);
        return Error{"expected an integer within 64 bits"};
    }
    // An integer too large even for 64 unsigned bits is parsed as a floating-point number and ends
    // up here too, which is why the message mentions the range.
    if (v.is_number_float()) return Error{"expected an integer written without fraction or exponent, within 64 bits"};
    return expected("an integer", v);
}

// Null gives an empty object. Keys are taken as they come, unknown ones included, and no value is
// refused here.
Result<ledger::Object> object(const json& v) {
    ledger::Object o;
    if (v.is_null()) return o;
    if (!v.is_object()) return expected("an object", v);
    for (auto it = v.begin(); it != v.end(); ++it) o.emplace(it.key(), field(it.value()));
    return o;
}

Result<ledger::HistoryFilter> historyFilter(const json& v) {
    ledger::HistoryFilter f;
    if (v.is_null()) return f;
    if (!v.is_object()) return expected("an object", v);
    for (auto [k, field] : {std::pair{"customer_id", &f.customerId}, {"before_id", &f.beforeId}}) {
        if (!v.contains(k) || v[k].is_null()) continue;
        auto n = integer(v[k]);
        if (!n) return Error{std::string("\"") + k + "\": " + n.error().message};
        *field = *n;
    }
    if (v.contains("limit") && !v["limit"].is_null()) {
        auto n = integer(v["limit"]);
        if (!n) return Error{"\"limit\": " + n.error().message};
        if (*n < 1) return Error{"\"limit\": expected 1 to 200"};
        f.limit = std::min<int64_t>(*n, 200);
    }
    return f;
}

namespace {

// Looks up `k` and checks it with the given predicate before reading it as T, so the two must
// agree or get() would throw. Null counts as present but of the wrong type: "title": null gives
// `"title": expected a string, got null`. The value is returned as a copy.
template <class T>
Result<T> required(const json& o, const char* k, bool (json::*is)() const noexcept, const char* what) {
    const auto it = o.find(k);
    if (it == o.end()) return Error{std::string("missing \"") + k + "\""};
    if (!((*it).*is)()) return Error{std::string("\"") + k + "\": expected " + what + ", got " + kindOf(*it)};
    return it->template get<T>();
}

// The names must match exactly, case included; there is no default kind to fall back on.
Result<exporting::Kind> columnKind(const std::string& k) {
    if (k == "text") return exporting::Kind::Text;
    if (k == "count") return exporting::Kind::Count;
    if (k == "money") return exporting::Kind::Money;
    if (k == "percent") return exporting::Kind::Percent;
    return Error{"unknown column kind \"" + k + "\""};
}

}  // namespace

// Checks and copies in one pass and stops at the first problem, so a caller gets either a complete
// request or one error. Null is not accepted for a missing member here, unlike in text() and
// integer(). Members it does not know are ignored.
Result<exporting::Request> exportRequest(const json& v) {
    if (!v.is_object()) return expected("an object", v);
    exporting::Request r;
    auto format = required<std::string>(v, "format", &json::is_string, "a string");
    if (!format) return format.error();
    if (*format == "xlsx") r.format = exporting::Format::Xlsx;
    else if (*format == "csv") r.format = exporting::Format::Csv;
    else return Error{"\"format\": expected \"xlsx\" or \"csv\""};
    auto title = required<std::string>(v, "title", &json::is_string, "a string");
    if (!title) return title.error();
    auto file = required<std::string>(v, "file", &json::is_string, "a string");
    if (!file) return file.error();
    r.table.title = std::move(*title);
    r.table.fileStem = std::move(*file);

    auto header = required<json>(v, "header", &json::is_array, "an array");
    if (!header) return header.error();
    // The limits on header lines, columns and rows are each checked before the entries are copied
    // into the table.
    if (header->size() > exporting::kMaxHeaderLines) return Error{"\"header\": too many lines"};
    for (const json& line : *header) {
        if (!line.is_array() || line.size() != 2 || !line[0].is_string() || !line[1].is_string())
            return Error{"\"header\": each line is [label, value], two strings"};
        r.table.header.emplace_back(line[0].get<std::string>(), line[1].get<std::string>());
    }

    auto columns = required<json>(v, "columns", &json::is_array, "an array");
    if (!columns) return columns.error();
    if (columns->size() > exporting::kMaxColumns) return Error{"\"columns\": too many"};
    for (const json& c : *columns) {
        if (!c.is_object()) return Error{"\"columns\": each column is an object"};
        auto ctitle = required<std::string>(c, "title", &json::is_string, "a string");
        // The prefix tells a column's member from the list's own, since both have a "title":
        // `column: missing "title"` against `missing "title"`.
        if (!ctitle) return Error{"column: " + ctitle.error().message};
        auto kind = required<std::string>(c, "kind", &json::is_string, "a string");
        if (!kind) return Error{"column: " + kind.error().message};
        auto k = columnKind(*kind);
        if (!k) return k.error();
        auto total = required<bool>(c, "total", &json::is_boolean, "a boolean");
        if (!total) return Error{"column: " + total.error().message};
        r.table.columns.push_back({std::move(*ctitle), *k, *total});
    }

    // Found by hand and read in place: required<json>() would copy the whole array first, and this
    // is the part of the request that can be large.
    const auto rows = v.find("rows");
    if (rows == v.end()) return Error{"missing \"rows\""};
    if (!rows->is_array()) return Error{std::string("\"rows\": expected an array, got ") + kindOf(*rows)};
    if (rows->size() > exporting::kMaxRows) return Error{"\"rows\": more than " + std::to_string(exporting::kMaxRows)};
    // The row count has passed its limit by now, so the request cannot ask for an unbounded
    // reservation.
    r.table.rows.reserve(rows->size());
    for (const json& row : *rows) {
        if (!row.is_array()) return Error{"\"rows\": each row is an array"};
        if (row.size() > exporting::kMaxColumns) return Error{"\"rows\": a row wider than the columns"};
        auto& cells = r.table.rows.emplace_back();
        cells.reserve(row.size());
        for (const json& cell : row) {
            // Numbers of every sort become doubles and null an empty cell; booleans, arrays and
            // objects are refused.
            if (cell.is_string()) cells.emplace_back(cell.get<std::string>());
            else if (cell.is_number()) cells.emplace_back(cell.get<double>());
            else if (cell.is_null()) cells.emplace_back();
            else return Error{std::string("\"rows\": a cell is a string, a number or null, not ") + kindOf(cell)};
        }
    }
    return r;
}

namespace {

// An optional key of the settings form: absent and null give `fallback`.
template <class T>
Result<T> optionalKey(const json& o, const char* k, bool (json::*is)() const noexcept, const char* what, T fallback) {
    const auto it = o.find(k);
    if (it == o.end() || it->is_null()) return fallback;
    if (!((*it).*is)()) return Error{std::string("\"") + k + "\": expected " + what + ", got " + kindOf(*it)};
    return it->template get<T>();
}

}  // namespace

Result<ledger::DatabaseForm> databaseForm(const json& v) {
    if (!v.is_object()) return expected("an object", v);
    ledger::DatabaseForm f;
    config::Database& d = f.database;
    for (auto [field, k] : {std::pair{&d.host, "host"}, {&d.socket, "socket"}, {&d.user, "user"}, {&d.name, "name"},
                            {&d.tlsCa, "tls_ca"}}) {
        auto t = optionalKey<std::string>(v, k, &json::is_string, "a string", "");
        if (!t) return t.error();
        *field = std::move(*t);
    }
    auto port = optionalKey<int64_t>(v, "port", &json::is_number_integer, "an integer", 0);
    if (!port) return port.error();
    if (*port < 0 || *port > 65535) return Error{"\"port\": expected 1 to 65535"};
    d.port = unsigned(*port);
    auto tls = optionalKey<std::string>(v, "tls", &json::is_string, "a string", "preferred");
    if (!tls) return tls.error();
    auto mode = config::tlsFromName(*tls);
    if (!mode) return Error{"\"tls\": expected \"off\", \"preferred\", \"required\" or \"verify\""};
    d.tls = *mode;
    const auto password = v.find("password");
    f.keepSavedPassword = password == v.end() || password->is_null();
    if (!f.keepSavedPassword) {
        if (!password->is_string()) return Error{std::string("\"password\": expected a string, got ") + kindOf(*password)};
        d.password = password->get<std::string>();
    }
    auto create = optionalKey<bool>(v, "create_tables", &json::is_boolean, "a boolean", false);
    if (!create) return create.error();
    f.createTables = *create;
    return f;
}

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t validSequence(std::string_view s) {
    // Goes through unsigned char, because a plain char may be negative for bytes from 0x80 up and
    // the comparisons below would fail. `s` must not be empty, as its first byte is read
    // unchecked.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // Tests the length as well, so a sequence cut off by the end of the text counts as invalid and
    // is not read past.
    const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    // Starts at 0xC2, because 0xC0 and 0xC1 could only begin overlong forms of ASCII. A lone
    // continuation byte, 0x80 to 0xBF, matches no branch and gives 0 at the end.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // For example, E0 9F BF would spell U+07FF, which fits in two bytes, and ED A0 80 would
        // spell the surrogate U+D800.
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) return 0;  // overlong, surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) return 0;  // overlong, beyond U+10FFFF
        return 4;
    }
    return 0;
}

// Writes a string value that is valid UTF-8 whatever bytes come in. The first loop only checks, so
// valid text goes to the writer without a copy, and a corrected copy is made only from the first
// bad byte on. The writer itself adds the quotes and escapes.
void text(Writer& w, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t n = validSequence(s.substr(i));
        if (!n) break;
        i += n;
    }
    if (i == s.size()) {
        w.String(s.data(), rapidjson::SizeType(s.size()));
        return;
    }
    std::string fixed(s.substr(0, i));  // the rest with U+FFFD for each byte that starts no valid sequence
    // Moves on by one byte after a bad one, so good text behind it survives: the bytes 61 FF 62
    // become "a", U+FFFD, "b". A cut-off pair E2 82 gives two replacement characters.
    while (i < s.size()) {
        size_t n = validSequence(s.substr(i));
        if (n) fixed.append(s.substr(i, n)), i += n;
        else fixed.append("\xEF\xBF\xBD"), ++i;
    }
    w.String(fixed.data(), rapidjson::SizeType(fixed.size()));
}

// A key is one of our own plain names: written as it stands, quotes and all, with no escaping pass.
template <size_t N>
void key(Writer& w, const char (&k)[N]) {
    // N counts the literal's closing zero: for "id" it is 3, so two letters are copied between the
    // quotes and 4 bytes are written. The name must hold nothing that JSON would escape.
    char quoted[N + 1];
    quoted[0] = '"';
    std::memcpy(quoted + 1, k, N - 1);
    quoted[N] = '"';
    w.RawValue(quoted, N + 1, rapidjson::kStringType);
}

// In this and the following overloads each key() must be followed by exactly one value, because
// the writer places colons and commas by counting what it is given. The key names are the answer's
// format, so renaming one changes what the receiver sees.
void write(Writer& w, const ledger::Customer& c) {
    w.StartObject();
    key(w, "id"), w.Int64(c.id);
    key(w, "name"), text(w, c.name);
    w.EndObject();
}

void write(Writer& w, const ledger::Transaction& t) {
    w.StartObject();
    key(w, "id"), w.Int64(t.id);
    key(w, "customer_id"), w.Int64(t.customerId);
    key(w, "date"), text(w, t.date);
    // The writer keeps doubles recognisable: a deposit of 1000 is written as 1000.0.
    key(w, "deposit"), w.Double(t.deposit);
    key(w, "percentage"), w.Double(t.percentage);
    key(w, "commission"), w.Double(t.commission);
    key(w, "sign"), w.Int64(t.sign);
    w.EndObject();
}

void write(Writer& w, const ledger::Payment& p) {
    w.StartObject();
    key(w, "id"), w.Int64(p.id);
    key(w, "date"), text(w, p.date);
    key(w, "amount"), w.Double(p.amount);
    key(w, "description"), text(w, p.description);
    key(w, "type"), text(w, p.type);
    w.EndObject();
}

// The keys are in camel case here, unlike customer_id and its like in the list rows.
void write(Writer& w, const ledger::Stats& s) {
    w.StartObject();
    key(w, "totalDeposits"), w.Double(s.totalDeposits);
    key(w, "totalCommission"), w.Double(s.totalCommission);
    key(w, "totalPaid"), w.Double(s.totalPaid);
    key(w, "totalMisc"), w.Double(s.totalMisc);
    key(w, "remaining"), w.Double(s.remaining);
    w.EndObject();
}

void write(Writer& w, const ledger::CustomerDeposit& d) {
    w.StartObject();
    key(w, "customer_id"), w.Int64(d.customerId);
    key(w, "customer_name"), text(w, d.customerName);
    key(w, "total_deposit"), w.Double(d.totalDeposit);
    key(w, "positive_deposit"), w.Double(d.positiveDeposit);
    key(w, "negative_deposit"), w.Double(d.negativeDeposit);
    w.EndObject();
}

void write(Writer& w, const ledger::EmployeeAnswer& a) {
    w.StartObject();
    key(w, "employee"), text(w, a.employee);
    w.EndObject();
}

void write(Writer& w, const ledger::IdAnswer& a) {
    w.StartObject();
    key(w, "id"), w.Int64(a.id);
    w.EndObject();
}

void write(Writer& w, const ledger::AddCustomerAnswer& a) {
    w.StartObject();
    key(w, "id"), w.Int64(a.id);
    // Without a name the key is left out altogether, not written as null.
    if (a.name) key(w, "name"), text(w, *a.name);
    w.EndObject();
}

// The answer holds nothing that varies, so the parameter has no name and the text is always
// {"success":true}.
void write(Writer& w, const ledger::SuccessAnswer&) {
    w.StartObject();
    key(w, "success"), w.Bool(true);
    w.EndObject();
}

// Exactly one of the two keys appears, as in {"id":7} or {"error":"..."}. The error travels inside
// an ordinary answer, so the receiver has to look for the key.
void write(Writer& w, const ledger::AddPaymentAnswer& a) {
    w.StartObject();
    if (auto id = std::get_if<int64_t>(&a.idOrError)) key(w, "id"), w.Int64(*id);
    else key(w, "error"), text(w, std::get<std::string>(a.idOrError));
    w.EndObject();
}

// This type only carries a failure: `success` is fixed to false and the reason stands beside it.
void write(Writer& w, const update::StartUpdateAnswer& a) {
    w.StartObject();
    key(w, "success"), w.Bool(false);
    key(w, "error"), text(w, a.error);
    w.EndObject();
}

void write(Writer& w, const update::UpdateInfo& u) {
    w.StartObject();
    key(w, "has_update"), w.Bool(u.hasUpdate);
    key(w, "version"), text(w, u.version);
    key(w, "download_url"), text(w, u.downloadUrl);
    key(w, "force_update"), w.Bool(u.forceUpdate);
    w.EndObject();
}

template <class Record>
void write(Writer& w, const ledger::CheckedUpdate<Record>& a) {
    w.StartObject();
    key(w, "success"), w.Bool(!a.conflict);
    if (a.conflict) {
        key(w, "conflict"), w.Bool(true);
        key(w, "current");
        if (a.current) write(w, *a.current);
        else w.Null();
    }
    w.EndObject();
}

std::string_view tablesName(ledger::Tables t) {
    return t == ledger::Tables::All ? "all" : t == ledger::Tables::Some ? "some" : "none";
}

void write(Writer& w, const ledger::DatabaseSettingsAnswer& a) {
    const config::Database& d = a.database;
    w.StartObject();
    key(w, "host"), text(w, d.host);
    key(w, "port"), w.Uint(d.port);
    key(w, "socket"), text(w, d.socket);
    key(w, "user"), text(w, d.user);
    key(w, "name"), text(w, d.name);
    key(w, "tls"), text(w, config::tlsName(d.tls));
    key(w, "tls_ca"), text(w, d.tlsCa);
    key(w, "has_password"), w.Bool(a.hasPassword);
    key(w, "state"), text(w, a.state);
    key(w, "reason"), text(w, a.reason);
    key(w, "error"), text(w, a.error);
    w.EndObject();
}

void write(Writer& w, const ledger::DatabaseTestAnswer& a) {
    w.StartObject();
    key(w, "ok"), w.Bool(a.ok);
    key(w, "error"), text(w, a.error);
    key(w, "reason"), text(w, a.reason);
    key(w, "tables"), text(w, tablesName(a.tables));
    w.EndObject();
}

void write(Writer& w, const ledger::DatabaseSaveAnswer& a) {
    w.StartObject();
    key(w, "success"), w.Bool(!a.error);
    if (a.error) {
        key(w, "error"), text(w, *a.error);
        key(w, "reason"), text(w, a.reason);
    }
    w.EndObject();
}

// A row kept by the history as JSON text: written as an object, or null when empty or not JSON.
void row(Writer& w, const std::string& json) {
    rapidjson::Document d;
    if (json.empty() || d.Parse(json.data(), json.size()).HasParseError() || !d.IsObject()) {
        w.Null();
        return;
    }
    d.Accept(w);
}

void write(Writer& w, const ledger::HistoryEntry& h) {
    w.StartObject();
    key(w, "id"), w.Int64(h.id);
    key(w, "at"), w.Int64(h.at);
    key(w, "table"), text(w, h.table);
    key(w, "row_id"), w.Int64(h.rowId);
    key(w, "action"), text(w, h.action);
    key(w, "before"), row(w, h.before);
    key(w, "after"), row(w, h.after);
    key(w, "station"), text(w, h.station);
    w.EndObject();
}

void write(Writer& w, const ledger::HistoryPage& p) {
    w.StartObject();
    key(w, "entries"), w.StartArray();
    for (const auto& h : p.entries) write(w, h);
    w.EndArray();
    key(w, "more"), w.Bool(p.more);
    key(w, "off"), text(w, p.off);
    w.EndObject();
}

void write(Writer& w, const ledger::ChangeMark& m) {
    w.StartObject();
    key(w, "mark"), text(w, m.mark);
    w.EndObject();
}

void write(Writer& w, const ledger::UndoAnswer& a) {
    w.StartObject();
    key(w, "success"), w.Bool(a.success);
    if (!a.success) key(w, "error"), text(w, a.error), key(w, "reason"), text(w, a.reason);
    w.EndObject();
}

// Standard base64 with padding: "Man" gives "TWFu", "Ma" gives "TWE=", "M" gives "TQ==", and empty
// input gives an empty string.
std::string base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8, with the
    // division rounding down.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Without the unsigned step, a byte from 0x80 up could be sign-extended and spoil its
    // neighbours' bits.
    const auto at = [&](size_t k) { return uint32_t(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += {digits[n >> 18], digits[n >> 12 & 63], digits[n >> 6 & 63], digits[n & 63]};
    }
    // One or two bytes are left over; the absent ones count as zero bits, and '=' fills the places
    // that carry no data.
    if (const size_t rest = bytes.size() - i) {
        const uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += {digits[n >> 18], digits[n >> 12 & 63], rest == 2 ? digits[n >> 6 & 63] : '=', '='};
    }
    return out;
}

void write(Writer& w, const exporting::File& f) {
    w.StartObject();
    key(w, "name"), text(w, f.name);
    key(w, "type"), text(w, f.type);
    // File contents are arbitrary bytes, which a JSON string cannot hold. The base64 text is plain
    // ASCII, so it goes to the writer without the UTF-8 check in text().
    const std::string data = base64(f.bytes);
    key(w, "data"), w.String(data.data(), rapidjson::SizeType(data.size()));
    w.EndObject();
}

// An empty list gives []. A write() overload for a new item type has to stand above this template:
// these overloads are not in the item's own namespace, so a later one would not be found.
template <class T>
void write(Writer& w, const std::vector<T>& list) {
    w.StartArray();
    for (const T& item : list) write(w, item);
    w.EndArray();
}

// Room for a list's text up front (about a row's worth per item), so a long answer is not copied
// over and over as its buffer grows.
template <class T>
size_t expectedSize(const T&) {
    return 0;
}
// Preferred over the general form for vectors: 100 items reserve 12,800 bytes. It is only an
// estimate, and the buffer still grows when the rows turn out longer.
template <class T>
size_t expectedSize(const std::vector<T>& list) {
    return list.size() * 128;
}

// The common path of every encode(): reserve, write, then copy the text out by its length, since
// the buffer ends with this call.
template <class T>
std::string written(const T& value) {
    rapidjson::StringBuffer buffer;
    buffer.Reserve(expectedSize(value));
    Writer w(buffer);
    write(w, value);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string encode(const ledger::Customer& v) { return written(v); }
std::string encode(const ledger::Transaction& v) { return written(v); }
std::string encode(const ledger::Payment& v) { return written(v); }
std::string encode(const ledger::Stats& v) { return written(v); }
std::string encode(const ledger::CustomerDeposit& v) { return written(v); }
std::string encode(const ledger::EmployeeAnswer& v) { return written(v); }
std::string encode(const ledger::IdAnswer& v) { return written(v); }
std::string encode(const ledger::AddCustomerAnswer& v) { return written(v); }
std::string encode(const ledger::SuccessAnswer& v) { return written(v); }
std::string encode(const ledger::AddPaymentAnswer& v) { return written(v); }
std::string encode(const update::StartUpdateAnswer& v) { return written(v); }
std::string encode(const ledger::HistoryPage& v) { return written(v); }
std::string encode(const ledger::ChangeMark& v) { return written(v); }
std::string encode(const ledger::UndoAnswer& v) { return written(v); }
std::string encode(const ledger::CheckedUpdate<ledger::Transaction>& v) { return written(v); }
std::string encode(const ledger::CheckedUpdate<ledger::Payment>& v) { return written(v); }
std::string encode(const update::UpdateInfo& v) { return written(v); }
std::string encode(const exporting::File& v) { return written(v); }
std::string encode(const ledger::DatabaseSettingsAnswer& v) { return written(v); }
std::string encode(const ledger::DatabaseTestAnswer& v) { return written(v); }
std::string encode(const ledger::DatabaseSaveAnswer& v) { return written(v); }
std::string encode(const std::vector<ledger::Customer>& v) { return written(v); }
std::string encode(const std::vector<ledger::Transaction>& v) { return written(v); }
std::string encode(const std::vector<ledger::Payment>& v) { return written(v); }
std::string encode(const std::vector<ledger::CustomerDeposit>& v) { return written(v); }

}  // namespace tarnovel::bridge::codec
