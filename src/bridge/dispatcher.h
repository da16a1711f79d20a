// The bridge: finds a published method by name, decodes its JSON arguments, runs it on the ledger, the
// self-update service or the list writer, encodes the answer.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/workers.h"

namespace tarnovel::ledger {
class App;
}
namespace tarnovel::update {
class Service;
}

namespace tarnovel::bridge {

// The outcome of one call: the answer as JSON text, or a refusal with its error text. Every call is
// checked here once; each host maps the kind of refusal to what its transport needs.
struct Answer {
    enum class Kind {
        Value,          // answered: body is the JSON text
        UnknownMethod,  // no published method has this name
        NotAnArray,     // the arguments are not the JSON text of an array
        BadArguments,   // the wrong number of arguments, one that does not decode, a missing or mistyped field
        Failed,         // well made, but it ran and failed: the database unreachable, a statement refused
        Restarting,     // an update was installed and the program restarts: the host tells its page in its
                        // own way, then calls the update service's restart()
    };
    Kind kind = Kind::Failed;
    std::string body;  // JSON when answered, else the error text

    bool ok() const { return kind == Kind::Value; }
};

// The names of the published methods, in a fixed order; hosts build the page's bridge object from it.
std::span<const std::string_view> methodNames();

class Dispatcher {
public:
    Dispatcher(ledger::App& ledger, update::Service& update, size_t maxWorkers = 64);
    ~Dispatcher();

    // Runs the call on a worker thread and hands the answer to `done` on that thread.
    // `args` is the JSON text of an array holding the method's arguments.
    void call(std::string method, std::string args, std::function<void(Answer)> done);

    // Runs the call on the calling thread.
    Answer invoke(std::string_view method, std::string_view args);

    // Runs any job on the dispatcher's workers (the host's start-up hook, for one).
    void post(std::function<void()> job) { workers_.post(std::move(job)); }

private:
    ledger::App& ledger_;
    update::Service& update_;
    Workers workers_;
};

}  // namespace tarnovel::bridge
