// The script the host adds to the page at document start: the bridge object and the drag-region watch.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnovel::host::gtk {

// The script message handler that carries the page's messages to the host.
inline constexpr const char* kMessageHandler = "tarnovel";

// Defines window.bridge.App (one promise-returning function per method) and window.bridge.win
// (minimise, toggleMaximise, quit), and asks the host to move the window on a single primary press
// inside a [data-drag-region] element that is not inside a [data-no-drag] element.
std::string bridgeScript(std::span<const std::string_view> methods);

}  // namespace tarnovel::host::gtk
