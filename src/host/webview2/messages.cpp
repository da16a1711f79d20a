// Carries the page's web messages (texts made by the bridge script) to the dispatcher and the window, and
// the answers back to the page.
#include "host/webview2/messages.h"

#include <memory>
#include <variant>

#include "bridge/reply.h"
#include "host/webview2/protocol.h"
#include "platform/utf16.h"

namespace tarnovel::host::webview2 {

Messages::Messages(ICoreWebView2* webview, bridge::Dispatcher& dispatcher, MainWindow& window)
    : webview_(webview), dispatcher_(dispatcher), window_(window) {
    webview_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return onMessage(args); })
            .Get(),
        &token_);
}

Messages::~Messages() { webview_->remove_WebMessageReceived(token_); }

HRESULT Messages::onMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The bridge reaches the service: a document from anywhere else is not answered at all.
    CoString source;
    if (FAILED(args->get_Source(source.put())) || !isOwnPage(platform::toUtf8(source.str()))) return S_OK;
    CoString text;  // the bridge script sends JSON as text; anything else is not its message
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;

    PageMessage message = parseMessage(platform::toUtf8(text.str()));
    if (auto* call = std::get_if<CallMessage>(&message)) {
        // The answer comes on a worker thread: it is queued for this window's thread, where the view lives.
        std::shared_ptr<UiThread> ui = window_.ui();
        dispatcher_.call(std::move(call->method), std::move(call->args),
                         [ui, this, id = call->id](bridge::Answer a) {
                             ui->post([this, id, a = std::move(a)] { answer(id, a); });
                         });
    } else if (auto* win = std::get_if<WindowMessage>(&message)) {
        act(win->action);
    } else if (const auto& bad = std::get<BadMessage>(message); !bad.id.empty()) {
        post(bridge::refusalJson(bad.id, bad.error));
    }
    return S_OK;
}

void Messages::act(const std::string& action) {
    if (action == "minimise") window_.minimise();
    else if (action == "toggleMaximise") window_.toggleMaximise();
    else if (action == "quit") window_.quit();
    else if (action == "drag") window_.beginMoveDrag();
}

void Messages::answer(const std::string& id, const bridge::Answer& a) {
    // An installed update: the page gets no answer, the window closes and the program restarts.
    if (a.kind == bridge::Answer::Kind::Restarting) return window_.quitForRestart();
    const HRESULT hr = post(bridge::replyJson(id, a));
    // A value the view will not take still settles the page's promise.
    if (FAILED(hr) && a.ok()) post(bridge::refusalJson(id, "the answer could not be handed to the page (" + hresultText(hr) + ")"));
}

HRESULT Messages::post(const std::string& json) { return webview_->PostWebMessageAsJson(platform::toWide(json).c_str()); }

}  // namespace tarnovel::host::webview2
