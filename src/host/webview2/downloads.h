// Files the page saves (a list as a workbook or CSV, offered as a download) go where the user says, through
// the system's save dialog instead of WebView2's download bar.
#pragma once

#include "common/result.h"
#include "host/webview2/com.h"
#include "host/webview2/main_window.h"

namespace tarnovel::host::webview2 {

// Every download of `webview` asks with the system's save dialog over `window`, starting in the folder
// WebView2 would have used and with the page's suggested name made safe; cancelling cancels the download.
// A runtime too old for the download events keeps its own download bar.
Status askWhereDownloadsGo(ICoreWebView2* webview, MainWindow& window);

}  // namespace tarnovel::host::webview2
