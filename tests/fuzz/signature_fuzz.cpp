// Fuzzes the signature check: a public key text and a .minisig text, separated by a NUL byte, over a
// fixed small file. Nothing made up by the fuzzer may ever pass.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = [] {
        auto p = std::filesystem::temp_directory_path() / ("tarnovel-fuzz-release-" + std::to_string(getpid()));
        std::ofstream(p) << "a release the corpus signature was not made for";
        return p;
    }();
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t cut = all.find('\0');
    if (cut == std::string_view::npos) return 0;
    auto s = tarnovel::update::verifyRelease(file, all.substr(cut + 1), all.substr(0, cut), "1.7");
    if (s) __builtin_trap();
    return 0;
}
