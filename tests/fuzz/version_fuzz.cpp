// Fuzzes the version comparison: two version texts separated by a NUL byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t cut = all.find('\0');
    std::string_view a = all.substr(0, cut), b = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    bool ab = tarnovel::update::isNewerVersion(a, b), ba = tarnovel::update::isNewerVersion(b, a);
    if (ab && ba) __builtin_trap();                                       // never newer both ways
    if (tarnovel::update::isNewerVersion(a, a)) __builtin_trap();         // never newer than itself
    return 0;
}
