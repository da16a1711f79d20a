// The bridge: finds a published method by name, decodes its JSON arguments, runs it, encodes the answer.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bridge/workers.h"

namespace tarnovel::ledger {
class App;
}

namespace tarnovel::bridge {

// The outcome of one call: the answer as JSON text, or a rejection with its error text.
struct Answer {
    bool ok = false;
    std::string body;      // JSON when ok, else the error text
    bool badCall = false;  // the caller's fault: an unknown method, arguments that do not decode, a missing field
};

// The names of the published methods, in a fixed order; hosts build the page's bridge object from it.
std::span<const std::string_view> methodNames();

class Dispatcher {
public:
    explicit Dispatcher(ledger::App& app, size_t maxWorkers = 64);
    ~Dispatcher();

    // Runs the call on a worker thread and hands the answer to `done` on that thread.
    // `args` is the JSON text of an array holding the method's arguments.
    void call(std::string method, std::string args, std::function<void(Answer)> done);

    // Runs the call on the calling thread.
    Answer invoke(std::string_view method, std::string_view args);

    // Runs any job on the dispatcher's workers (the host's start-up hook, for one).
    void post(std::function<void()> job) { workers_.post(std::move(job)); }

private:
    ledger::App& app_;
    Workers workers_;
};

}  // namespace tarnovel::bridge
