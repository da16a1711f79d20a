// The raw embedded page files as the build generates them (src/host/embed-stage.cmake writes files()).
#pragma once

#include <span>
#include <string_view>

namespace tarnovel::host::embedded {

struct File {
    std::string_view path;  // relative to frontend/
    const char* begin;
    const char* end;
};

// In no particular order.
std::span<const File> files();

}  // namespace tarnovel::host::embedded
