#include "bridge/codec.h"

#include <limits>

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

json encode(const ledger::Customer& c) { return {{"id", c.id}, {"name", c.name}}; }

json encode(const ledger::Transaction& t) {
    return {{"id", t.id},           {"customer_id", t.customerId}, {"date", t.date},  {"deposit", t.deposit},
            {"percentage", t.percentage}, {"commission", t.commission}, {"sign", t.sign}};
}

json encode(const ledger::Payment& p) {
    return {{"id", p.id}, {"date", p.date}, {"amount", p.amount}, {"description", p.description}, {"type", p.type}};
}

json encode(const ledger::Stats& s) {
    return {{"totalDeposits", s.totalDeposits}, {"totalCommission", s.totalCommission}, {"totalPaid", s.totalPaid},
            {"totalMisc", s.totalMisc},         {"remaining", s.remaining}};
}

json encode(const ledger::CustomerDeposit& d) {
    return {{"customer_id", d.customerId},
            {"customer_name", d.customerName},
            {"total_deposit", d.totalDeposit},
            {"positive_deposit", d.positiveDeposit},
            {"negative_deposit", d.negativeDeposit}};
}

json encode(const ledger::EmployeeAnswer& a) { return {{"employee", a.employee}}; }
json encode(const ledger::IdAnswer& a) { return {{"id", a.id}}; }

json encode(const ledger::AddCustomerAnswer& a) {
    json out = {{"id", a.id}};
    if (a.name) out["name"] = *a.name;
    return out;
}

json encode(const ledger::SuccessAnswer&) { return {{"success", true}}; }

json encode(const ledger::AddPaymentAnswer& a) {
    if (auto id = std::get_if<int64_t>(&a.idOrError)) return {{"id", *id}};
    return {{"error", std::get<std::string>(a.idOrError)}};
}

}  // namespace tarnovel::bridge::codec
