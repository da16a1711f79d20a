// The backups folder's rules: dump names carry their time in UTC, and a dump is due when the newest
// is more than a day away from now.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "backup/folder.h"

using namespace tarnovel;
using namespace std::chrono;

namespace {

// sys_days counts from the epoch in UTC, so the result does not depend on the machine's time zone.
backup::Clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return backup::Clock::time_point(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s));
}

TEST(BackupNames, CarryTheTimeInUtc) {
    // The 999 ms must be cut off, not rounded up to 07:05:03.
    const auto when = at(2026, 3, 9, 7, 5, 2) + milliseconds(999);
    EXPECT_EQ(backup::dumpName(when), "tarnovel-20260309-070502.sql.gz");
    EXPECT_EQ(backup::dumpTime("tarnovel-20260309-070502.sql.gz"), at(2026, 3, 9, 7, 5, 2));
    EXPECT_EQ(backup::partialName("tarnovel-20260309-070502.sql.gz"), ".tarnovel-20260309-070502.sql.gz.partial");
}

TEST(BackupNames, OtherNamesAreNoDumps) {
    // Each name breaks the pattern in its own way: 30 February, hour 25, or a dash one place early
    // that leaves the length unchanged.
    for (const char* name : {"tarnovel-20260309-070502.sql", "tarnovel-20260230-070502.sql.gz", "tarnovel-20260309-250502.sql.gz",
                             "tarnovel-2026030-9070502.sql.gz", "tarnovel-2026030x-070502.sql.gz", "other-20260309-070502.sql.gz",
                             ".tarnovel-20260309-070502.sql.gz.partial", "tarnovel-20260309-0705021.sql.gz"})
        EXPECT_FALSE(backup::dumpTime(name)) << name;
}

// Distance counts in both directions and the edge is inclusive: 86399 s is not due, 86400 s is. A
// dump six hours ahead still counts as recent, but one a year ahead must not hold off new dumps
// until the clock catches up.
TEST(BackupFolder, ADumpIsDueWhenTheNewestIsMoreThanADayAway) {
    const auto dir = std::filesystem::temp_directory_path() / ("tarnovel-backups-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const auto now = at(2026, 12, 15, 12, 0, 0);
    EXPECT_TRUE(backup::isDue(dir / "missing", now));
    struct Case {
        std::vector<std::string> files;
        bool due;
    } cases[] = {
        {{}, true},
        {{"notes.txt", "tarnovel-20261215-115959.sql", ".tarnovel-20261215-115959.sql.gz.partial"}, true},
        {{"tarnovel-20261214-120001.sql.gz"}, false},                                     // 23:59:59 ago
        {{"tarnovel-20261214-120000.sql.gz"}, true},                                      // a day ago
        {{"tarnovel-20261201-000000.sql.gz", "tarnovel-20261215-110000.sql.gz"}, false},  // the newest counts
        {{"tarnovel-20261215-180000.sql.gz"}, false},                                     // the clock went back a little
        {{"tarnovel-20271215-120000.sql.gz"}, true},                                      // named by a clock a year ahead
    };
    for (const Case& c : cases) {
        // Each case needs an empty folder: the 12:00:01 dump left from the third would make the
        // fourth not due.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The files are really written at the time of the run, so the expected results can only
        // come from the times in their names.
        for (const std::string& f : c.files) std::ofstream(dir / f) << "x";
        // back() on an empty vector is undefined, hence the separate label.
        EXPECT_EQ(backup::isDue(dir, now), c.due) << (c.files.empty() ? "empty" : c.files.back());
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
