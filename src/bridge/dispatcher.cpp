#include "bridge/dispatcher.h"

#include <array>

#include "bridge/codec.h"
#include "ledger/app.h"

namespace tarnovel::bridge {
namespace {

using codec::json;
using ledger::App;

// Wraps an operation's outcome: a value is encoded, an error becomes the rejection.
template <class T>
Result<std::string> answer(Result<T> r) {
    if (!r) return r.error();
    return codec::encode(*r);
}
template <class T>
Result<std::string> answer(T r) {
    return codec::encode(r);
}

struct Method {
    std::string_view name;
    int arity;
    Result<std::string> (*run)(App&, const json& arg);
};

// Decodes the one argument with `decode`, then runs the operation with it.
#define WITH(decode, body)                                                  \
    [](App& app, const json& arg) -> Result<std::string> {                  \
        auto a = codec::decode(arg);                                        \
        if (!a) return Error{"argument 1: " + a.error().message, kBadInput}; \
        return body;                                                        \
    }
#define NONE(body) [](App& app, const json&) -> Result<std::string> { return body; }

const std::array<Method, 16> kMethods = {{
    {"SetEmployee", 1, WITH(text, answer(app.SetEmployee(*a)))},
    {"GetCustomers", 0, NONE(answer(app.GetCustomers()))},
    {"AddCustomer", 1, WITH(text, answer(app.AddCustomer(*a)))},
    {"GetTransactions", 1, WITH(integer, answer(app.GetTransactions(*a)))},
    {"GetTransaction", 1, WITH(integer, answer(app.GetTransaction(*a)))},
    {"AddTransaction", 1, WITH(object, answer(app.AddTransaction(*a)))},
    {"UpdateTransaction", 1, WITH(object, answer(app.UpdateTransaction(*a)))},
    {"DeleteTransaction", 1, WITH(integer, answer(app.DeleteTransaction(*a)))},
    {"GetPayments", 0, NONE(answer(app.GetPayments()))},
    {"AddPayment", 1, WITH(object, answer(app.AddPayment(*a)))},
    {"UpdatePayment", 1, WITH(object, answer(app.UpdatePayment(*a)))},
    {"DeletePayment", 1, WITH(integer, answer(app.DeletePayment(*a)))},
    {"GetStats", 0, NONE(answer(app.GetStats()))},
    {"GetDepositsByCustomer", 0, NONE(answer(app.GetDepositsByCustomer()))},
    {"CheckForUpdate", 1, WITH(text, answer(app.CheckForUpdate(*a)))},
    {"StartUpdate", 1, WITH(text, answer(app.StartUpdate(*a)))},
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
    static const auto names = [] {
        std::array<std::string_view, kMethods.size()> n{};
        for (size_t i = 0; i < kMethods.size(); ++i) n[i] = kMethods[i].name;
        return n;
    }();
    return names;
}

Dispatcher::Dispatcher(App& app, size_t maxWorkers) : app_(app), workers_(maxWorkers) {}
Dispatcher::~Dispatcher() = default;

Answer Dispatcher::invoke(std::string_view method, std::string_view args) {
    const Method* m = find(method);
    if (!m) return {false, "unknown method " + std::string(method), true};
    json parsed = json::parse(args, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return {false, std::string(method) + ": arguments must be a JSON array", true};
    if (int(parsed.size()) != m->arity)
        return {false,
                std::string(method) + ": expects " + std::to_string(m->arity) + " argument" +
                    (m->arity == 1 ? "" : "s") + ", got " + std::to_string(parsed.size()),
                true};
    static const json none;
    Result<std::string> r = m->run(app_, m->arity ? parsed[0] : none);
    if (!r) return {false, std::string(method) + ": " + r.error().message, r.error().code == kBadInput};
    return {true, std::move(*r)};
}

void Dispatcher::call(std::string method, std::string args, std::function<void(Answer)> done) {
    workers_.post([this, method = std::move(method), args = std::move(args), done = std::move(done)] {
        done(invoke(method, args));
    });
}

}  // namespace tarnovel::bridge
