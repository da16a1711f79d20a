// Prints the WebView2 window's document-creation script, for the page test that runs it in Chromium.
#include <cstdio>

#include "bridge/dispatcher.h"
#include "host/webview2/bridge_script.h"

int main() {
    const std::string script = tarnovel::host::webview2::bridgeScript(tarnovel::bridge::methodNames());
    return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
