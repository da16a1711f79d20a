// What the self-update needs from the operating system: the program's own path and arguments,
// starting a script that outlives the program, and ending the process at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace tarnovel::platform {

// Keeps the command-line arguments (argv[1..], as UTF-8; on Windows read from the wide command line) so
// that a restarted program gets the same ones, and answers them. Called once by the entry point, before
// any other thread starts.
const std::vector<std::string>& rememberArguments(int argc, char** argv);

// The arguments kept by rememberArguments (empty when it was never called).
const std::vector<std::string>& arguments();

// The running executable's full path, as the system reports it for this process.
Result<std::filesystem::path> executablePath();

// This process's id.
long processId();

// Starts `script` with the system's command interpreter, without a window and without waiting; the
// script outlives this process and inherits none of its open files but the standard ones.
// A failure to start it is not reported.
void startDetached(const std::filesystem::path& script);

// Ends the process at once with `status`; nothing is cleaned up first.
[[noreturn]] void exitNow(int status);

}  // namespace tarnovel::platform
