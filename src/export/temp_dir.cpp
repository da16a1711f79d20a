// Private temporary folders on POSIX and Windows.
#include "export/temp_dir.h"

#include <random>
#include <system_error>

#ifndef _WIN32
#include <cstdlib>
#endif

namespace tarnovel::exporting {

Result<TempDir> TempDir::create() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return Error{"no temporary folder: " + ec.message()};
#ifndef _WIN32
    std::string pattern = (base / "tarnovel-export-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return Error{"cannot create a temporary folder in " + base.string()};
    return TempDir(pattern);
#else
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path p = base / ("tarnovel-export-" + std::to_string(random()));
        if (std::filesystem::create_directory(p, ec)) return TempDir(p);
        if (ec) break;
    }
    return Error{"cannot create a temporary folder: " + ec.message()};
#endif
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;  // a folder left behind is the system's to clear; nothing to tell the caller
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tarnovel::exporting
