// tarnovel: the program in its native window. Reads its settings from the usual settings file.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backup/schedule.h"
#include "bridge/dispatcher.h"
#include "config/settings.h"
#include "host/window.h"
#ifdef TARNOVEL_AUTOMATION
#include "host/stdio/bridge_stdio.h"
#endif
#include "ledger/app.h"
#include "platform/log.h"
#include "platform/process.h"
#include "update/built_in.h"
#include "update/service.h"

int main(int argc, char** argv) {
    using namespace tarnovel;
    // A restart after an update gets the same arguments.
    const std::vector<std::string>& arguments = platform::rememberArguments(argc, argv);
    host::HostOptions options;
    bool bridgeStdio = false;  // test builds: the bridge over standard input and output, no window
    for (const std::string& arg : arguments) {
#ifdef TARNOVEL_AUTOMATION
        if (arg == "--automation") {
            options.automation = true;
            continue;
        }
        if (arg.rfind("--quiet-ms=", 0) == 0) {
            const char* value = arg.c_str() + 11;
            auto [end, ec] = std::from_chars(value, arg.c_str() + arg.size(), options.quietMs);
            if (ec != std::errc() || end != arg.c_str() + arg.size() || options.quietMs <= 0) {
                std::fprintf(stderr, "tarnovel: --quiet-ms must be a positive number of milliseconds\n");
                return 2;
            }
            continue;
        }
        if (arg == "--bridge-stdio") {
            bridgeStdio = true;
            continue;
        }
#endif
        std::fprintf(stderr, "tarnovel: unknown argument %s\n", arg.c_str());
        return 2;
    }

    const auto settingsFile = config::defaultPath();
    auto settings = config::load(settingsFile);
    if (settings) backup::startIfDue(*settings, "tarnovel");
#ifdef _WIN32
    // The window answers an installed update by closing its web view and waiting for the browser
    // process before the swap (the restarted program would race it for the data folder).
    const auto after = bridgeStdio ? update::Service::AfterInstall::ExitNow : update::Service::AfterInstall::AnswerFirst;
#else
    const auto after = update::Service::AfterInstall::ExitNow;
#endif
    // A release carries its update host and key; the settings file may name others.
    update::Service updates(update::withBuiltIn(settings ? settings->update : config::Update{}), after);
    ledger::App app(std::move(settings), settingsFile);
    bridge::Dispatcher dispatcher(app, updates);
    auto startup = [&app] {
        if (Status s = app.startup(); !s) platform::logLine("tarnovel: " + s.error().message);
    };
#ifdef TARNOVEL_AUTOMATION
    Status run = bridgeStdio ? host::stdio::run(dispatcher, startup)
                             : host::run(host::WindowSettings{}, dispatcher, startup, options);
#else
    (void)bridgeStdio;
    Status run = host::run(host::WindowSettings{}, dispatcher, startup, options);
#endif
    if (!run) platform::logLine(run.error().message);
    else if (updates.restartPending()) updates.restart();  // ends the program
    // Calls may still be waiting on the database or the update host: the process ends without them.
    std::fflush(nullptr);
    std::_Exit(run ? 0 : 1);
}
