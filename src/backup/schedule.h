// The backup at the program's start: when the settings ask for backups and the newest dump is more
// than a day old, one is taken beside the program's work, never holding it up.
#pragma once

#include <string>

#include "config/settings.h"

namespace tarnovel::backup {

// Returns at once; the dump runs on a thread of its own, and a failure is told in one dated line on
// standard error that starts with `program`. The process may end before the dump does: its unfinished
// file is removed by a later run.
void startIfDue(const config::Settings& settings, std::string program);

}  // namespace tarnovel::backup
