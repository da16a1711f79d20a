// The backups folder: names, the due check and the rotation, over std::filesystem.
#include "backup/folder.h"

#include <algorithm>
#include <cstdio>

namespace tarnovel::backup {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view kPrefix = "tarnovel-";
constexpr std::string_view kSuffix = ".sql.gz";
constexpr std::string_view kPartial = ".partial";

// The number written by `digits` decimal digits at `text[at]`; none when any is not a digit.
std::optional<int> number(std::string_view text, std::size_t at, std::size_t digits) {
    int n = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

}  // namespace

std::string dumpName(Clock::time_point when) {
    const auto secs = floor<seconds>(when);
    const auto day = floor<days>(secs);
    const year_month_day date{day};
    const hh_mm_ss time{secs - day};
    char text[64];
    std::snprintf(text, sizeof text, "tarnovel-%04d%02u%02u-%02d%02d%02d.sql.gz", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

std::optional<Clock::time_point> dumpTime(std::string_view name) {
    // tarnovel-YYYYMMDD-HHMMSS.sql.gz
    if (name.size() != kPrefix.size() + 15 + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return std::nullopt;
    const std::size_t at = kPrefix.size();
    if (name[at + 8] != '-') return std::nullopt;
    const auto y = number(name, at, 4), mo = number(name, at + 4, 2), d = number(name, at + 6, 2);
    const auto h = number(name, at + 9, 2), mi = number(name, at + 11, 2), s = number(name, at + 13, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const year_month_day date{year(*y), month(unsigned(*mo)), day(unsigned(*d))};
    if (!date.ok()) return std::nullopt;
    return Clock::time_point(sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s));
}

std::vector<fs::path> dumps(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (dumpTime(it->path().filename().string()) && it->is_regular_file(ec)) out.push_back(it->path());
    }
    // The names hold the time with fixed widths, so their order is the order in time.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
    return out;
}

bool isDue(const fs::path& folder, Clock::time_point now) {
    const auto all = dumps(folder);
    if (all.empty()) return true;
    const auto newest = *dumpTime(all.front().filename().string());
    // A dump from more than a day ahead means the clock was wrong when it was named; waiting for that
    // day would stop the backups until then.
    return now - newest >= hours(24) || newest - now >= hours(24);
}

void keepNewest(const fs::path& folder, std::size_t count) {
    const auto all = dumps(folder);
    std::error_code ignored;
    for (std::size_t i = count; i < all.size(); ++i) fs::remove(all[i], ignored);

    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(".") || !name.ends_with(kPartial)) continue;
        const auto written = fs::last_write_time(it->path(), ignored);
        if (!ignored && fs::file_time_type::clock::now() - written > hours(1)) fs::remove(it->path(), ignored);
    }
}

std::string partialName(std::string_view name) { return "." + std::string(name) + std::string(kPartial); }

}  // namespace tarnovel::backup
