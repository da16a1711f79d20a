// The native window's transport for the page's bridge object: WebKit script messages with replies.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnovel::host::gtk {

// The script message handler that carries the page's messages to the host.
inline constexpr const char* kMessageHandler = "tarnovel";

// The document-start script: the shared bridge object over this host's messages, which are JSON texts:
// {"call": name, "args": "<JSON array>"} for a method, {"win": "minimise" | "toggleMaximise" | "quit" |
// "drag"} for the window.
std::string bridgeScript(std::span<const std::string_view> methods);

}  // namespace tarnovel::host::gtk
