// The WebView2 window's transport for the page's bridge object: web messages carrying ids, answered by
// web messages.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnovel::host::webview2 {

// The document-creation script: the shared bridge object over chrome.webview messages (see protocol.h for
// their texts). A call waits for the answer with its id; a window action expects none.
std::string bridgeScript(std::span<const std::string_view> methods);

}  // namespace tarnovel::host::webview2
