// A hop onto the window's thread from any thread: jobs queued here run in the window procedure.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnovel::host::webview2 {

// The window message that tells the window procedure to run the queued jobs.
inline constexpr UINT kRunQueuedJobs = WM_APP + 1;

// Shared between the window and the workers' pending callbacks, so a worker that finishes after the
// window has gone posts into a closed queue instead of a dead one.
class UiThread {
public:
    explicit UiThread(HWND window) : window_(window) {}

    // From any thread: queues `job` and posts kRunQueuedJobs when none is on its way. Dropped once closed.
    void post(std::function<void()> job);
    // On the window's thread, from the window procedure: runs what is queued.
    void runQueued();
    // On the window's thread, as the window goes: later jobs are dropped and queued ones never run.
    void close();

private:
    std::mutex mu_;
    HWND window_;  // null once closed
    std::deque<std::function<void()>> jobs_;
    bool posted_ = false;
};

}  // namespace tarnovel::host::webview2
