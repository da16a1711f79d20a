// Pop-up windows: window.open from the page opens WebView2's own pop-up window, for the printed reports.
#pragma once

#include "common/result.h"
#include "host/webview2/com.h"

namespace tarnovel::host::webview2 {

// Lets `webview` open pop-ups with a blank address, which the page fills and prints: WebView2 opens its
// own window for each (sized from "width=1000,height=800", closed by window.close(), print() shows the
// engine's print dialog). A pop-up for any other address is refused, so no outside page opens.
Status allowReportPopups(ICoreWebView2* webview);

}  // namespace tarnovel::host::webview2
