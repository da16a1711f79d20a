// The bridge over standard input and output.
#include "host/stdio/bridge_stdio.h"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"
#include "bridge/reply.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace tarnovel::host::stdio {
namespace {

using nlohmann::json;

// Answer lines, written whole and in the order calls finish; counts the calls still running.
class Output {
public:
    void write(const std::string& line) {
        std::lock_guard lock(mu_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    void started() {
        std::lock_guard lock(mu_);
        ++running_;
    }
    void finished(const std::string& line) {
        write(line);
        std::lock_guard lock(mu_);
        if (--running_ == 0) idle_.notify_all();
    }
    void waitForAll() {
        std::unique_lock lock(mu_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable idle_;
    size_t running_ = 0;
};

// Reads one line without its end (LF or CRLF); false at the end of input with nothing read.
bool readLine(std::string& line) {
    line.clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line.push_back(char(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return c != EOF || !line.empty();
}

}  // namespace

Status run(bridge::Dispatcher& dispatcher, std::function<void()> startup) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::promise<void> started;
    dispatcher.post([&] {
        startup();
        started.set_value();
    });
    started.get_future().wait();

    Output out;
    std::string line;
    while (readLine(line)) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const json call = json::parse(line, nullptr, false);
        const json id = call.is_object() && call.contains("id") ? call["id"] : json();
        auto method = call.is_object() ? call.find("method") : call.end();
        auto args = call.is_object() ? call.find("args") : call.end();
        if (!call.is_object() || !id.is_number_integer() || method == call.end() || !method->is_string() ||
            args == call.end()) {
            out.write(bridge::refusalJson(id.dump(), "a call is a JSON object with an integer id, a method name and its args"));
            continue;
        }
        out.started();
        // The arguments go to the dispatcher as text, as from any host; it checks them.
        dispatcher.call(method->get<std::string>(), args->dump(), [&out, id = id.dump()](bridge::Answer a) {
            out.finished(bridge::replyJson(id, a));
        });
    }
    out.waitForAll();
    if (std::ferror(stdin)) return Error{"reading the calls from standard input failed"};
    return success();
}

}  // namespace tarnovel::host::stdio
