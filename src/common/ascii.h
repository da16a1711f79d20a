// ASCII case folding for protocol names (HTTP header names, schemes, file extensions), which must not
// depend on the locale.
#pragma once

#include <string>
#include <string_view>

namespace tarnovel {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

}  // namespace tarnovel
