// The page's web messages: bridge calls run on the dispatcher's workers and are answered on the window's
// thread; window messages act on the main window at once.
#pragma once

#include <string>

#include "bridge/dispatcher.h"
#include "host/webview2/com.h"
#include "host/webview2/main_window.h"

namespace tarnovel::host::webview2 {

class Messages {
public:
    // Listens to `webview`'s web messages; only documents of the page's origin are heard.
    Messages(ICoreWebView2* webview, bridge::Dispatcher& dispatcher, MainWindow& window);
    ~Messages();
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;

private:
    HRESULT onMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
    void act(const std::string& action);
    void answer(const std::string& id, const bridge::Answer& answer);
    HRESULT post(const std::string& json);

    ComPtr<ICoreWebView2> webview_;
    bridge::Dispatcher& dispatcher_;
    MainWindow& window_;
    EventRegistrationToken token_{};
};

}  // namespace tarnovel::host::webview2
