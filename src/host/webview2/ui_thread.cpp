// The window's job queue: one posted message carries every job queued before it runs.
#include "host/webview2/ui_thread.h"

namespace tarnovel::host::webview2 {

void UiThread::post(std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (!window_) return;
    jobs_.push_back(std::move(job));
    // A full message queue refuses the post; the next job tries again.
    if (!posted_) posted_ = PostMessageW(window_, kRunQueuedJobs, 0, 0) != FALSE;
}

void UiThread::runQueued() {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(mu_);
        jobs.swap(jobs_);
        posted_ = false;
    }
    for (auto& job : jobs) {
        {
            std::lock_guard lock(mu_);
            if (!window_) return;  // a job ended the window: the rest must not touch what went with it
        }
        job();
    }
}

void UiThread::close() {
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    std::lock_guard lock(mu_);
    window_ = nullptr;
    dropped.swap(jobs_);
}

}  // namespace tarnovel::host::webview2
