// The dated line on standard error.
#include "platform/log.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace tarnovel::platform {

// Stamp, text and line end are joined first, so a single fwrite keeps lines from different threads
// whole.
void logLine(std::string_view text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char when[32];
    // The stamp takes 20 characters plus the terminator, within the 32 available.
    std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line = when;
    line.append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tarnovel::platform
