// The desktop host as the entry point sees it: the application window's settings, and running a host
// (the GTK window here; any other native host provides the same `run`) until the application quits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"

namespace tarnovel::bridge {
class Dispatcher;
}

namespace tarnovel::host {

struct WindowSettings {
    std::string title = "Tarnovel";
    int width = 1150;  // the restored size, centred on the screen
    int height = 750;
    int minWidth = 1000;  // no maximum
    int minHeight = 680;
    bool frameless = true;        // the page draws its own title bar; the host keeps a resize band
    bool startMaximised = true;   // shown maximised once the start page has loaded
    std::array<uint8_t, 4> background = {255, 255, 255, 255};  // red, green, blue, alpha
    std::string startPage = "index.html";                      // among the embedded files
};

struct HostOptions {
    bool automation = false;  // accept WebDriver sessions; only test builds ever set it
    int quietMs = 0;          // the page's quiet time before its motion rests; only test builds set it
};

// Shows the embedded page in the window and carries its bridge calls to `dispatcher` until the
// application quits. `startup` runs once on a task of its own once the window and the view exist;
// the page loads meanwhile. An error when the host cannot run or its web engine fails.
Status run(const WindowSettings& window, bridge::Dispatcher& dispatcher, std::function<void()> startup,
           const HostOptions& options);

}  // namespace tarnovel::host
