/*
 * Turns one column of a result row into the type the caller asks for. Each reader checks the
 * index, tries the variant's alternatives in turn and writes the output only after a conversion
 * succeeds. NULL and bool columns match no branch and answer false.
 */
#include "db/row.h"

#include <charconv>
#include <cmath>

namespace tarnovel::db {
namespace {

// Locale-independent parsing of the whole text.
template <class T>
bool parseAll(const std::string& s, T& out) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Parsing may stop early, so the end must be the text's end: "12abc" stops at "a" and is
    // refused, as is an empty text.
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    out = v;
    return true;
}

}  // namespace

bool Row::integer(size_t i, int64_t& out) const {
    if (i >= cols_.size()) return false;
    const Value& v = cols_[i];
    if (auto p = std::get_if<int64_t>(&v)) return out = *p, true;
    if (auto p = std::get_if<std::string>(&v)) return parseAll(*p, out);
    return false;
}

bool Row::real(size_t i, double& out) const {
    if (i >= cols_.size()) return false;
    const Value& v = cols_[i];
    if (auto p = std::get_if<double>(&v)) return out = *p, true;
    // Whole numbers beyond 2^53 may be rounded here.
    if (auto p = std::get_if<int64_t>(&v)) return out = double(*p), true;
    if (auto p = std::get_if<std::string>(&v)) return parseAll(*p, out);
    return false;
}

bool Row::text(size_t i, std::string& out) const {
    if (i >= cols_.size()) return false;
    const Value& v = cols_[i];
    if (auto p = std::get_if<std::string>(&v)) return out = *p, true;
    if (auto p = std::get_if<int64_t>(&v)) return out = std::to_string(*p), true;
    if (auto p = std::get_if<double>(&v)) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *p);
        return out.assign(buf, end), true;
    }
    return false;
}

}  // namespace tarnovel::db
