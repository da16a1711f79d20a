// Files that hold secrets: reading one whole, whether users other than its owner may read it, and
// replacing one whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnovel::platform {

// The whole file; an error when it cannot be opened or read.
Result<std::string> readFile(const std::filesystem::path& file);

// True when the file's permissions let users other than its owner read it. POSIX: any group or other
// permission bit. Windows: an allowing entry for Everyone, Users, Authenticated Users, Guests or
// anonymous logons, or no access list at all (the system's administrators and the system itself do
// not count: they can read every file anyway).
bool othersMayRead(const std::filesystem::path& file);

// Replaces the file with `text` as a whole: written to a new file beside it (readable by its owner
// only on POSIX), flushed to the disk, then put in its place in one step, so a reader sees the old
// file or the new one, never a part. Its folder is made when missing.
Status replaceFile(const std::filesystem::path& file, std::string_view text);

}  // namespace tarnovel::platform
