// A stand-in for the WebView2 runtime, linked into a test build of the program in place of the SDK's
// loader: the loader's three entry points and the objects behind them, written from the SDK's interfaces
// (only what the window uses). Its view is a child window that paints a frame and a line of text.
//
// It records every call the window makes, one JSON line each on standard output ({"call": NAME, ...}),
// and is driven through standard input, one JSON command a line ({"do": WHAT, ...}); its answers and
// the engine's own events are lines {"event": NAME, ...}. Commands run on the window's thread, where
// WebView2 raises its events, except those that wait for a dialog of the program's (a message box, the
// save dialog), which wait on the reading thread. TARNOVEL_STANDIN_FAILURES lists the steps that fail,
// in order: "environment=0x80004005,controller=0x8007139F". environment and controller are creations
// that report the failure to their completion handler, environmentCall and controllerCall creations
// refused by the call itself; webview (the controller's view), settings (the view's settings), files
// (the filter for the page's files), popups and downloads (their events), script (the bridge script's
// completion), navigate (the first navigation) and post (a message to the page) fail where the window
// asks for them.
// TARNOVEL_STANDIN_RUNTIME is the installed runtime's version ("none": not installed). Once the window
// has let go of every object the engine made, the line {"event": "released"} says so.
#include <windows.h>
#include <shlwapi.h>

#include <wrl/client.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "host/webview2/com.h"
#include "platform/utf16.h"
#include "standin_stubs.h"

using json = nlohmann::json;
using tarnovel::platform::toUtf8;
using tarnovel::platform::toWide;

namespace {

// --- recording -------------------------------------------------------------------------------------

std::mutex outputLock;

void emit(const json& line) {
    const std::string text = line.dump() + "\n";
    std::lock_guard lock(outputLock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void record(const char* call, json details = json::object()) {
    details["call"] = call;
    emit(details);
}

LPWSTR coString(const std::wstring& s) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (out) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
    return out;
}

json rectJson(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// --- reference counting ----------------------------------------------------------------------------

// What every object of the engine's has in common: it is listed while it lives, with its references.
class Counted {
public:
    virtual ~Counted() = default;
    virtual ULONG references() const = 0;
};

void endBrowser(bool evenIfHeld = false);
HRESULT scriptedFailure(const std::string& what);

// The engine's objects alive. When the last goes, the window has let go of everything: the browser
// process ends, as the real one does, and the line {"event": "released"} says so. Once the view is
// closed, each object that goes is followed by the line {"event": "live", "objects": {CLASS: [its
// references, ...]}}: should "released" never come, the last of these names what the window kept.
class Live {
public:
    void add(const Counted* object) {
        std::lock_guard lock(mu_);
        objects_.insert(object);
    }
    void remove(const Counted* object) {
        json left;
        bool last;
        {
            std::lock_guard lock(mu_);
            objects_.erase(object);
            last = objects_.empty();
            if (watched_ && !last) left = byClass();
        }
        if (!left.is_null()) emit({{"event", "live"}, {"objects", left}});
        if (!last) return;
        endBrowser();
        emit({{"event", "released"}});
    }
    // From the view's closing on, every object that goes is told.
    void watch() {
        std::lock_guard lock(mu_);
        watched_ = true;
    }

private:
    json byClass() const {
        json out = json::object();
        for (const Counted* object : objects_) {
            if (object->references() == 0) continue;  // going: its members are let go first
            int status = 0;
            const std::unique_ptr<char, decltype(&std::free)> name(
                abi::__cxa_demangle(typeid(*object).name(), nullptr, nullptr, &status), std::free);
            std::string kind = status == 0 ? name.get() : typeid(*object).name();
            if (const size_t colon = kind.rfind("::"); colon != std::string::npos) kind.erase(0, colon + 2);
            out[kind].push_back(object->references());
        }
        return out;
    }

    std::mutex mu_;
    std::set<const Counted*> objects_;
    bool watched_ = false;
};

Live live;

// IUnknown for a stub of interface I answering to `iids` (the interface and its bases).
template <class Stub>
class Object : public Stub, public Counted {
public:
    explicit Object(std::vector<IID> iids) : iids_(std::move(iids)) { live.add(this); }
    ~Object() override { live.remove(this); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        for (const IID& iid : iids_)
            if (riid == iid) {
                *out = static_cast<Stub*>(this);
                this->AddRef();
                return S_OK;
            }
        if (riid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(static_cast<Stub*>(this));
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    ULONG references() const override { return refs_; }

private:
    std::vector<IID> iids_;
    std::atomic<ULONG> refs_{1};
};

template <class T>
using Ptr = Microsoft::WRL::ComPtr<T>;

template <class T, class... A>
Ptr<T> make(A&&... args) {
    return tarnovel::host::webview2::adopt(new T(std::forward<A>(args)...));
}

// Hands out a reference to `p` as interface I (ComPtr's own way would need __uuidof, which mingw lacks here).
template <class I, class T>
HRESULT give(const Ptr<T>& p, I** out) {
    if (!out) return E_POINTER;
    *out = p.Get();
    if (!*out) return E_FAIL;
    (*out)->AddRef();
    return S_OK;
}

// Handlers the window added for one event, by token.
template <class H>
class Handlers {
public:
    HRESULT add(H* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        token->value = next_++;
        list_.emplace(token->value, handler);
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        list_.erase(token.value);
        return S_OK;
    }
    // Calls each handler with `args`; the handlers are copied first, as one may remove itself.
    template <class... A>
    void raise(A... args) {
        const auto copy = list_;
        for (auto& [token, handler] : copy) handler->Invoke(args...);
    }
    void clear() { list_.clear(); }
    size_t size() const { return list_.size(); }

private:
    std::map<INT64, Ptr<H>> list_;
    INT64 next_ = 1;
};

// --- the engine's view: a child window that paints --------------------------------------------------

constexpr const wchar_t* kViewClass = L"TarnovelStandInView";

LRESULT CALLBACK viewProcedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH fill = CreateSolidBrush(RGB(32, 96, 160));
        FillRect(dc, &r, fill);
        DeleteObject(fill);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextW(dc, L"stand-in engine", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, w, l);
}

// --- the objects ----------------------------------------------------------------------------------

class Deferral : public Object<StubICoreWebView2Deferral> {
public:
    explicit Deferral(std::function<void()> done) : Object({IID_ICoreWebView2Deferral}), done_(std::move(done)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (done_) std::exchange(done_, nullptr)();
        return S_OK;
    }

private:
    std::function<void()> done_;
};

class Settings : public Object<StubICoreWebView2Settings> {
public:
    Settings() : Object({IID_ICoreWebView2Settings}) {}
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("AreDevToolsEnabled", v); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set("AreDefaultContextMenusEnabled", v); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("IsStatusBarEnabled", v); }

private:
    HRESULT set(const char* name, BOOL v) {
        record("Settings", {{"name", name}, {"value", v != FALSE}});
        return S_OK;
    }
};

class Response : public Object<StubICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : Object({IID_ICoreWebView2WebResourceResponse}), content(content), status(status), reason(std::move(reason)),
          headers(std::move(headers)) {}
    Ptr<IStream> content;
    int status;
    std::wstring reason, headers;
};

class Request : public Object<StubICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : Object({IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = coString(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return (*method = coString(L"GET")) ? S_OK : E_OUTOFMEMORY; }

private:
    std::wstring uri_;
};

class ResourceArgs : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::wstring uri)
        : Object({IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(make<Request>(std::move(uri))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** r) override { return give(request_, r); }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
        response = static_cast<Response*>(r);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
        *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    Ptr<Response> response;

private:
    Ptr<Request> request_;
};

class NewWindowArgs : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : Object({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = coString(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
        handled = h != FALSE;
        return S_OK;
    }
    bool handled = false;

private:
    std::wstring uri_;
};

class NavigationArgs : public Object<StubICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationArgs(std::wstring uri) : Object({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = coString(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
        cancelled = c != FALSE;
        return S_OK;
    }
    bool cancelled = false;

private:
    std::wstring uri_;
};

class CompletedArgs : public Object<StubICoreWebView2NavigationCompletedEventArgs> {
public:
    CompletedArgs() : Object({IID_ICoreWebView2NavigationCompletedEventArgs}) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* ok) override {
        *ok = TRUE;
        return S_OK;
    }
};

class FailedArgs : public Object<StubICoreWebView2ProcessFailedEventArgs> {
public:
    explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : Object({IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class MessageArgs : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring text, bool isString)
        : Object({IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), text_(std::move(text)),
          isString_(isString) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return (*v = coString(source_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
        *v = nullptr;
        if (!isString_) return E_INVALIDARG;
        return (*v = coString(text_)) ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::wstring source_, text_;
    bool isString_;
};

class DownloadArgs : public Object<StubICoreWebView2DownloadStartingEventArgs> {
public:
    explicit DownloadArgs(std::wstring path) : Object({IID_ICoreWebView2DownloadStartingEventArgs}), path(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
        cancelled = c != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override { return (*v = coString(path)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR v) override {
        path = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
        handled = h != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** d) override {
        deferred = true;
        Ptr<DownloadArgs> self(this);
        return give(make<Deferral>([self] { self->finished(); }), d);
    }
    // The download goes on (or not) once the event has returned, or its deferral completes.
    void finished() {
        emit({{"event", "download"}, {"cancelled", cancelled}, {"handled", handled}, {"path", toUtf8(path)}});
    }
    std::wstring path;
    bool cancelled = false, handled = false, deferred = false;
};

class WebView;

class Controller : public Object<StubICoreWebView2Controller2> {
public:
    Controller(HWND parent, Ptr<WebView> webview);
    ~Controller() override;

    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        record("put_IsVisible", {{"visible", v != FALSE}});
        if (view_) ShowWindow(view_, v ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        record("put_Bounds", {{"bounds", rectJson(r)}});
        if (view_) MoveWindow(view_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        record("MoveFocus", {{"reason", int(reason)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        record("NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
        record("put_DefaultBackgroundColor", {{"argb", {c.A, c.R, c.G, c.B}}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override;
    HRESULT STDMETHODCALLTYPE Close() override;

private:
    HWND view_ = nullptr;
    Ptr<WebView> webview_;
};

class Environment;

class WebView : public Object<StubICoreWebView2_4> {
public:
    explicit WebView(HANDLE browser)
        : Object({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4}), browser_(browser) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** s) override {
        if (const HRESULT failure = scriptedFailure("settings"); FAILED(failure)) return failure;
        return give(settings_, s);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override {
        *pid = browser_ ? GetProcessId(browser_) : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        record("AddWebResourceRequestedFilter", {{"uri", toUtf8(uri)}, {"context", int(context)}});
        if (const HRESULT failure = scriptedFailure("files"); FAILED(failure)) return failure;
        filters_.push_back(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
        record("add_WebResourceRequested");
        return resources_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) override {
        record("add_NewWindowRequested");
        if (const HRESULT failure = scriptedFailure("popups"); FAILED(failure)) return failure;
        return newWindows_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
        record("add_NavigationStarting");
        return starting_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* t) override {
        record("add_NavigationCompleted");
        return completed_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h, EventRegistrationToken* t) override {
        record("add_ProcessFailed");
        return failed_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* h, EventRegistrationToken* t) override {
        record("add_WindowCloseRequested");
        return closeRequested_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override {
        record("add_WebMessageReceived");
        return messages_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
        record("remove_WebMessageReceived");
        return messages_.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h, EventRegistrationToken* t) override {
        record("add_DownloadStarting");
        if (const HRESULT failure = scriptedFailure("downloads"); FAILED(failure)) return failure;
        return downloads_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                  ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
        record("AddScriptToExecuteOnDocumentCreated", {{"script", toUtf8(script ? script : L"")}});
        scripts_.push_back(script ? script : L"");
        Ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(h);
        const HRESULT failure = scriptedFailure("script");
        later([handler, failure] { handler->Invoke(failure, FAILED(failure) ? nullptr : L"script-1"); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE Reload() override {
        record("Reload");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
        const HRESULT failure = scriptedFailure("post");
        record("PostWebMessageAsJson", {{"json", json::parse(toUtf8(text))}, {"refused", FAILED(failure)}});
        return failure;
    }

    // What the commands ask of the engine, on the window's thread.
    json request(const std::wstring& uri);
    json newWindow(const std::wstring& uri);
    bool navigationAllowed(const std::wstring& uri);
    void message(const std::wstring& source, const std::wstring& text, bool isString) {
        messages_.raise(static_cast<ICoreWebView2*>(this), make<MessageArgs>(source, text, isString).Get());
    }
    void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, int times = 1) {
        for (int i = 0; i < times; ++i) failed_.raise(static_cast<ICoreWebView2*>(this), make<FailedArgs>(kind).Get());
    }
    void closeRequested() { closeRequested_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr)); }
    void download(const std::wstring& path) {
        auto args = make<DownloadArgs>(path);
        downloads_.raise(static_cast<ICoreWebView2*>(this), args.Get());
        if (!args->deferred) args->finished();
    }
    // The view goes: it lets go of the window's handlers, as the engine does on Close.
    void closed() {
        resources_.clear(), newWindows_.clear(), starting_.clear(), completed_.clear(), failed_.clear();
        closeRequested_.clear(), messages_.clear(), downloads_.clear();
    }
    // Runs `job` on the window's thread after the current handler has returned.
    static void later(std::function<void()> job);

    HWND parent = nullptr;

private:
    HANDLE browser_;
    Ptr<Settings> settings_ = make<Settings>();
    std::vector<std::wstring> filters_, scripts_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindows_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
    Handlers<ICoreWebView2WindowCloseRequestedEventHandler> closeRequested_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
    Handlers<ICoreWebView2DownloadStartingEventHandler> downloads_;
};

class Environment : public Object<StubICoreWebView2Environment> {
public:
    explicit Environment(HANDLE browser) : Object({IID_ICoreWebView2Environment}), browser_(browser) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        return give(make<Response>(content, status, reason ? reason : L"", headers ? headers : L""), out);
    }

private:
    HANDLE browser_;
};

// --- the engine: its thread's window, the commands, the scripted failures ----------------------------

constexpr UINT kRunJob = WM_APP + 7;

struct Engine {
    HWND jobs = nullptr;  // a message-only window on the window's thread
    std::deque<std::pair<std::string, HRESULT>> failures;
    // The browser process: a process of its own, ended when the engine is let go unless held, and then
    // by the command endBrowser (read on the reading thread).
    std::atomic<HANDLE> browser{nullptr};
    std::atomic<bool> browserHeld{false};
    Ptr<WebView> webview;      // the view the commands act on (not a reference of the window's)
    std::atomic<HWND> window{nullptr};  // the program's window, once it has a view
    std::once_flag started;

    // The failure scripted for the next creation of `what`, or S_OK.
    HRESULT nextFailure(const std::string& what) {
        if (failures.empty() || failures.front().first != what) return S_OK;
        const HRESULT hr = failures.front().second;
        failures.pop_front();
        return hr;
    }
};

Engine engine;

HRESULT scriptedFailure(const std::string& what) { return engine.nextFailure(what); }

void endBrowser(bool evenIfHeld) {
    if (engine.browserHeld && !evenIfHeld) return;
    const HANDLE browser = engine.browser.exchange(nullptr);
    if (!browser) return;
    TerminateProcess(browser, 0);
    WaitForSingleObject(browser, INFINITE);
    CloseHandle(browser);
}

LRESULT CALLBACK jobProcedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == kRunJob) {
        std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(l));
        (*job)();
        return 0;
    }
    return DefWindowProcW(hwnd, message, w, l);
}

void WebView::later(std::function<void()> job) {
    PostMessageW(engine.jobs, kRunJob, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(job))));
}

Controller::Controller(HWND parent, Ptr<WebView> webview)
    : Object({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}), webview_(std::move(webview)) {
    webview_->parent = parent;
    view_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
}

Controller::~Controller() {
    if (view_ && IsWindow(view_)) DestroyWindow(view_);
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** out) {
    if (!webview_) return E_FAIL;  // closed
    if (const HRESULT failure = engine.nextFailure("webview"); FAILED(failure)) return failure;
    return give(webview_, out);
}

HRESULT Controller::Close() {
    record("Close");
    live.watch();
    if (view_ && IsWindow(view_)) DestroyWindow(view_);
    view_ = nullptr;
    if (webview_) webview_->closed();
    webview_.Reset();
    engine.webview.Reset();
    return S_OK;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
    const std::wstring address = uri ? uri : L"";
    record("Navigate", {{"uri", toUtf8(address)}, {"windowVisible", IsWindowVisible(parent) != FALSE}});
    if (const HRESULT failure = engine.nextFailure("navigate"); FAILED(failure)) return failure;
    Ptr<WebView> self(this);
    later([self, address] {
        if (!self->navigationAllowed(address)) return;
        self->completed_.raise(static_cast<ICoreWebView2*>(self.Get()), make<CompletedArgs>().Get());
        emit({{"event", "navigationCompleted"}, {"visible", IsWindowVisible(self->parent) != FALSE},
              {"maximised", IsZoomed(self->parent) != FALSE}});
    });
    return S_OK;
}

bool WebView::navigationAllowed(const std::wstring& uri) {
    auto args = make<NavigationArgs>(uri);
    starting_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    emit({{"event", "navigationStarting"}, {"uri", toUtf8(uri)}, {"cancelled", args->cancelled}});
    return !args->cancelled;
}

json WebView::request(const std::wstring& uri) {
    json out = {{"event", "response"}, {"uri", toUtf8(uri)}};
    bool filtered = false;
    for (const std::wstring& f : filters_) filtered = filtered || PathMatchSpecW(uri.c_str(), f.c_str());
    if (!filtered) return out;  // the engine goes to the network itself: no event
    auto args = make<ResourceArgs>(uri);
    resources_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    if (!args->response) return out;
    const Response& r = *args->response.Get();
    if (r.content) {
        // The window's handler has returned: the response's own reference should be the only one left.
        r.content->AddRef();
        out["streamReferences"] = r.content->Release();
    }
    std::string body;
    if (r.content) {
        char piece[65536];
        ULONG n = 0;
        while (SUCCEEDED(r.content->Read(piece, sizeof piece, &n)) && n > 0) body.append(piece, n);
    }
    out["status"] = r.status;
    out["reason"] = toUtf8(r.reason);
    out["headers"] = toUtf8(r.headers);
    out["size"] = body.size();
    // The bytes as hex pairs: the test compares them with the file's own.
    static const char* digits = "0123456789abcdef";
    std::string hexBody;
    hexBody.reserve(body.size() * 2);
    for (unsigned char c : body) hexBody += digits[c >> 4], hexBody += digits[c & 15];
    out["hex"] = hexBody;
    return out;
}

json WebView::newWindow(const std::wstring& uri) {
    auto args = make<NewWindowArgs>(uri);
    newWindows_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    return {{"event", "newWindow"}, {"uri", toUtf8(uri)}, {"handled", args->handled}};
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
    record("CreateCoreWebView2Controller", {{"parentVisible", IsWindowVisible(parent) != FALSE}});
    if (const HRESULT refused = engine.nextFailure("controllerCall"); FAILED(refused)) return refused;
    Ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(h);
    const HRESULT failure = engine.nextFailure("controller");
    HANDLE browser = browser_;
    WebView::later([handler, failure, parent, browser] {
        if (FAILED(failure)) {
            handler->Invoke(failure, nullptr);
            return;
        }
        auto webview = make<WebView>(browser);
        engine.webview = webview;
        engine.window = parent;
        auto controller = make<Controller>(parent, webview);
        handler->Invoke(S_OK, controller.Get());
    });
    return S_OK;
}

// The window's state, as the tests compare it with the work area.
json windowState(HWND hwnd) {
    RECT window{}, client{};
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    MINMAXINFO limits{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    return {{"event", "window"},
            {"rect", rectJson(window)},
            {"client", rectJson(client)},
            {"workArea", rectJson(monitor.rcWork)},
            {"minTrack", {limits.ptMinTrackSize.x, limits.ptMinTrackSize.y}},
            {"dpi", GetDpiForWindow(hwnd)},
            {"visible", IsWindowVisible(hwnd) != FALSE},
            {"maximised", IsZoomed(hwnd) != FALSE},
            {"minimised", IsIconic(hwnd) != FALSE}};
}

// A dialog of this process: a message box, or the save dialog.
HWND findDialog() {
    struct Search {
        DWORD pid;
        HWND found;
    } search{GetCurrentProcessId(), nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            wchar_t cls[32];
            if (pid == s->pid && IsWindowVisible(hwnd) && GetClassNameW(hwnd, cls, 32) && std::wstring(cls) == L"#32770") {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring textOf(HWND hwnd) {
    std::wstring text(GetWindowTextLengthW(hwnd) + 1, L'\0');
    text.resize(GetWindowTextW(hwnd, text.data(), int(text.size())));
    return text;
}

// On the reading thread: waits for a dialog to show, tells its title and text, and answers it.
void answerDialog(const json& command) {
    HWND dialog = nullptr;
    while (!(dialog = findDialog())) Sleep(20);  // the dialog's own thread shows it in its time
    json out = {{"event", "dialog"}, {"title", toUtf8(textOf(dialog))}};
    if (HWND text = GetDlgItem(dialog, 0xFFFF)) out["text"] = toUtf8(textOf(text));  // a message box's text
    const std::string path = command.value("path", "");
    if (!path.empty()) {
        // The save dialog: the name typed into its file name box, then Save.
        HWND edit = FindWindowExW(dialog, nullptr, L"Edit", nullptr);
        for (HWND combo = nullptr; !edit && (combo = FindWindowExW(dialog, combo, L"ComboBoxEx32", nullptr));)
            edit = FindWindowExW(FindWindowExW(combo, nullptr, L"ComboBox", nullptr), nullptr, L"Edit", nullptr);
        for (HWND combo = nullptr; !edit && (combo = FindWindowExW(dialog, combo, L"ComboBox", nullptr));)
            edit = FindWindowExW(combo, nullptr, L"Edit", nullptr);
        if (edit) SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(toWide(path).c_str()));
        out["typed"] = edit != nullptr;
    }
    emit(out);
    PostMessageW(dialog, WM_COMMAND, command.value("button", "ok") == "cancel" ? IDCANCEL : IDOK, 0);
}

// On the window's thread.
void run(const json& c) {
    const std::string what = c.value("do", "");
    WebView* view = engine.webview.Get();
    HWND window = view ? view->parent : nullptr;
    const auto w = [&](const char* key) { return toWide(c.value(key, "")); };
    if (what == "window") {
        if (window) emit(windowState(window));
    } else if (what == "request") {
        if (view) emit(view->request(w("uri")));
    } else if (what == "newWindow") {
        if (view) emit(view->newWindow(w("uri")));
    } else if (what == "navigate") {
        if (view) view->navigationAllowed(w("uri"));
    } else if (what == "message") {
        if (view) view->message(w("source"), w("text"), c.value("string", true));
        if (c.value("thenClose", false) && window) SendMessageW(window, WM_CLOSE, 0, 0);
    } else if (what == "processFailed") {
        if (view) view->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND(c.value("kind", 0)), c.value("times", 1));
    } else if (what == "closeRequested") {
        if (view) view->closeRequested();
    } else if (what == "download") {
        if (view) view->download(w("path"));
    } else if (what == "hitTest") {
        // Points relative to the window's corners: x from the left (or, negative, from the right).
        RECT r;
        GetWindowRect(window, &r);
        const int x = c["x"].get<int>(), y = c["y"].get<int>();
        const POINT p{x >= 0 ? r.left + x : r.right + x, y >= 0 ? r.top + y : r.bottom + y};
        emit({{"event", "hitTest"}, {"x", x}, {"y", y}, {"code", SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y))}});
    } else if (what == "endSession") {
        const LRESULT agreed = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
        emit({{"event", "queryEndSession"}, {"agreed", agreed != 0}});
        if (view && c.value("engineEndsFirst", false)) view->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        // Told at once, or once the window has handled what is already queued (the engine's end, say).
        if (c.value("toldLater", false)) WebView::later([window] { SendMessageW(window, WM_ENDSESSION, TRUE, 0); });
        else SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    } else if (what == "dpiChanged") {
        // As the system sends it when the window moves to a screen of another scale, or the scale changes.
        const std::vector<int> r = c["rect"].get<std::vector<int>>();
        RECT suggested{r.at(0), r.at(1), r.at(2), r.at(3)};
        const WORD dpi = WORD(c["dpi"].get<int>());
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    } else if (what == "holdBrowser") {
        engine.browserHeld = true;
    } else if (what == "restore") {
        ShowWindow(window, SW_RESTORE);
    } else if (what == "moveTo") {
        SetWindowPos(window, nullptr, c["x"].get<int>(), c["y"].get<int>(), c["width"].get<int>(), c["height"].get<int>(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// The mouse, as the user's hand: through the system's input, so that the window sees the button held.
void mouse(DWORD flags, int dx = 0, int dy = 0) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    in.mi.dx = dx;
    in.mi.dy = dy;
    SendInput(1, &in, sizeof in);
}

bool inMoveLoop(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE);
}

// On the reading thread: presses the primary button on the page at (x, y) from the window's corner, lets
// the page ask for a drag, moves the mouse by (dx, dy) once the system's move loop has it, and lets go.
void drag(const json& c) {
    HWND window = engine.window;
    RECT r;
    if (!window || !GetWindowRect(window, &r)) return;
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    SetCursorPos(r.left + c["x"].get<int>(), r.top + c["y"].get<int>());
    mouse(MOUSEEVENTF_LEFTDOWN);
    const std::wstring origin = toWide(c.value("source", ""));
    WebView::later([origin] {
        if (engine.webview) engine.webview->message(origin, L"{\"win\":\"drag\"}", true);
    });
    bool moved = false;
    for (int i = 0; i < 250 && !(moved = inMoveLoop(thread)); ++i) Sleep(20);  // the loop starts in its time
    POINT pressed, released;
    GetCursorPos(&pressed);
    const int dx = c["dx"].get<int>(), dy = c["dy"].get<int>();
    for (int step = 1; step <= 4; ++step) mouse(MOUSEEVENTF_MOVE, dx / 4, dy / 4);
    mouse(MOUSEEVENTF_LEFTUP);
    for (int i = 0; i < 250 && inMoveLoop(thread); ++i) Sleep(20);
    GetCursorPos(&released);
    GetWindowRect(window, &r);
    // The system may scale relative moves (pointer acceleration): the cursor's own way is the measure.
    emit({{"event", "dragged"}, {"moveLoop", moved}, {"rect", rectJson(r)},
          {"cursorMoved", {released.x - pressed.x, released.y - pressed.y}}});
}

void readCommands() {
    char line[1 << 16];
    while (std::fgets(line, sizeof line, stdin)) {
        json command = json::parse(line, nullptr, false);
        if (command.is_discarded()) continue;
        if (command.value("do", "") == "dialog") {
            answerDialog(command);
            continue;
        }
        if (command.value("do", "") == "drag") {
            drag(command);
            continue;
        }
        if (command.value("do", "") == "endBrowser") {  // the window's thread may be waiting for it
            endBrowser(true);
            emit({{"event", "browserEnded"}});
            continue;
        }
        WebView::later([command] { run(command); });
    }
}

// The first call of the window's: the engine's thread window, the reading thread, the scripted failures.
void start() {
    std::call_once(engine.started, [] {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW jobs{};
        jobs.lpfnWndProc = jobProcedure;
        jobs.hInstance = instance;
        jobs.lpszClassName = L"TarnovelStandInJobs";
        RegisterClassW(&jobs);
        WNDCLASSW view{};
        view.lpfnWndProc = viewProcedure;
        view.hInstance = instance;
        view.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        view.lpszClassName = kViewClass;
        RegisterClassW(&view);
        engine.jobs = CreateWindowExW(0, jobs.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (const char* list = std::getenv("TARNOVEL_STANDIN_FAILURES")) {
            std::stringstream items(list);
            for (std::string item; std::getline(items, item, ',');)
                if (const size_t eq = item.find('='); eq != std::string::npos)
                    engine.failures.emplace_back(item.substr(0, eq), HRESULT(std::stoul(item.substr(eq + 1), nullptr, 16)));
        }
        std::thread(readCommands).detach();
    });
}

// The browser process: a process that waits, ended once the window has let go of the engine, or else
// with the program, as the real one is: it is in a job that ends its processes when the program's
// handle to it closes. (Under Wine it holds the program's standard error, whose close the tests wait for.)
HANDLE startBrowser() {
    static const HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (j) SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return j;  // open for as long as the program runs
    }();
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(system, n) + L"\\cmd.exe\" /d /c exit";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return nullptr;
    if (job) AssignProcessToJobObject(job, pi.hProcess);
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

}  // namespace

// --- the loader's entry points ---------------------------------------------------------------------

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserFolder, PCWSTR userDataFolder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
    start();
    record("CreateCoreWebView2EnvironmentWithOptions",
           {{"browserFolder", browserFolder ? json(toUtf8(browserFolder)) : json()},
            {"userDataFolder", userDataFolder ? json(toUtf8(userDataFolder)) : json()},
            {"options", options != nullptr}});
    if (!h) return E_POINTER;
    if (const HRESULT refused = engine.nextFailure("environmentCall"); FAILED(refused)) return refused;
    Ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(h);
    const HRESULT failure = engine.nextFailure("environment");
    WebView::later([handler, failure] {
        if (FAILED(failure)) {
            handler->Invoke(failure, nullptr);
            return;
        }
        if (!engine.browser) engine.browser = startBrowser();
        emit({{"event", "browserProcess"}, {"pid", engine.browser ? GetProcessId(engine.browser) : 0}});
        handler->Invoke(S_OK, make<Environment>(engine.browser).Get());
    });
    return S_OK;
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    start();
    const char* installed = std::getenv("TARNOVEL_STANDIN_RUNTIME");
    const std::string v = installed ? installed : "120.0.2210.91";
    *version = nullptr;
    if (v == "none") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *version = coString(toWide(v));
    return S_OK;
}

STDAPI CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
    std::wstringstream x(a), y(b);
    for (int i = 0; i < 4; ++i) {
        long p = 0, q = 0;
        wchar_t dot;
        x >> p, y >> q;
        x >> dot, y >> dot;
        if (p != q) return *result = p < q ? -1 : 1, S_OK;
    }
    *result = 0;
    return S_OK;
}
