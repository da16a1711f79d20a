// What the WebView2 window and its page say to each other, as plain text: the page's fixed origin, the
// embedded file a request names, and the page's messages (answers go back as bridge/reply.h writes them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/dispatcher.h"

namespace tarnovel::host::webview2 {

// The page's origin. The .invalid top-level name is reserved (RFC 6761): no real host can ever answer a
// request that escaped our handler, and resolvers refuse it at once, unlike .local with its multicast wait.
// https makes the page a secure context, as the GTK host's app scheme is.
inline constexpr std::string_view kOrigin = "https://tarnovel.invalid";

// Whether `uri` is a document of the page's own origin (the main view shows nothing else, and only such a
// document reaches the bridge).
bool isOwnPage(std::string_view uri);

// The path of the embedded file that a request for `uri` asks for: what follows the origin, without query
// or fragment, percent-decoded ("/logo%20(backup).ico" gives "/logo (backup).ico"). Nothing when `uri` is
// outside the origin or badly encoded.
std::optional<std::string> assetPathOf(std::string_view uri);

// The page's messages are JSON texts: {"id": N, "call": name, "args": "<JSON array>"} for a method, and
// {"win": "minimise" | "toggleMaximise" | "quit" | "drag"} for the window.
struct CallMessage {
    std::string id;  // as JSON text, echoed in the answer
    std::string method;
    std::string args;
};
struct WindowMessage {
    std::string action;
};
struct BadMessage {
    std::string id;  // empty when the message carries no usable id: then nothing can be answered
    std::string error;
};
using PageMessage = std::variant<CallMessage, WindowMessage, BadMessage>;

PageMessage parseMessage(std::string_view text);

}  // namespace tarnovel::host::webview2
