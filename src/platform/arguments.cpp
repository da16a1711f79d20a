// The program's command-line arguments, kept at start for a restart after an update.
#include "platform/process.h"

namespace tarnovel::platform {

namespace {
// Written once by the entry point before other threads start; read-only afterwards.
std::vector<std::string>& kept() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

void rememberArguments(int argc, char** argv) { kept().assign(argv + (argc > 0 ? 1 : 0), argv + argc); }

const std::vector<std::string>& arguments() { return kept(); }

}  // namespace tarnovel::platform
