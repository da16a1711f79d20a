#include "bridge/codec.h"

#include <cstring>
#include <limits>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tarnovel::bridge::codec {
namespace {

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

Result<std::string> text(const json& v) {
    if (v.is_null()) return std::string();
    if (v.is_string()) return v.get<std::string>();
    return expected("a string", v);
}

Result<int64_t> integer(const json& v) {
    if (v.is_null()) return int64_t(0);
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(u);
        return Error{"expected an integer within 64 bits"};
    }
    if (v.is_number_float()) return Error{"expected an integer written without fraction or exponent, within 64 bits"};
    return expected("an integer", v);
}

Result<ledger::Object> object(const json& v) {
    ledger::Object o;
    if (v.is_null()) return o;
    if (!v.is_object()) return expected("an object", v);
    for (auto it = v.begin(); it != v.end(); ++it) o.emplace(it.key(), field(it.value()));
    return o;
}

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t validSequence(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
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
    char quoted[N + 1];
    quoted[0] = '"';
    std::memcpy(quoted + 1, k, N - 1);
    quoted[N] = '"';
    w.RawValue(quoted, N + 1, rapidjson::kStringType);
}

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
    if (a.name) key(w, "name"), text(w, *a.name);
    w.EndObject();
}

void write(Writer& w, const ledger::SuccessAnswer&) {
    w.StartObject();
    key(w, "success"), w.Bool(true);
    w.EndObject();
}

void write(Writer& w, const ledger::AddPaymentAnswer& a) {
    w.StartObject();
    if (auto id = std::get_if<int64_t>(&a.idOrError)) key(w, "id"), w.Int64(*id);
    else key(w, "error"), text(w, std::get<std::string>(a.idOrError));
    w.EndObject();
}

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
template <class T>
size_t expectedSize(const std::vector<T>& list) {
    return list.size() * 128;
}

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
std::string encode(const update::UpdateInfo& v) { return written(v); }
std::string encode(const std::vector<ledger::Customer>& v) { return written(v); }
std::string encode(const std::vector<ledger::Transaction>& v) { return written(v); }
std::string encode(const std::vector<ledger::Payment>& v) { return written(v); }
std::string encode(const std::vector<ledger::CustomerDeposit>& v) { return written(v); }

}  // namespace tarnovel::bridge::codec
