// The program's command-line arguments, as UTF-8, kept at start for a restart after an update.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/utf16.h"
#endif

#include "platform/process.h"

namespace tarnovel::platform {

namespace {
// Written once by the entry point before other threads start; read-only afterwards.
std::vector<std::string>& kept() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

const std::vector<std::string>& rememberArguments(int argc, char** argv) {
#ifdef _WIN32
    // argv holds the arguments in the ANSI code page, which cannot spell every name: read the wide form.
    (void)argc, (void)argv;
    int n = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 1; i < n; ++i) kept().push_back(toUtf8(wide[i]));
        LocalFree(wide);
    }
#else
    kept().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
    return kept();
}

const std::vector<std::string>& arguments() { return kept(); }

}  // namespace tarnovel::platform
