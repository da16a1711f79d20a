// The start-up backup on a thread of its own.
#include "backup/schedule.h"

#include <thread>

#include "backup/dump.h"
#include "backup/folder.h"
#include "platform/log.h"

namespace tarnovel::backup {

void startIfDue(const config::Settings& settings, std::string program) {
    if (!settings.backup.enabled) return;
    // The thread gets its own copies of what it needs, so `settings` may go as soon as this
    // returns.
    std::thread([database = settings.database, folder = settings.backup.folder, program = std::move(program)] {
        // One reading of the clock serves both the due check and the dump's name.
        const auto now = Clock::now();
        if (!isDue(folder, now)) return;
        if (auto dump = takeDump(database, folder, now); !dump) {
            platform::logLine(program + ": backup failed: " + dump.error().message);
            return;
        }
        // Reached only after a successful dump, so a failing backup never removes older ones.
        keepNewest(folder);
    }).detach();
}

}  // namespace tarnovel::backup
