// The application window: class and creation, sizes at the window's DPI, the frameless frame and its
// resize band, the view's bounds, the move drag and the window controls.
#include "host/webview2/main_window.h"

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "host/webview2/resource_ids.h"
#include "platform/utf16.h"

namespace tarnovel::host::webview2 {
namespace {

constexpr const wchar_t* kClassName = L"TarnovelWindow";
constexpr int kResizeBand = 6;  // device-independent pixels along every edge of the restored window
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;  // frameless or not: snapping, animations and the shadow need it

}  // namespace

MainWindow::MainWindow(const WindowSettings& settings) : settings_(settings) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto& c = settings_.background;
    background_.reset(CreateSolidBrush(RGB(c[0], c[1], c[2])));

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The band around the view, and the whole window until the view draws, show the background.
    wc.hbrBackground = background_.get();
    wc.lpszClassName = kClassName;
    wc.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    classRegistered_ = RegisterClassExW(&wc) != 0;
    if (!classRegistered_) {
        failure_ = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
        return;
    }

    const std::wstring title = platform::toWide(settings_.title);
    CreateWindowExW(0, kClassName, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                    nullptr, nullptr, instance, this);  // WM_NCCREATE sets hwnd_
    if (!hwnd_) {
        failure_ = "cannot create the window (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    ui_ = std::make_shared<UiThread>(hwnd_);
    if (settings_.frameless) {
        // A frame reaching one pixel into the window tells the compositor to keep the shadow (and the
        // rounded corners where the system draws them) of a window that draws no frame of its own.
        const MARGINS margins{0, 0, 1, 0};
        DwmExtendFrameIntoClientArea(hwnd_, &margins);
    }
    centre();  // also makes the frameless frame take effect (SWP_FRAMECHANGED)
}

MainWindow::~MainWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
    if (classRegistered_) UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
}

void MainWindow::attach(ComPtr<ICoreWebView2Controller> controller) {
    controller_ = std::move(controller);
    layoutView();
}

void MainWindow::showFirstTime() {
    if (shown_ || !hwnd_) return;
    shown_ = true;
    ShowWindow(hwnd_, settings_.startMaximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

void MainWindow::after(unsigned milliseconds, std::function<void()> job) {
    if (!hwnd_) return;
    const UINT_PTR id = nextTimer_++;
    if (SetTimer(hwnd_, id, milliseconds, nullptr)) timers_.emplace(id, std::move(job));
}

void MainWindow::minimise() {
    if (hwnd_) ShowWindow(hwnd_, SW_MINIMIZE);
}

void MainWindow::toggleMaximise() {
    if (!hwnd_) return;
    if (!IsZoomed(hwnd_)) {
        ShowWindow(hwnd_, SW_MAXIMIZE);
        return;
    }
    ShowWindow(hwnd_, SW_RESTORE);
    centre();
}

void MainWindow::quit() {
    // Posted: the page's message that asks for it is still being handled by the view this closes.
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void MainWindow::quitForRestart() {
    restarting_ = true;
    quit();
}

void MainWindow::beginMoveDrag() {
    if (!hwnd_) return;
    // The page's message comes after its press: if the button is up again it was a click, not a drag.
    const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    if (!(GetAsyncKeyState(primary) & 0x8000)) return;
    POINT at;
    GetCursorPos(&at);
    // The view holds the mouse; a press on a caption then makes the system's own move loop take it.
    // Posted rather than sent, so that loop does not run inside the view's message handler.
    ReleaseCapture();
    PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

int MainWindow::scaled(int pixels) const {
    const UINT dpi = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
    return MulDiv(pixels, int(dpi ? dpi : USER_DEFAULT_SCREEN_DPI), USER_DEFAULT_SCREEN_DPI);
}

SIZE MainWindow::windowSize(int width, int height) const {
    RECT r{0, 0, scaled(width), scaled(height)};
    if (!settings_.frameless) {
        const UINT dpi = GetDpiForWindow(hwnd_);
        AdjustWindowRectExForDpi(&r, kStyle, FALSE, 0, dpi ? dpi : USER_DEFAULT_SCREEN_DPI);
    }
    return {r.right - r.left, r.bottom - r.top};
}

RECT MainWindow::workArea() const {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) return monitor.rcWork;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return area;
}

// The restored size, held to the work area: on a small or strongly scaled screen (1366 x 768 at 100 %,
// 1920 x 1080 at 150 %) the whole window stays above the taskbar.
void MainWindow::centre() {
    const RECT area = workArea();
    const SIZE wanted = windowSize(settings_.width, settings_.height);
    const int cx = std::min<int>(wanted.cx, area.right - area.left), cy = std::min<int>(wanted.cy, area.bottom - area.top);
    const int x = area.left + (area.right - area.left - cx) / 2;
    const int y = area.top + (area.bottom - area.top - cy) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The view is a window of the web engine's own, so the mouse over it never reaches this window's hit
// test: while restored the view leaves the band free along every edge, and the band is this window's.
void MainWindow::layoutView() {
    if (!controller_) return;
    if (IsIconic(hwnd_)) {
        controller_->put_IsVisible(FALSE);  // lets the engine stop drawing and animating
        return;
    }
    RECT bounds;
    GetClientRect(hwnd_, &bounds);
    if (settings_.frameless && !IsZoomed(hwnd_)) InflateRect(&bounds, -scaled(kResizeBand), -scaled(kResizeBand));
    controller_->put_Bounds(bounds);
    controller_->put_IsVisible(TRUE);
}

LRESULT MainWindow::hitTest(LPARAM screenPoint) const {
    if (IsZoomed(hwnd_)) return HTCLIENT;
    POINT p{GET_X_LPARAM(screenPoint), GET_Y_LPARAM(screenPoint)};
    ScreenToClient(hwnd_, &p);
    RECT client;
    GetClientRect(hwnd_, &client);
    const int band = scaled(kResizeBand);
    const bool left = p.x < band, right = p.x >= client.right - band;
    const bool top = p.y < band, bottom = p.y >= client.bottom - band;
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    return HTCLIENT;
}

LRESULT CALLBACK MainWindow::procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(hwnd, message, w, l) : DefWindowProcW(hwnd, message, w, l);
}

LRESULT MainWindow::handle(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_NCCALCSIZE:
            if (w && settings_.frameless) {
                // The whole window is page. Maximised, the system places the window past the screen's
                // edges by its frame's width: the page keeps to the work area.
                if (IsZoomed(hwnd)) {
                    RECT& proposed = reinterpret_cast<NCCALCSIZE_PARAMS*>(l)->rgrc[0];
                    MONITORINFO monitor{};
                    monitor.cbSize = sizeof monitor;
                    if (GetMonitorInfoW(MonitorFromRect(&proposed, MONITOR_DEFAULTTONEAREST), &monitor))
                        proposed = monitor.rcWork;
                }
                return 0;
            }
            break;
        case WM_NCHITTEST:
            if (settings_.frameless) return hitTest(l);
            break;
        case WM_GETMINMAXINFO: {
            // Never more than the work area, or the window could not be made to fit above the taskbar.
            if (!hwnd_) break;  // before WM_NCCREATE
            const SIZE least = windowSize(settings_.minWidth, settings_.minHeight);
            const RECT area = workArea();
            reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {std::min<LONG>(least.cx, area.right - area.left),
                                                                std::min<LONG>(least.cy, area.bottom - area.top)};
            return 0;
        }
        case WM_QUERYENDSESSION:
            sessionEnding_ = true;  // the web engine may be ended before this window is
            return TRUE;
        case WM_ENDSESSION:
            sessionEnding_ = w != FALSE;  // FALSE: another program refused, the session goes on
            if (sessionEnding_) DestroyWindow(hwnd);
            return 0;
        case WM_TIMER: {
            const auto timer = timers_.find(w);
            if (timer == timers_.end()) break;
            KillTimer(hwnd, w);
            const std::function<void()> job = std::move(timer->second);
            timers_.erase(timer);
            job();
            return 0;
        }
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(l);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            layoutView();
            return 0;
        case WM_MOVE:
            // The engine places its own pop-up parts (a select's list, the date picker's input) by it.
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_SETFOCUS:
            if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case kRunQueuedJobs:
            if (ui_) ui_->runQueued();
            return 0;
        case WM_DESTROY:
            if (ui_) ui_->close();
            timers_.clear();
            if (controller_) controller_->Close();
            controller_.Reset();
            hwnd_ = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            break;
    }
    return DefWindowProcW(hwnd, message, w, l);
}

}  // namespace tarnovel::host::webview2
