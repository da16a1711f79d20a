// The WebView2 host's run: the runtime check, the main window, the WebView2 environment and view with the
// bridge script, the start-up hook, the message loop, and the ways the run ends.
//
// Start-up, every step on the window's thread; each arrow into a WebView2 call is answered later by a
// completion handler that the message loop runs:
//
//   run: COM ── runtime check ── data folder ── MainWindow (hidden, centred)
//          |         '── none, or too old: message box, error
//          v
//   CreateCoreWebView2EnvironmentWithOptions(data folder) ──> onEnvironment
//          |                                                  |── not found: message box, error
//          |                                                  '── failed: again after a short wait, a few
//          |                                                      times (not for ERROR_INVALID_STATE)
//          v
//   CreateCoreWebView2Controller(window) ──> onController ── settings, files, pop-ups, messages,
//          |                                                 navigation rule, crash watch
//          |                                              '── dispatcher.post(startup)   (not waited for)
//          v
//   AddScriptToExecuteOnDocumentCreated(bridge script) ──> script added
//          |
//          v
//   Navigate(https://tarnovel.invalid/index.html) ──> NavigationCompleted, first time ──> shown maximised
//
//   The loop ends when the window is destroyed: quit, closed, the end of the user's session (a quiet,
//   good end), or a failure, which a message box tells before the run returns it. Closed for an
//   update's restart, the run also waits for the browser process to end, so that the restarted program
//   finds the data folder free.
#include <windows.h>
#include <shobjidl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "bridge/dispatcher.h"
#include "host/bridge_script.h"
#include "host/webview2/app_id.h"
#include "host/webview2/bridge_script.h"
#include "host/webview2/com.h"
#include "host/webview2/downloads.h"
#include "host/webview2/main_window.h"
#include "host/webview2/messages.h"
#include "host/webview2/popups.h"
#include "host/webview2/protocol.h"
#include "host/webview2/resources.h"
#include "host/webview2/runtime.h"
#include "platform/utf16.h"
#include "host/window.h"

namespace tarnovel::host {
namespace {

using namespace webview2;

constexpr const char* kCrashMessage = "The WebView2 process crashed and the application needs to be restarted.";

// Creation fails now and then right after an earlier copy of the program was ended (as an update ends
// it) while its browser process still holds the data folder: a few tries, further apart each time.
constexpr unsigned kRetryDelays[] = {250, 500, 1000, 2000};

// ERROR_INVALID_STATE: the data folder is in use by an environment of other options, which waiting
// does not change; ERROR_FILE_NOT_FOUND: no runtime.
bool worthRetrying(HRESULT hr) {
    return hr != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// A process handle, closed with its owner.
struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using ProcessHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// The window's thread is a single-threaded apartment, as WebView2 requires, for the whole run.
class Apartment {
public:
    Apartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Apartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

class Host {
public:
    Host(const WindowSettings& settings, bridge::Dispatcher& dispatcher, std::function<void()> startup,
         const HostOptions& options, MainWindow& window)
        : settings_(settings), dispatcher_(dispatcher), startup_(std::move(startup)), options_(options), window_(window) {}

    // Asks for the environment; the rest of the start-up follows in the completion handlers.
    Status start(const std::wstring& dataFolder) {
        dataFolder_ = dataFolder;
        const HRESULT hr = createEnvironment();
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return runtimeMissing(settings_.title);
        if (FAILED(hr) && !(worthRetrying(hr) && retry()))
            return tellStartFailure(settings_.title, "cannot start WebView2 (" + hresultText(hr) + ")");
        return success();
    }

    // The run's end: the failure, told to the user unless that was done already; nothing when the
    // user's session ended, whatever failed meanwhile.
    Status outcome() const {
        if (!failure_ || window_.sessionEnding()) return success();
        if (told_) return Error{*failure_};
        return tellStartFailure(settings_.title, *failure_);
    }

    // After the loop: for an update's restart, lets go of the engine and waits (a while) for its browser
    // process to end.
    void release() {
        messages_.reset();
        webview_.Reset();
        env_.Reset();
        if (window_.restarting() && browser_) WaitForSingleObject(browser_.get(), 10000);
    }

private:
    HRESULT createEnvironment() {
        return CreateCoreWebView2EnvironmentWithOptions(
            nullptr, dataFolder_.c_str(), nullptr,
            callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                [this](HRESULT result, ICoreWebView2Environment* env) { return onEnvironment(result, env); })
                .Get());
    }

    // Asks for the environment again after the next delay; false when the tries are used up.
    bool retry() {
        if (attempt_ >= std::size(kRetryDelays)) return false;
        window_.after(kRetryDelays[attempt_++], [this] {
            env_.Reset();
            const HRESULT hr = createEnvironment();
            if (FAILED(hr)) creationFailed("cannot start WebView2", hr);
        });
        return true;
    }

    void creationFailed(const char* what, HRESULT hr) {
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
            told_ = true;
            fail(runtimeMissing(settings_.title).message);
        } else if (!worthRetrying(hr) || !retry()) {
            fail(std::string(what) + " (" + hresultText(hr) + ")");
        }
    }

    HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* env) {
        if (FAILED(result) || !env) {
            creationFailed("cannot start WebView2", FAILED(result) ? result : E_POINTER);
            return S_OK;
        }
        env_ = env;
        const HRESULT hr = env_->CreateCoreWebView2Controller(
            window_.hwnd(), callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                [this](HRESULT r, ICoreWebView2Controller* controller) { return onController(r, controller); })
                                .Get());
        if (FAILED(hr)) creationFailed("cannot create the web view", hr);
        return S_OK;
    }

    HRESULT onController(HRESULT result, ICoreWebView2Controller* controller) {
        if (FAILED(result) || !controller) {
            creationFailed("cannot create the web view", FAILED(result) ? result : E_POINTER);
            return S_OK;
        }
        window_.attach(controller);
        const HRESULT hr = controller->get_CoreWebView2(webview_.GetAddressOf());
        if (FAILED(hr)) {
            fail("cannot create the web view (" + hresultText(hr) + ")");
            return S_OK;
        }
        // Held from now on, so that an update's restart can wait for this very process to end.
        if (UINT32 pid = 0; SUCCEEDED(webview_->get_BrowserProcessId(&pid)) && pid)
            browser_.reset(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (Status s = setUp(controller); !s) {
            fail(s.error().message);
            return S_OK;
        }
        dispatcher_.post(std::move(startup_));  // not waited for: the page loads meanwhile
        return S_OK;
    }

    Status setUp(ICoreWebView2Controller* controller) {
        ComPtr<ICoreWebView2Settings> settings;
        if (FAILED(webview_->get_Settings(settings.GetAddressOf()))) return Error{"cannot read the web view's settings"};
        settings->put_AreDevToolsEnabled(options_.automation);  // a driver attaches through the DevTools protocol
        settings->put_AreDefaultContextMenusEnabled(TRUE);      // the engine's own menu, as in the GTK window
        settings->put_IsStatusBarEnabled(FALSE);
        // Until the page draws, the view shows the window's background rather than its default white.
        if (auto c2 = query<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2)) {
            const auto& c = settings_.background;
            c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c[3], c[0], c[1], c[2]});
        }

        if (Status s = serveEmbeddedFiles(webview_.Get(), env_.Get()); !s) return s;
        if (Status s = allowReportPopups(webview_.Get()); !s) return s;
        if (Status s = askWhereDownloadsGo(webview_.Get(), window_); !s) return s;
        messages_ = std::make_unique<Messages>(webview_.Get(), dispatcher_, window_);

        EventRegistrationToken token;
        webview_->add_NavigationStarting(
            callback<ICoreWebView2NavigationStartingEventHandler>(
                IID_ICoreWebView2NavigationStartingEventHandler,
                [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    // The bridge reaches the service, so the main view shows the embedded page and nothing else;
                    // the page's own blob addresses are the files it saves, which become downloads.
                    CoString uri;
                    if (SUCCEEDED(args->get_Uri(uri.put()))) {
                        const std::string address = platform::toUtf8(uri.str());
                        if (isOwnPage(address) || (address.starts_with("blob:") && isOwnPage(address.substr(5)))) return S_OK;
                    }
                    return args->put_Cancel(TRUE);
                })
                .Get(),
            &token);
        webview_->add_NavigationCompleted(callback<ICoreWebView2NavigationCompletedEventHandler>(
                                              IID_ICoreWebView2NavigationCompletedEventHandler,
                                              [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                                  window_.showFirstTime();
                                                  return S_OK;
                                              })
                                              .Get(),
                                          &token);
        webview_->add_ProcessFailed(
            callback<ICoreWebView2ProcessFailedEventHandler>(
                IID_ICoreWebView2ProcessFailedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                    // The browser process is gone: the program cannot go on. The page's own renderer is
                    // gone: the page is loaded again, once. The engine restarts a GPU or utility process
                    // itself, a frame's renderer is not the page's, and an unresponsive page may recover.
                    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
                    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && !reloaded_) {
                        reloaded_ = true;
                        if (SUCCEEDED(webview_->Reload())) return S_OK;
                    }
                    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
                        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
                        window_.ui()->post([this] { crashed(); });  // the message box waits outside this handler
                    return S_OK;
                })
                .Get(),
            &token);
        webview_->add_WindowCloseRequested(callback<ICoreWebView2WindowCloseRequestedEventHandler>(
                                               IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                               [this](ICoreWebView2*, IUnknown*) {
                                                   window_.quit();  // window.close() in the page
                                                   return S_OK;
                                               })
                                               .Get(),
                                           &token);

        // The page is loaded only once the bridge script is in place for it.
        const std::wstring script =
            platform::toWide(host::testSettingsScript(options_.quietMs) + webview2::bridgeScript(bridge::methodNames()));
        const HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(
            script.c_str(), callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                [this](HRESULT result, LPCWSTR) {
                                    if (FAILED(result)) fail("cannot add the bridge script (" + hresultText(result) + ")");
                                    else navigate();
                                    return S_OK;
                                })
                                .Get());
        if (FAILED(hr)) return Error{"cannot add the bridge script (" + hresultText(hr) + ")"};
        return success();
    }

    void navigate() {
        const std::wstring uri = platform::toWide(std::string(kOrigin) + "/" + settings_.startPage);
        const HRESULT hr = webview_->Navigate(uri.c_str());
        if (FAILED(hr)) fail("cannot load the page (" + hresultText(hr) + ")");
    }

    void crashed() {
        if (failure_) return;
        if (window_.sessionEnding()) {  // the session's end took the engine first: not a crash
            window_.quit();
            return;
        }
        const std::wstring title = platform::toWide(settings_.title), text = platform::toWide(kCrashMessage);
        MessageBoxW(window_.visible() ? window_.hwnd() : nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
        failure_ = kCrashMessage;
        told_ = true;
        window_.quit();
    }

    // Ends the run with `error`; the first failure is the one reported.
    void fail(std::string error) {
        if (!failure_) failure_ = std::move(error);
        window_.quit();
    }

    WindowSettings settings_;
    bridge::Dispatcher& dispatcher_;
    std::function<void()> startup_;
    HostOptions options_;
    MainWindow& window_;
    ComPtr<ICoreWebView2Environment> env_;
    ComPtr<ICoreWebView2> webview_;
    std::unique_ptr<Messages> messages_;
    std::optional<std::string> failure_;
    bool told_ = false;      // the failure's own message box has been shown
    bool reloaded_ = false;  // the page was loaded again after its renderer ended
    std::wstring dataFolder_;
    size_t attempt_ = 0;  // retries of the creation so far
    ProcessHandle browser_;
};

}  // namespace

Status run(const WindowSettings& window, bridge::Dispatcher& dispatcher, std::function<void()> startup,
           const HostOptions& options) {
    // Before any window: the taskbar groups the program's windows, and its shortcut's, under this id.
    SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);
    const Apartment com;
    if (FAILED(com.result())) return tellStartFailure(window.title, "cannot start COM (" + hresultText(com.result()) + ")");
    if (Status s = checkRuntime(window.title); !s) return s;
    Result<std::wstring> folder = dataFolder();
    if (!folder) return tellStartFailure(window.title, folder.error().message);

    MainWindow mainWindow(window);
    if (!mainWindow.hwnd()) return tellStartFailure(window.title, mainWindow.failure());
    Host host(window, dispatcher, std::move(startup), options, mainWindow);
    if (Status s = host.start(*folder); !s) return s;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    host.release();
    return host.outcome();
}

}  // namespace tarnovel::host
