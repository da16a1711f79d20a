// Secret files on POSIX systems: the permission bits.
#include <sys/stat.h>

#include "platform/files.h"

namespace tarnovel::platform {

bool othersMayRead(const std::filesystem::path& file) {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace tarnovel::platform
