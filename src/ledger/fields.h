// Reading the keys of an object argument by the ledger's decoding rules.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/value.h"
#include "ledger/records.h"

namespace tarnovel::ledger::fields {

inline const Field* find(const Object& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

inline std::optional<double> number(const Object& o, std::string_view key) {
    const Field* f = find(o, key);
    if (const double* d = f ? std::get_if<double>(f) : nullptr) return *d;
    return std::nullopt;
}

inline std::optional<std::string> text(const Object& o, std::string_view key) {
    const Field* f = find(o, key);
    if (const std::string* s = f ? std::get_if<std::string>(f) : nullptr) return *s;
    return std::nullopt;
}

// A number truncated toward zero; anything else, or a number beyond 64 bits, gives 0.
inline int64_t truncatedInteger(const Object& o, std::string_view key) {
    auto d = number(o, key);
    if (!d || !std::isfinite(*d) || *d >= 9223372036854775808.0 || *d < -9223372036854775808.0) return 0;
    return int64_t(std::trunc(*d));
}

// The sign rule: only a number strictly below zero is a decrease.
inline int64_t sign(const Object& o) {
    auto d = number(o, "sign");
    return d && *d < 0 ? -1 : 1;
}

// A payment type: a non-empty string as received, otherwise "main".
inline std::string paymentType(const Object& o) {
    auto t = text(o, "type");
    return t && !t->empty() ? *t : std::string("main");
}

// Keys that an update must carry, typed, since a wrong value would be written into the row.
inline Result<db::Value> requiredNumber(const Object& o, std::string_view key) {
    if (auto d = number(o, key)) return db::Value(*d);
    return Error{"\"" + std::string(key) + "\" must be a number", kBadInput};
}

inline Result<db::Value> requiredText(const Object& o, std::string_view key) {
    if (auto s = text(o, key)) return db::Value(*s);
    return Error{"\"" + std::string(key) + "\" must be a string", kBadInput};
}

// A row id: bound as an integer when it is one; a fractional id is bound as it is and matches no row.
inline Result<db::Value> requiredId(const Object& o) {
    auto d = number(o, "id");
    if (!d) return Error{"\"id\" must be a number", kBadInput};
    if (std::trunc(*d) == *d && std::fabs(*d) < 9223372036854775808.0) return db::Value(int64_t(*d));
    return db::Value(*d);
}

// The values an update's caller last saw of a row ("seen_" + each key), bound as they came; empty when
// the caller did not send them (no check asked), an error when some are there and some are not.
inline Result<std::vector<db::Value>> seen(const Object& o, std::initializer_list<std::string_view> keys) {
    std::vector<db::Value> out;
    for (std::string_view k : keys) {
        const Field* f = find(o, "seen_" + std::string(k));
        if (!f) continue;
        if (const double* d = std::get_if<double>(f)) out.emplace_back(*d);
        else if (const std::string* s = std::get_if<std::string>(f)) out.emplace_back(*s);
        else if (std::holds_alternative<std::monostate>(*f)) out.emplace_back(db::Null{});
        else return Error{"\"seen_" + std::string(k) + "\" must be a number, a string or null", kBadInput};
    }
    if (!out.empty() && out.size() != keys.size()) return Error{"the \"seen_\" values must all be sent, or none", kBadInput};
    return out;
}

}  // namespace tarnovel::ledger::fields
