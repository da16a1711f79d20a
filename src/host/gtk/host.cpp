// The GTK host's run: the web engine's context, the view with the bridge script, the main window, the
// start-up hook, the main loop, and the ways the run ends.
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatcher.h"
#include "host/bridge_script.h"
#include "host/gtk/bridge_script.h"
#include "host/gtk/downloads.h"
#include "host/gtk/gobject.h"
#include "host/gtk/main_window.h"
#include "host/gtk/messages.h"
#include "host/gtk/popups.h"
#include "host/gtk/scheme.h"
#include "host/window.h"

namespace tarnovel::host {
namespace {

using namespace gtk;

constexpr const char* kCrashMessage = "The WebKitGTK web process crashed and the application needs to be restarted.";

class Host {
public:
    Host(const WindowSettings& settings, bridge::Dispatcher& dispatcher, const HostOptions& options)
        : settings_(settings), context_(adopt(webkit_web_context_new())), content_(adopt(webkit_user_content_manager_new())) {
        WebKitWebContext* context = context_.get();
        // One document for the whole run: no page cache, no memory cache.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        registerAppScheme(context);
        if (options.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
        }

        const std::string script = host::testSettingsScript(options.quietMs) + bridgeScript(bridge::methodNames());
        WebKitUserScript* userScript = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), userScript);
        webkit_user_script_unref(userScript);

        // Pop-ups opened after an awaited bridge call are no longer inside the click that asked for them.
        auto webSettings = adopt(webkit_settings_new());
        webkit_settings_set_javascript_can_open_windows_automatically(webSettings.get(), TRUE);
        // A page of forms and tables: drawing it without GPU compositing keeps the web process small.
        webkit_settings_set_hardware_acceleration_policy(webSettings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  content_.get(), "settings", webSettings.get(),
                                                  "is-controlled-by-automation", gboolean(options.automation), nullptr));
        window_ = std::make_unique<MainWindow>(settings_, view);
        messages_ = std::make_unique<Messages>(content_.get(), dispatcher, *window_);
        enablePopups(view);
        enableDownloads(context, window_->window());
        g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
        g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
        g_signal_connect(view, "close", G_CALLBACK(onClose), this);
    }

    ~Host() {
        g_signal_handlers_disconnect_by_data(context_.get(), this);
        if (window_->window()) g_signal_handlers_disconnect_by_data(window_->view(), this);
    }

    void load() {
        const std::string uri = std::string(kOrigin) + "/" + settings_.startPage;
        webkit_web_view_load_uri(window_->view(), uri.c_str());
    }

    Status outcome() const {
        if (failure_) return Error{*failure_};
        return success();
    }

private:
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, Host* self) {
        if (event == WEBKIT_LOAD_FINISHED) self->window_->showFirstTime();
    }

    static void onClose(WebKitWebView*, Host* self) { self->window_->quit(); }

    // The bridge reaches the service, so the main view shows the embedded page and nothing else; the
    // page's own blob addresses are the files it saves, which become downloads.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri.rfind(std::string(kOrigin) + "/", 0) == 0) return FALSE;
        if (uri.rfind("blob:" + std::string(kOrigin) + "/", 0) == 0) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, Host* self) {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        GtkWindow* parent = self->window_->window();
        GtkWidget* box = gtk_message_dialog_new(parent && gtk_widget_get_visible(GTK_WIDGET(parent)) ? parent : nullptr,
                                                GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", kCrashMessage);
        gtk_window_set_title(GTK_WINDOW(box), self->settings_.title.c_str());
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        self->failure_ = kCrashMessage;
        gtk_main_quit();
    }

    // WebDriver sessions (test builds only): the session drives the one existing view.
    static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, Host* self) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->settings_.title.c_str());
        webkit_application_info_set_version(info, TARNOVEL_VERSION_MAJOR, TARNOVEL_VERSION_MINOR, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, Host* host) { return host->window_->view(); }), self);
    }

    WindowSettings settings_;
    Ref<WebKitWebContext> context_;
    Ref<WebKitUserContentManager> content_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<Messages> messages_;
    std::optional<std::string> failure_;
};

}  // namespace

Status run(const WindowSettings& window, bridge::Dispatcher& dispatcher, std::function<void()> startup,
           const HostOptions& options) {
    // Large answers are built and freed on the bridge's worker threads: with glibc's rising threshold
    // they would soon come from the threads' heaps and leave them scattered and large for good. A fixed
    // one keeps them in mappings of their own, returned to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display (is DISPLAY set?)"};
    Host host(window, dispatcher, options);
    dispatcher.post(std::move(startup));  // not waited for: the page loads meanwhile
    host.load();
    gtk_main();
    return host.outcome();
}

}  // namespace tarnovel::host
