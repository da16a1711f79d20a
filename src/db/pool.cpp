#include "db/pool.h"

#include <errmsg.h>
#include <mysql.h>

#include "db/connection.h"

namespace tarnovel::db {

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
    std::vector<std::unique_ptr<Connection>> closing;  // closing talks to the server: after the lock is released
    std::lock_guard lock(mu_);
    maxOpen_ = maxOpen < 1 ? 1 : maxOpen;
    maxIdle_ = maxIdle < 0 ? 0 : maxIdle > maxOpen_ ? maxOpen_ : maxIdle;
    while (int(idle_.size()) > maxIdle_) {
        closing.push_back(std::move(idle_.back()));
        idle_.pop_back();
        --open_;
    }
    freed_.notify_all();
}

Pool::Counts Pool::counts() const {
    std::lock_guard lock(mu_);
    return {open_, int(idle_.size())};
}

Result<Session> Pool::session() { return acquire(false); }

Result<Session> Pool::acquire(bool fresh) {
    std::vector<std::unique_ptr<Connection>> closing;  // closing talks to the server: after the lock is released
    std::unique_lock lock(mu_);
    for (;;) {
        // The most recently used idle connection first; one the server has closed meanwhile is dropped.
        while (!fresh && !idle_.empty()) {
            std::unique_ptr<Connection> c = std::move(idle_.back());
            idle_.pop_back();
            if (c->alive()) return Session(this, std::move(c), true);
            closing.push_back(std::move(c));
            --open_;
            freed_.notify_one();
        }
        if (open_ < maxOpen_) {
            ++open_;  // the slot is ours while we connect, outside the lock
            break;
        }
        if (fresh && !idle_.empty()) {  // an idle connection gives its slot up for the fresh one
            closing.push_back(std::move(idle_.back()));
            idle_.pop_back();
            break;
        }
        freed_.wait(lock);
    }
    lock.unlock();
    closing.clear();  // before connecting: the server never sees more connections than the limit
    auto c = Connection::connect(setting_);
    if (!c) {
        lock.lock();
        --open_;
        freed_.notify_one();
        return c.error();
    }
    return Session(this, std::move(*c), false);
}

void Pool::release(std::unique_ptr<Connection> c) {
    std::unique_lock lock(mu_);
    if (!c->broken() && int(idle_.size()) < maxIdle_) {
        idle_.push_back(std::move(c));
    } else {
        lock.unlock();
        c.reset();  // closing talks to the server: not under the lock
        lock.lock();
        --open_;
    }
    freed_.notify_one();
}

Status Pool::ping() {
    auto s = session();
    if (!s) return s.error();
    return s->ping();
}

Status Pool::query(std::string_view sql, std::span<const Value> params, const RowFn& onRow) {
    auto s = session();
    if (!s) return s.error();
    return s->query(sql, params, onRow);
}

Result<bool> Pool::queryRow(std::string_view sql, std::span<const Value> params, const RowFn& onRow) {
    auto s = session();
    if (!s) return s.error();
    return s->queryRow(sql, params, onRow);
}

Result<ExecResult> Pool::exec(std::string_view sql, std::span<const Value> params) {
    auto s = session();
    if (!s) return s.error();
    return s->exec(sql, params);
}

Session::Session(Pool* pool, std::unique_ptr<Connection> c, bool reused)
    : pool_(pool), c_(std::move(c)), reused_(reused) {}

Session::Session(Session&& other) noexcept
    : pool_(other.pool_), c_(std::move(other.c_)), reused_(other.reused_) {}

Session::~Session() {
    if (c_) pool_->release(std::move(c_));
}

// Runs f on the session's connection. When the first statement on a connection that had sat idle
// finds it gone before anything reached the server, a fresh connection takes its place and the
// statement runs once more; a failure later than that may mean it ran, so nothing is repeated.
template <class F>
auto Session::run(F&& f) -> decltype(f(std::declval<Connection&>())) {
    if (!c_) return Error{"the session lost its connection to the database"};
    auto r = f(*c_);
    if (!r && r.error().code == CR_SERVER_GONE_ERROR && reused_) {
        pool_->release(std::move(c_));
        auto fresh = pool_->acquire(true);
        if (!fresh) return fresh.error();
        c_ = std::move(fresh->c_);
        r = f(*c_);
    }
    reused_ = false;
    return r;
}

Status Session::ping() {
    return run([](Connection& c) { return c.ping(); });
}

Status Session::query(std::string_view sql, std::span<const Value> params, const RowFn& onRow) {
    return run([&](Connection& c) { return c.query(sql, params, onRow, false, nullptr); });
}

Result<bool> Session::queryRow(std::string_view sql, std::span<const Value> params, const RowFn& onRow) {
    bool got = false;
    auto s = run([&](Connection& c) { return c.query(sql, params, onRow, true, &got); });
    if (!s) return s.error();
    return got;
}

Result<ExecResult> Session::exec(std::string_view sql, std::span<const Value> params) {
    return run([&](Connection& c) { return c.exec(sql, params); });
}

}  // namespace tarnovel::db
