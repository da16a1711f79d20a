// tarnovel: the program in its native window. Reads its settings from the usual settings file.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "bridge/dispatcher.h"
#include "config/settings.h"
#include "host/window.h"
#include "ledger/app.h"
#include "platform/process.h"

namespace {

// One line on standard error, prefixed with the date and time.
void logLine(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
    std::fprintf(stderr, "%s %s\n", when, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnovel;
    platform::rememberArguments(argc, argv);  // a restart after an update gets the same ones
    host::HostOptions options;
    for (int i = 1; i < argc; ++i) {
#ifdef TARNOVEL_AUTOMATION
        if (std::string_view(argv[i]) == "--automation") {
            options.automation = true;
            continue;
        }
#endif
        std::fprintf(stderr, "tarnovel: unknown argument %s\n", argv[i]);
        return 2;
    }

    ledger::App app(config::load(config::defaultPath()));
    bridge::Dispatcher dispatcher(app);
    Status run = host::run(host::WindowSettings{}, dispatcher, [&app] { app.startup(); }, options);
    if (!run) logLine(run.error().message);
    // Calls may still be waiting on the database or the update host: the process ends without them.
    std::fflush(nullptr);
    std::_Exit(run ? 0 : 1);
}
