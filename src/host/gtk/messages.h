// The page's messages: bridge calls run on the dispatcher's workers and are answered on the main thread;
// window messages act on the main window at once.
#pragma once

#include <webkit2/webkit2.h>

#include "bridge/dispatcher.h"
#include "host/gtk/gobject.h"
#include "host/gtk/main_window.h"

namespace tarnovel::host::gtk {

class Messages {
public:
    // Registers the message handler (with reply) on `manager`.
    Messages(WebKitUserContentManager* manager, bridge::Dispatcher& dispatcher, MainWindow& window);
    ~Messages();
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;

private:
    static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              Messages* self);

    Ref<WebKitUserContentManager> manager_;
    bridge::Dispatcher& dispatcher_;
    MainWindow& window_;
};

}  // namespace tarnovel::host::gtk
