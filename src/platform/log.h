// The programs' one kind of diagnostic: a line on standard error that starts with the local date and time.
#pragma once

#include <string_view>

namespace tarnovel::platform {

// Writes "YYYY/MM/DD HH:MM:SS text" and a line end to standard error in one write.
void logLine(std::string_view text);

}  // namespace tarnovel::platform
