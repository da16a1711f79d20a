// A path as UTF-8 text, for messages and scripts, and back. std::filesystem::path::string() gives the system's
// narrow encoding instead, which on Windows is the ANSI code page and cannot hold every name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnovel {

inline std::string pathText(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// UTF-8 text (a settings value) as a path.
inline std::filesystem::path pathFromText(std::string_view text) { return std::u8string(text.begin(), text.end()); }

}  // namespace tarnovel
