// Percent-decoding of URL paths and query values, shared by the hosts that read request addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnovel {

// `plus` turns '+' into a space (query strings). Nothing on a bad escape or a control byte, which no
// file name or bridge argument holds.
inline std::optional<std::string> percentDecode(std::string_view s, bool plus = false) {
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = char(hi * 16 + lo);
            i += 2;
        } else if (plus && c == '+') {
            c = ' ';
        }
        if ((unsigned char)c < 0x20 || c == 0x7f) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

}  // namespace tarnovel
