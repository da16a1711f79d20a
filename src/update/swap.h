// Swapping in a downloaded executable: the scripts that replace the program once it has ended and
// start it again, and handing over to them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovel::update {

// The Windows script update.bat, written beside the executable named `base` (its file name, UTF-8): it
// ends the program, renames the executable to base + ".old", moves base + ".new" in its place (renaming
// ".old" back if that fails), deletes ".old", starts the executable and deletes itself. Lines joined by
// bare line feeds, no line feed after the last; every file is named within the script's folder.
std::string windowsUpdateScript(std::string_view base);

// The POSIX sh script update.sh for the executable `exe`: it waits until process `pid` has ended,
// renames the executable to NAME.old and NAME.new to NAME (restoring NAME.old if that fails), starts
// the executable detached with `args`, and deletes NAME.old and itself.
std::string posixUpdateScript(const std::filesystem::path& exe, long pid, const std::vector<std::string>& args);

// The script's path for `exe` on this system: update.bat or update.sh beside it.
std::filesystem::path updateScriptPath(const std::filesystem::path& exe);

// Writes this system's script beside `exe`, starts it and ends the process with status 0. Errors in
// writing or starting the script are not reported: the process ends all the same.
[[noreturn]] void swapAndExit(const std::filesystem::path& exe);

}  // namespace tarnovel::update
