// A pool of worker threads that grows when every worker is busy, so a slow job never holds back another.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnovel::bridge {

class Workers {
public:
    explicit Workers(size_t maxThreads);
    ~Workers();  // finishes the queued jobs, then joins
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void post(std::function<void()> job);

private:
    void loop();

    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    size_t maxThreads_;
    bool stopping_ = false;
};

}  // namespace tarnovel::bridge
