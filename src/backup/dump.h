// Taking one dump of the program's database with mariadb-dump into the backups folder.
#pragma once

#include <filesystem>

#include "backup/folder.h"
#include "common/result.h"
#include "config/settings.h"

namespace tarnovel::backup {

// Runs `mariadb-dump --single-transaction --skip-triggers` (the history triggers are the program's to
// create at start, never a dump's) on the database and writes its output compressed with gzip
// to the folder (created, private to its owner, when missing) under dumpName(when): first under a
// temporary name in the same folder, renamed once complete. The password goes to mariadb-dump in an
// options file only its owner can read, never on its command line. Answers the dump's path; on
// failure nothing is left in the folder and the error says why (mariadb-dump's own message included).
Result<std::filesystem::path> takeDump(const config::Database& database, const std::filesystem::path& folder,
                                       Clock::time_point when);

}  // namespace tarnovel::backup
