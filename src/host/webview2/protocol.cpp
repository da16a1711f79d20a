// The page's origin, request paths, messages and answers of the WebView2 window.
#include "host/webview2/protocol.h"

#include <nlohmann/json.hpp>

#include "common/percent.h"

namespace tarnovel::host::webview2 {
using nlohmann::json;

bool isOwnPage(std::string_view uri) {
    // The strict size test keeps the index below in range. The slash must follow at once, so the
    // origin continued by ".example/" or ":8443/" is foreign, and so is the bare origin.
    return uri.size() > kOrigin.size() && uri.substr(0, kOrigin.size()) == kOrigin && uri[kOrigin.size()] == '/';
}

std::optional<std::string> assetPathOf(std::string_view uri) {
    if (!isOwnPage(uri)) return std::nullopt;
    std::string_view path = uri.substr(kOrigin.size());
    // Cut before decoding, so an encoded question mark stays in the name: "/a%3Fb.ico?v=1" becomes
    // "/a%3Fb.ico", then "/a?b.ico".
    path = path.substr(0, path.find_first_of("?#"));
    return percentDecode(path);
}

PageMessage parseMessage(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, which fails the object test.
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object()) return BadMessage{"", "the bridge expects a JSON object as text"};

    if (auto win = message.find("win"); win != message.end()) {
        if (!win->is_string()) return BadMessage{"", "a window action is a name"};
        return WindowMessage{win->get<std::string>()};
    }
    auto id = message.find("id");
    // 7 passes, while 7.0 and "7" do not. Only past this test does a refusal carry an id, so that
    // the page can be answered.
    if (id == message.end() || !id->is_number_integer()) return BadMessage{"", "a bridge call needs an integer id"};
    auto call = message.find("call");
    auto args = message.find("args");
    if (call == message.end() || !call->is_string() || args == message.end() || !args->is_string())
        return BadMessage{id->dump(), "a bridge call needs a method name and its arguments as JSON text"};
    return CallMessage{id->dump(), call->get<std::string>(), args->get<std::string>()};
}

}  // namespace tarnovel::host::webview2
