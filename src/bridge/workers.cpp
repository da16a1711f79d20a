#include "bridge/workers.h"

namespace tarnovel::bridge {

Workers::Workers(size_t maxThreads) : maxThreads_(maxThreads ? maxThreads : 1) {}

Workers::~Workers() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
}

void Workers::post(std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // A new thread when no worker is free to take the job, up to the limit; beyond it jobs wait their turn.
    if (idle_ < jobs_.size() && threads_.size() < maxThreads_) threads_.emplace_back([this] { loop(); });
    else ready_.notify_one();
}

void Workers::loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and nothing left to do
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace tarnovel::bridge
