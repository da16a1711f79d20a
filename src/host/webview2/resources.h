// The embedded page files, served to the view from memory at the page's origin.
#pragma once

#include "common/result.h"
#include "host/webview2/com.h"

namespace tarnovel::host::webview2 {

// Answers every request for the page's origin with the embedded file its path names, with the file's
// content type; 404 for a path that names no embedded file.
Status serveEmbeddedFiles(ICoreWebView2* webview, ICoreWebView2Environment* environment);

}  // namespace tarnovel::host::webview2
