// The application window: a frameless Win32 window around the WebView2 view, with its resize band,
// minimum size and DPI scaling, the move drag started from the page's drag region, and the window controls.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "host/webview2/com.h"
#include "host/webview2/ui_thread.h"
#include "host/window.h"

namespace tarnovel::host::webview2 {

class MainWindow {
public:
    // Creates the window, hidden and centred on its screen at the restored size; hwnd() is null when
    // that failed, and failure() says why.
    explicit MainWindow(const WindowSettings& settings);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    const std::string& failure() const { return failure_; }
    bool visible() const { return hwnd_ && IsWindowVisible(hwnd_); }
    // Jobs from other threads run on this window's thread while it exists.
    const std::shared_ptr<UiThread>& ui() const { return ui_; }

    // Puts the view in the window: it follows the window's size, position and focus, and is closed
    // when the window goes.
    void attach(ComPtr<ICoreWebView2Controller> controller);

    // Shows the window, maximised when the settings say so; only the first call does anything.
    void showFirstTime();

    // Runs `job` on this window's thread once `milliseconds` have passed, unless the window goes first.
    void after(unsigned milliseconds, std::function<void()> job);

    // The user's session is ending (log off, shut down, an installer's restart manager): the window
    // closes quietly and the run ends well, whatever the web engine does meanwhile.
    bool sessionEnding() const { return sessionEnding_; }
    // The window was closed for an update's restart (quitForRestart).
    bool restarting() const { return restarting_; }

    void minimise();
    void toggleMaximise();  // restoring gives the restored size, centred again
    void quit();            // closes the window, which ends the message loop
    void quitForRestart();  // the same, marked as the restart of an installed update
    // Starts moving the window with the mouse, when the primary button is still down.
    void beginMoveDrag();

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(HWND hwnd, UINT message, WPARAM w, LPARAM l);

    int scaled(int pixels) const;           // device-independent pixels at the window's DPI
    SIZE windowSize(int width, int height) const;  // the outer size for a page of this size
    LRESULT hitTest(LPARAM screenPoint) const;
    void layoutView();
    void centre();
    RECT workArea() const;  // of the monitor the window is on

    struct BrushDeleter {
        void operator()(HBRUSH b) const { DeleteObject(b); }
    };

    WindowSettings settings_;
    HWND hwnd_ = nullptr;  // null once destroyed
    std::unique_ptr<std::remove_pointer_t<HBRUSH>, BrushDeleter> background_;
    std::shared_ptr<UiThread> ui_;
    ComPtr<ICoreWebView2Controller> controller_;
    std::string failure_;
    bool classRegistered_ = false;
    bool shown_ = false;
    bool sessionEnding_ = false;
    bool restarting_ = false;
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR nextTimer_ = 1;
};

}  // namespace tarnovel::host::webview2
