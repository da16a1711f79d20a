// tarnovel-web: the browser host. Serves the page and the bridge on 127.0.0.1 and prints the address to open.
#include <malloc.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/schedule.h"
#include "bridge/dispatcher.h"
#include "config/settings.h"
#include "host/bridge_script.h"
#include "host/web/server.h"
#include "ledger/app.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/server_process.h"
#include "update/built_in.h"
#include "update/service.h"

using namespace tarnovel;

namespace {

constexpr const char* kUsage = "usage: tarnovel-web [--config FILE] [--port N] [--token T]\n";

struct Options {
    std::string config = config::defaultPath().string();
    uint16_t port = 0;
    std::string token;
    int quietMs = 0;  // test builds: --quiet-ms, the page's quiet time before its motion rests
};

void logLine(const std::string& text) { platform::logLine("tarnovel-web: " + text); }

bool tokenAllowed(std::string_view t) {
    if (t.empty() || t.size() > 256) return false;
    for (char c : t)
        if (!(std::isalnum((unsigned char)c) || c == '-' || c == '_' || c == '.' || c == '~')) return false;
    return true;
}

Result<Options> parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg, value;
        bool inline_ = false;
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_ = true;
        }
#ifdef TARNOVEL_AUTOMATION
        const bool testOption = name == "--quiet-ms";
#else
        const bool testOption = false;
#endif
        if (name != "--config" && name != "--port" && name != "--token" && !testOption)
            return Error{"unknown option " + std::string(arg)};
        if (!inline_) {
            if (i + 1 >= argc) return Error{std::string(name) + " needs a value"};
            value = argv[++i];
        }
        if (name == "--config") {
            if (value.empty()) return Error{"--config needs a file"};
            o.config = value;
        } else if (name == "--port") {
            unsigned p = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), p);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || p > 65535)
                return Error{"--port must be a number from 0 to 65535"};
            o.port = uint16_t(p);
        } else if (testOption) {
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.quietMs);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || o.quietMs <= 0)
                return Error{"--quiet-ms must be a positive number of milliseconds"};
        } else {
            if (!tokenAllowed(value)) return Error{"--token must be 1 to 256 letters, digits or -._~"};
            o.token = value;
        }
    }
    return o;
}

// A restart after an update keeps the address the page was opened at: the port and token the system or
// this program chose travel to the restarted program in its environment (never a file, never its
// command line), which it reads and clears at start.
constexpr const char* kKeptToken = "TARNOVEL_WEB_TOKEN";
constexpr const char* kKeptPort = "TARNOVEL_WEB_PORT";

void takeKeptAddress(Options& o) {
    if (const char* t = std::getenv(kKeptToken); t && o.token.empty() && tokenAllowed(t)) o.token = t;
    if (const char* p = std::getenv(kKeptPort); p && o.port == 0) {
        unsigned n = 0;
        const std::string_view v(p);
        if (auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n); ec == std::errc() && end == v.data() + v.size() && n <= 65535)
            o.port = uint16_t(n);
    }
    unsetenv(kKeptToken);
    unsetenv(kKeptPort);
}

Result<std::string> randomToken() {
    unsigned char bytes[32];
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return Error{"no random bytes for the token"};
    static const char* hex = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) {
        t.push_back(hex[b >> 4]);
        t.push_back(hex[b & 15]);
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // Answers of a megabyte and more are built and freed on many worker threads. Left to glibc, the
    // threshold above which a block gets its own mapping rises to the largest block freed so far, so
    // such answers soon come from the threads' heaps, whose free space is scattered and never given
    // back: the resident size then creeps up for hours. A fixed threshold keeps them in mappings of
    // their own, returned to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    platform::rememberArguments(argc, argv);  // a restart after an update gets the same ones
    auto options = parseArgs(argc, argv);
    if (!options) {
        std::fprintf(stderr, "tarnovel-web: %s\n%s", options.error().message.c_str(), kUsage);
        return 2;
    }
    takeKeptAddress(*options);
    if (options->token.empty()) {
        auto token = randomToken();
        if (!token) {
            logLine(token.error().message);
            return 1;
        }
        options->token = *token;
    }

    auto stopSignals = platform::StopSignals::take();  // before the dispatcher's threads start
    if (!stopSignals) {
        logLine(stopSignals.error().message);
        return 1;
    }
    // Room for many connections: every descriptor but a reserve for the database and the update.
    host::web::Limits limits;
    if (size_t files = platform::raiseOpenFileLimit(); files > 128)
        limits.maxConnections = std::min(limits.maxConnections, files - 128);

    auto settings = config::load(options->config);
    if (settings) backup::startIfDue(*settings, "tarnovel-web");
    // The page learns of an installed update before the server restarts (see Site::answer).
    update::Service updates(update::withBuiltIn(settings ? settings->update : config::Update{}),
                            update::Service::AfterInstall::AnswerFirst);
    ledger::App app(std::move(settings), options->config, "tarnovel-web");
    bridge::Dispatcher dispatcher(app, updates);
    auto server = host::web::Server::listen(options->port, options->token, dispatcher, limits,
                                            host::testSettingsScript(options->quietMs));
    if (!server) {
        logLine(server.error().message);
        return 1;
    }
    // The page is served while the start-up (database pool, schema) is still under way.
    dispatcher.post([&app] {
        if (Status s = app.startup(); !s) logLine(s.error().message);
    });
    std::printf("http://127.0.0.1:%u/?token=%s\n", unsigned((*server)->port()), options->token.c_str());
    std::fflush(stdout);

    if (auto s = (*server)->run(stopSignals->fd()); !s) {
        logLine(s.error().message);
        return 1;
    }
    if (updates.restartPending()) {
        setenv(kKeptToken, options->token.c_str(), 1);
        setenv(kKeptPort, std::to_string((*server)->port()).c_str(), 1);
        updates.restart();  // ends the program
    }
    return 0;
}
