// Suggested file names cleaned of what a file system refuses.
#include "export/file_name.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnovel::exporting {
namespace {

// Bytes of the UTF-8 sequence at the start of `s` (1 for a stray byte, so nothing loops).
size_t sequenceLength(std::string_view s) {
    const unsigned char c = s[0];
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, s.size());
}

bool dropped(std::string_view ch) {
    if (ch.size() == 1) {
        const unsigned char c = ch[0];
        return c < 0x20 || c == 0x7F || std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos;
    }
    // Embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069) and the marks U+200E, U+200F:
    // they reorder what a file manager shows. U+200C, the zero-width non-joiner of Persian words, stays.
    static constexpr std::array<std::string_view, 11> marks = {
        "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",
        "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
    return std::find(marks.begin(), marks.end(), ch) != marks.end() || (ch.size() == 2 && (unsigned char)ch[0] == 0xC2 &&
                                                                         (unsigned char)ch[1] < 0xA0);  // C1 controls
}

bool isDeviceName(std::string_view s) {
    std::string base(s.substr(0, s.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = char(std::toupper((unsigned char)c));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

}  // namespace

std::string safeFileName(std::string_view stem, std::string_view extension) {
    // 200 bytes leave room for the extension and a " (2)" within the 255 that file systems allow.
    constexpr size_t kMaxStem = 200;
    std::string out;
    while (!stem.empty()) {
        const size_t n = sequenceLength(stem);
        const std::string_view ch = stem.substr(0, n);
        stem.remove_prefix(n);
        if (dropped(ch)) continue;
        if (out.size() + ch.size() > kMaxStem) break;
        out += ch;
    }
    const auto edge = [](char c) { return c == ' ' || c == '.'; };
    while (!out.empty() && edge(out.back())) out.pop_back();
    out.erase(0, std::min(out.size(), size_t(std::find_if_not(out.begin(), out.end(), edge) - out.begin())));
    if (out.empty()) out = "Tarnovel";
    if (isDeviceName(out)) out.insert(0, "_");
    return out + std::string(extension);
}

std::string safeFileName(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return safeFileName(name, "");
    const std::string_view extension = name.substr(dot);
    const bool plain = extension.size() >= 2 && extension.size() <= 9 &&
                       std::all_of(extension.begin() + 1, extension.end(), [](unsigned char c) { return std::isalnum(c); });
    return plain ? safeFileName(name.substr(0, dot), extension) : safeFileName(name, "");
}

}  // namespace tarnovel::exporting
