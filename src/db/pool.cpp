#include "db/pool.h"

#include <mysql.h>

#include <mutex>

#include "db/connection.h"

namespace tarnovel::db {

// A connection checked out of the pool; goes back (or is closed when broken) on destruction.
class Pool::Lease {
public:
    Lease(Pool* pool, std::unique_ptr<Connection> c, bool reused) : pool_(pool), c_(std::move(c)), reused_(reused) {}
    Lease(Lease&& o) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
        if (c_) {
            bool keep = !c_->broken();
            pool_->release(std::move(c_), keep);
        }
    }
    Connection& operator*() { return *c_; }
    Connection* operator->() { return c_.get(); }
    bool reused() const { return reused_; }

private:
    Pool* pool_;
    std::unique_ptr<Connection> c_;
    bool reused_;
};

Result<std::shared_ptr<Pool>> Pool::open(const config::Database& s) {
    if (s.user.empty() || s.name.empty()) return Error{"database setting lacks a user or a database name"};
    if (s.socket.empty() && (s.host.empty() || s.port == 0)) return Error{"database setting lacks a host and port"};
    static std::once_flag libraryInit;
    std::call_once(libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });
    return std::make_shared<Pool>(s);
}

Pool::Pool(const config::Database& setting) : setting_(setting) {}
Pool::~Pool() = default;

void Pool::setLimits(int maxOpen, int maxIdle) {
    std::lock_guard lock(mu_);
    maxOpen_ = maxOpen < 1 ? 1 : maxOpen;
    maxIdle_ = maxIdle < 0 ? 0 : maxIdle > maxOpen_ ? maxOpen_ : maxIdle;
    while (int(idle_.size()) > maxIdle_) {
        idle_.pop_back();
        --open_;
    }
    freed_.notify_all();
}

Pool::Counts Pool::counts() const {
    std::lock_guard lock(mu_);
    return {open_, int(idle_.size())};
}

Result<Pool::Lease> Pool::acquire(bool fresh) {
    std::unique_lock lock(mu_);
    for (;;) {
        // The most recently used idle connection first; one the server has closed meanwhile is dropped.
        while (!fresh && !idle_.empty()) {
            std::unique_ptr<Connection> c = std::move(idle_.back());
            idle_.pop_back();
            if (c->alive()) return Lease(this, std::move(c), true);
            --open_;
            lock.unlock();
            c.reset();
            lock.lock();
            freed_.notify_one();
        }
        if (open_ < maxOpen_) break;
        if (fresh && !idle_.empty()) {  // make room for a fresh connection by closing an idle one
            idle_.pop_back();
            --open_;
            break;
        }
        freed_.wait(lock);
    }
    ++open_;  // the slot is ours while we connect, outside the lock
    lock.unlock();
    auto c = Connection::connect(setting_);
    if (!c) {
        lock.lock();
        --open_;
        freed_.notify_one();
        return c.error();
    }
    return Lease(this, std::move(*c), false);
}

void Pool::release(std::unique_ptr<Connection> c, bool keep) {
    std::unique_lock lock(mu_);
    if (keep && int(idle_.size()) < maxIdle_) {
        idle_.push_back(std::move(c));
    } else {
        --open_;
        lock.unlock();
        c.reset();  // closing talks to the server: not under the lock
        lock.lock();
    }
    freed_.notify_one();
}

// Runs f on a pooled connection. A connection that had sat idle and turns out to be gone before
// anything reached the server (2006) is replaced once by a fresh one; nothing is run twice.
template <class F>
auto Pool::run(F&& f) -> decltype(f(std::declval<Connection&>())) {
    for (int attempt = 0;; ++attempt) {
        auto lease = acquire(attempt > 0);
        if (!lease) return lease.error();
        auto r = f(**lease);
        if (!r && r.error().code == 2006 && lease->reused() && attempt == 0) continue;
        return r;
    }
}

Status Pool::ping() {
    return run([](Connection& c) { return c.ping(); });
}

Status Pool::query(std::string_view sql, std::span<const Value> params, const RowFn& onRow) {
    return run([&](Connection& c) { return c.query(sql, params, onRow, false, nullptr); });
}

Result<bool> Pool::queryRow(std::string_view sql, std::span<const Value> params, const RowFn& onRow) {
    bool got = false;
    auto s = run([&](Connection& c) { return c.query(sql, params, onRow, true, &got); });
    if (!s) return s.error();
    return got;
}

Result<ExecResult> Pool::exec(std::string_view sql, std::span<const Value> params) {
    return run([&](Connection& c) { return c.exec(sql, params); });
}

}  // namespace tarnovel::db
