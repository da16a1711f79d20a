// Carries the page's messages (texts made by the bridge script) to the dispatcher and the window.
#include "host/gtk/messages.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/gtk/bridge_script.h"
#include "host/gtk/main_thread.h"

namespace tarnovel::host::gtk {
namespace {

using nlohmann::json;

// One reply still owed to the page; answered on the main thread only.
class PendingReply {
public:
    // Both references outlive the signal handler, because a bridge call is answered later: the
    // reply to send through, and the script context in which resolve builds its string.
    PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
        : reply_(webkit_script_message_reply_ref(reply)), context_(retain(jsc_value_get_context(message))) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply_); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The answer's JSON travels as a string; the bridge script parses it.
    void resolve(const std::string& jsonText) {
        auto value = adopt(jsc_value_new_string(context_.get(), jsonText.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }
    void reject(const std::string& error) { webkit_script_message_reply_return_error_message(reply_, error.c_str()); }

private:
    WebKitScriptMessageReply* reply_;
    Ref<JSCContext> context_;
};

}  // namespace

Messages::Messages(WebKitUserContentManager* manager, bridge::Dispatcher& dispatcher, MainWindow& window)
    : manager_(retain(manager)), dispatcher_(dispatcher), window_(window) {
    // The signal's detail is the handler name, so messages posted to other handlers do not arrive
    // here.
    const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    // Connecting before registering means no message can arrive while nobody is listening.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
}

Messages::~Messages() {
    webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kMessageHandler);
    g_signal_handlers_disconnect_by_data(manager_.get(), this);
}

// Sorts a message by its key: "call" goes to the dispatcher and is answered later, while anything
// else is treated as a window action and answered before returning. If both keys are present,
// "call" wins. TRUE on each path tells WebKit that the reply is handled, even when it comes later.
gboolean Messages::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             Messages* self) {
    auto pending = std::make_shared<PendingReply>(reply, value);
    g_autofree char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    // Parsing with exceptions off gives a discarded value for broken JSON, and a non-string
    // message gives null. Neither is an object, so one check below rejects both, and no exception
    // crosses WebKit's C code.
    const json message = text ? json::parse(text, nullptr, false) : json();
    if (!message.is_object()) {
        pending->reject("the bridge expects a JSON object as text");
        return TRUE;
    }

    if (auto call = message.find("call"); call != message.end()) {
        auto args = message.find("args");
        if (!call->is_string() || args == message.end() || !args->is_string()) {
            pending->reject("a bridge call needs a method name and its arguments as JSON text");
            return TRUE;
        }
        // The callback hops to the main thread before using the reply, as WebKit objects belong
        // there. The shared pointer keeps the reply alive through both lambdas after this handler
        // has returned.
        self->dispatcher_.call(call->get<std::string>(), args->get<std::string>(), [pending](bridge::Answer answer) {
            onMainThread([pending, answer = std::move(answer)] {
                if (answer.ok()) pending->resolve(answer.body);
                else pending->reject(answer.body);
            });
        });
        return TRUE;
    }

    auto win = message.find("win");
    const std::string action = win != message.end() && win->is_string() ? win->get<std::string>() : "";
    MainWindow& window = self->window_;
    if (action == "minimise") window.minimise();
    else if (action == "toggleMaximise") window.toggleMaximise();
    else if (action == "drag") window.beginMoveDrag();
    else if (action != "quit") {
        pending->reject("unknown window action \"" + action + "\"");
        return TRUE;
    }
    // Window actions are answered too, so the page's promise settles. For "quit" the answer goes
    // first, because closing the window leads to the end of the main loop.
    pending->resolve("null");
    if (action == "quit") window.quit();
    return TRUE;
}

}  // namespace tarnovel::host::gtk
