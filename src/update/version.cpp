// Comparing dotted version texts such as "1.10" and "1.9", part by part as numbers.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "update/check.h"

namespace tarnovel::update {

namespace {

std::vector<std::string_view> parts(std::string_view v) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t dot = v.find('.');
        out.push_back(v.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        v.remove_prefix(dot + 1);
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A part's value: a signed decimal integer after trimming blanks, 0 when it is not one, and the nearest
// 64-bit limit when it lies beyond that range.
std::int64_t value(std::string_view p) {
    while (!p.empty() && isBlank(p.front())) p.remove_prefix(1);
    while (!p.empty() && isBlank(p.back())) p.remove_suffix(1);
    const bool negative = !p.empty() && p.front() == '-';
    if (!p.empty() && (p.front() == '+' || negative)) p.remove_prefix(1);
    if (p.empty()) return 0;
    for (char c : p)
        if (c < '0' || c > '9') return 0;
    if (negative) p = std::string_view(p.data() - 1, p.size() + 1);  // from_chars reads the minus sign itself
    std::int64_t v = 0;
    if (std::from_chars(p.data(), p.data() + p.size(), v).ec == std::errc::result_out_of_range)
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return v;
}

}  // namespace

bool isNewerVersion(std::string_view latest, std::string_view current) {
    const auto a = parts(latest);
    const auto b = parts(current);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::int64_t x = i < a.size() ? value(a[i]) : 0;
        const std::int64_t y = i < b.size() ? value(b[i]) : 0;
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace tarnovel::update
