// Secret files on POSIX systems: the permission bits.
#include <sys/stat.h>

#include <cstdio>

#include "platform/files.h"

namespace tarnovel::platform {

Result<std::string> readFile(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return Error{"cannot be read"};
    std::string text;
    char buf[8192];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) return Error{"cannot be read"};
    return text;
}

bool othersMayRead(const std::filesystem::path& file) {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace tarnovel::platform
