// Fuzzes the reading of update.json as the update host serves it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto info = tarnovel::update::readDescriptor(body, "http://127.0.0.1:1", "1.7");
    // An update is offered only with a version newer than ours and somewhere to download it from.
    if (info.hasUpdate && (!tarnovel::update::isNewerVersion(info.version, "1.7") || info.downloadUrl.empty()))
        __builtin_trap();
    if (!info.hasUpdate && (!info.version.empty() || !info.downloadUrl.empty() || info.forceUpdate)) __builtin_trap();
    return 0;
}
