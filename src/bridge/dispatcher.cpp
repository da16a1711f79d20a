#include "bridge/dispatcher.h"

#include <array>

#include "bridge/codec.h"
#include "export/export.h"
#include "ledger/app.h"
#include "update/service.h"

namespace tarnovel::bridge {
namespace {

using codec::json;
using Kind = Answer::Kind;

// What a method runs on.
struct Services {
    ledger::App& app;
    update::Service& update;
};

// Wraps an operation's outcome: a value is encoded, an error becomes the rejection.
template <class T>
Result<std::string> answer(Result<T> r) {
    if (!r) return r.error();
    return codec::encode(*r);
}
// For operations that return a plain value and have no error to report. A Result argument matches
// both templates, and the one above wins because it is more specialized.
template <class T>
Result<std::string> answer(T r) {
    return codec::encode(r);
}

// A verified update whose host answers before it restarts: no value for the page (see Kind::Restarting).
constexpr int kRestarting = -2;

// The restart travels as an error code so that it fits the same Result as other outcomes; invoke
// recognises the code and drops this message.
Result<std::string> installed(const update::StartUpdateAnswer& a) {
    if (a.restarting) return Error{"the program restarts with the update", kRestarting};
    return codec::encode(a);
}

struct Method {
    std::string_view name;
    int arity;
    // A plain function pointer, so the table's lambdas can capture nothing and get the services
    // passed in.
    Result<std::string> (*run)(const Services&, const json& arg);
};

// Decodes the one argument with `decode`, then runs the operation with it.
#define WITH(decode, body)                                                  \
    []([[maybe_unused]] const Services& s, const json& arg) -> Result<std::string> { \
        auto a = codec::decode(arg);                                        \
        if (!a) return Error{"argument 1: " + a.error().message, kBadInput}; \
        return body;                                                        \
    }
#define NONE(body) [](const Services& s, const json&) -> Result<std::string> { return body; }

const std::array<Method, 23> kMethods = {{
    {"SetEmployee", 1, WITH(text, answer(s.app.SetEmployee(*a)))},
    {"GetCustomers", 0, NONE(answer(s.app.GetCustomers()))},
    {"AddCustomer", 1, WITH(text, answer(s.app.AddCustomer(*a)))},
    {"GetTransactions", 1, WITH(integer, answer(s.app.GetTransactions(*a)))},
    {"GetTransaction", 1, WITH(integer, answer(s.app.GetTransaction(*a)))},
    {"AddTransaction", 1, WITH(object, answer(s.app.AddTransaction(*a)))},
    {"UpdateTransaction", 1, WITH(object, answer(s.app.UpdateTransaction(*a)))},
    {"DeleteTransaction", 1, WITH(integer, answer(s.app.DeleteTransaction(*a)))},
    {"GetPayments", 0, NONE(answer(s.app.GetPayments()))},
    {"AddPayment", 1, WITH(object, answer(s.app.AddPayment(*a)))},
    {"UpdatePayment", 1, WITH(object, answer(s.app.UpdatePayment(*a)))},
    {"DeletePayment", 1, WITH(integer, answer(s.app.DeletePayment(*a)))},
    {"GetStats", 0, NONE(answer(s.app.GetStats()))},
    {"GetDepositsByCustomer", 0, NONE(answer(s.app.GetDepositsByCustomer()))},
    {"CheckForUpdate", 1, WITH(text, answer(s.update.CheckForUpdate(*a)))},
    {"StartUpdate", 1, WITH(text, installed(s.update.StartUpdate(*a)))},
    {"GetHistory", 1, WITH(historyFilter, answer(s.app.GetHistory(*a)))},
    {"UndoChange", 1, WITH(integer, answer(s.app.UndoChange(*a)))},
    {"GetChangeMark", 0, NONE(answer(s.app.GetChangeMark()))},
    {"ExportList", 1, WITH(exportRequest, answer(exporting::write(*a)))},
    {"GetDatabaseSettings", 0, NONE(answer(s.app.GetDatabaseSettings()))},
    {"TestDatabaseSettings", 1, WITH(databaseForm, answer(s.app.TestDatabaseSettings(*a)))},
    {"SaveDatabaseSettings", 1, WITH(databaseForm, answer(s.app.SaveDatabaseSettings(*a)))},
}};

#undef WITH
#undef NONE

const Method* find(std::string_view name) {
    for (const Method& m : kMethods)
        if (m.name == name) return &m;
    return nullptr;
}

}  // namespace

std::span<const std::string_view> methodNames() {
    // Built once, on the first call; being static, the array outlives the returned span.
    static const auto names = [] {
        std::array<std::string_view, kMethods.size()> n{};
        for (size_t i = 0; i < kMethods.size(); ++i) n[i] = kMethods[i].name;
        return n;
    }();
    return names;
}

Dispatcher::Dispatcher(ledger::App& ledger, update::Service& update, size_t maxWorkers)
    : ledger_(ledger), update_(update), workers_(maxWorkers) {}
// Destroying workers_ finishes the queued jobs first, so this can block while `done` callbacks
// still run. workers_ is declared last and so is destroyed first, while the references those jobs
// use are still there.
Dispatcher::~Dispatcher() = default;

Answer Dispatcher::invoke(std::string_view method, std::string_view args) {
    const Method* m = find(method);
    if (!m) return {Kind::UnknownMethod, "unknown method " + std::string(method)};
    // The false turns exceptions off: malformed text gives a discarded value, tested next.
    json parsed = json::parse(args, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return {Kind::NotAnArray, std::string(method) + ": arguments must be a JSON array"};
    if (int(parsed.size()) != m->arity)
        return {Kind::BadArguments, std::string(method) + ": expects " + std::to_string(m->arity) + " argument" +
                                        (m->arity == 1 ? "" : "s") + ", got " + std::to_string(parsed.size())};
    static const json none;
    Result<std::string> r = m->run(Services{ledger_, update_}, m->arity ? parsed[0] : none);
    // Must come before the general error branch, which would report a restart as Failed.
    if (!r && r.error().code == kRestarting) return {Kind::Restarting, {}};
    if (!r)
        return {r.error().code == kBadInput ? Kind::BadArguments : Kind::Failed,
                std::string(method) + ": " + r.error().message};
    return {Kind::Value, std::move(*r)};
}

void Dispatcher::call(std::string method, std::string args, std::function<void(Answer)> done) {
    // The job owns its strings because invoke only views them, and the caller's copies may be gone
    // when a worker gets to it.
    workers_.post([this, method = std::move(method), args = std::move(args), done = std::move(done)] {
        done(invoke(method, args));
    });
}

}  // namespace tarnovel::bridge
