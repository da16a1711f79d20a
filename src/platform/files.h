// Files that hold secrets: reading one whole, and whether users other than its owner may read it.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace tarnovel::platform {

// The whole file; an error when it cannot be opened or read.
Result<std::string> readFile(const std::filesystem::path& file);

// True when the file's permissions let users other than its owner read it. POSIX: any group or other
// permission bit. Windows: an allowing entry for Everyone, Users, Authenticated Users, Guests or
// anonymous logons, or no access list at all (the system's administrators and the system itself do
// not count: they can read every file anyway).
bool othersMayRead(const std::filesystem::path& file);

}  // namespace tarnovel::platform
