// Fuzzes the bridge's call handling: a method name and any argument text, through the dispatcher of a
// service without a database (every call must end in an answer or a rejection, never a crash).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/dispatcher.h"
#include "ledger/app.h"
#include "update/service.h"

using namespace tarnovel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ledger::App app(Error{"no settings while fuzzing"});
    static update::Service updates{config::Update{}};
    static bridge::Dispatcher dispatcher(app, updates, 1);
    if (size == 0) return 0;
    // The first byte picks the method (StartUpdate, which would download, and the two that would connect
    // to whatever server the input names are left out); the rest is the argument text.
    const auto names = bridge::methodNames();
    std::string_view method = names[data[0] % names.size()];
    if (method == "StartUpdate" || method == "TestDatabaseSettings" || method == "SaveDatabaseSettings")
        method = "NoSuchMethod";
    std::string_view args(reinterpret_cast<const char*>(data + 1), size - 1);
    auto answer = dispatcher.invoke(method, args);
    if (answer.ok() && answer.body.empty()) __builtin_trap();  // an answer is always JSON text
    return 0;
}
