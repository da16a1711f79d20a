// Reading a whole file; the same on every system but for how a path is opened (wide on Windows).
#include "platform/files.h"

#include <cstdio>

namespace tarnovel::platform {

Result<std::string> readFile(const std::filesystem::path& file) {
#ifdef _WIN32
    std::FILE* f = _wfopen(file.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(file.c_str(), "rb");
#endif
    if (!f) return Error{"cannot be read"};
    std::string text;
    char buf[8192];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    const bool failed = std::ferror(f);  // a folder, for one, opens but cannot be read
    std::fclose(f);
    if (failed) return Error{"cannot be read"};
    return text;
}

}  // namespace tarnovel::platform
