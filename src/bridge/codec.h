// Decoding of method arguments from JSON, and encoding of answers as JSON.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "ledger/records.h"

namespace tarnovel::bridge::codec {

using nlohmann::json;

// Argument decoding: a value of the wrong JSON kind is an error; null gives "", 0 or an empty object.
Result<std::string> text(const json& v);
Result<int64_t> integer(const json& v);
Result<ledger::Object> object(const json& v);

json encode(const ledger::Customer& c);
json encode(const ledger::Transaction& t);
json encode(const ledger::Payment& p);
json encode(const ledger::Stats& s);
json encode(const ledger::CustomerDeposit& d);
json encode(const ledger::EmployeeAnswer& a);
json encode(const ledger::IdAnswer& a);
json encode(const ledger::AddCustomerAnswer& a);
json encode(const ledger::SuccessAnswer& a);
json encode(const ledger::AddPaymentAnswer& a);

template <class T>
json encode(const std::vector<T>& list) {
    json out = json::array();  // [] when empty, never null
    for (const T& item : list) out.push_back(encode(item));
    return out;
}

}  // namespace tarnovel::bridge::codec
