// The backups folder: the dumps' names by date and time, whether a new dump is due, and keeping only
// the newest.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovel::backup {

using Clock = std::chrono::system_clock;

// How many dumps the folder keeps.
inline constexpr std::size_t kKept = 30;

// The dump taken at `when`: "tarnovel-YYYYMMDD-HHMMSS.sql.gz" in UTC, so that names sort by time and
// a change of the clocks to summer time cannot make an older dump look newer.
std::string dumpName(Clock::time_point when);

// The time a dump's file name carries; none for any other name.
std::optional<Clock::time_point> dumpTime(std::string_view name);

// The dumps in `folder`, newest first; empty when the folder does not exist.
std::vector<std::filesystem::path> dumps(const std::filesystem::path& folder);

// True when the folder holds no dump taken within a day of `now`.
bool isDue(const std::filesystem::path& folder, Clock::time_point now);

// Removes all but the `count` newest dumps, and dumps that were never finished (their writer ended
// more than an hour ago). What cannot be removed stays.
void keepNewest(const std::filesystem::path& folder, std::size_t count = kKept);

// The name a dump is written under before it is complete and renamed to `name`.
std::string partialName(std::string_view name);

}  // namespace tarnovel::backup
