// A shared_ptr that threads replace and read at once: a reader gets the whole value of one moment and
// keeps it alive for as long as it holds it. A lock held only for the copy (libstdc++'s
// std::atomic<std::shared_ptr> does the same with a lock bit that ThreadSanitizer cannot see).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tarnovel {

template <class T>
class SharedSlot {
public:
    SharedSlot() = default;
    explicit SharedSlot(std::shared_ptr<T> p) : p_(std::move(p)) {}

    std::shared_ptr<T> load() const {
        std::lock_guard lock(mu_);
        return p_;
    }

    // The value it held goes after the lock is released (a pool closes its connections then).
    void store(std::shared_ptr<T> p) {
        std::lock_guard lock(mu_);
        p_.swap(p);
    }

    // Stores `p` only when the slot is empty; true when it did.
    bool storeIfEmpty(std::shared_ptr<T> p) {
        std::lock_guard lock(mu_);
        if (p_) return false;
        p_ = std::move(p);
        return true;
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<T> p_;
};

}  // namespace tarnovel
