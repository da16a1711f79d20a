// A bounded pool of MariaDB connections running prepared statements with positional `?` values.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/settings.h"
#include "db/row.h"
#include "db/value.h"

namespace tarnovel::db {

class Connection;
class Session;

struct ExecResult {
    int64_t insertId = 0;
    uint64_t affectedRows = 0;
};

using RowFn = std::function<void(const Row&)>;

// What kept a connection from being made, by what the user can do about it: "server" (not reached),
// "login" (the user or the password refused), "rights" (the user may not use that database),
// "database" (no database of that name), "tls" (required and not offered, or failing), "other".
std::string_view connectFailure(const Error& e);

class Pool {
public:
    // Checks the setting's form only; no connection is made until a statement needs one.
    static Result<std::shared_ptr<Pool>> open(const config::Database& setting);

    explicit Pool(const config::Database& setting);  // use open()
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // At most maxOpen connections at once (callers wait for one beyond that); at most maxIdle kept.
    void setLimits(int maxOpen, int maxIdle);

    // One connection for several statements in a row, so that they do not each wait for a free one.
    // The pool must outlive the session.
    Result<Session> session();

    // Each of these takes a connection for its one statement; see Session for what they do.
    Status ping();
    Status query(std::string_view sql, std::span<const Value> params, const RowFn& onRow);
    Result<bool> queryRow(std::string_view sql, std::span<const Value> params, const RowFn& onRow);
    Result<ExecResult> exec(std::string_view sql, std::span<const Value> params);

    struct Counts {
        int open = 0;  // connections open now, busy or idle
        int idle = 0;
    };
    Counts counts() const;

private:
    friend class Session;
    Result<Session> acquire(bool fresh);
    void release(std::unique_ptr<Connection> c);

    config::Database setting_;
    mutable std::mutex mu_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int open_ = 0;
    int maxOpen_ = 10;
    int maxIdle_ = 5;
};

// A connection checked out of the pool. It goes back when the session ends, or is closed when a
// statement left it unusable.
class Session {
public:
    Session(Session&& other) noexcept;
    Session& operator=(Session&&) = delete;
    ~Session();

    Status ping();
    // Runs a query and hands each row to onRow, in order. Rows are handed over as they arrive, so a
    // failure can come after some of them: the call then fails too, and those rows are not the answer.
    Status query(std::string_view sql, std::span<const Value> params, const RowFn& onRow);
    // Runs a query for its first row: true when there was one (handed to onRow), false when none.
    Result<bool> queryRow(std::string_view sql, std::span<const Value> params, const RowFn& onRow);
    // Runs a statement that returns no rows.
    Result<ExecResult> exec(std::string_view sql, std::span<const Value> params);

private:
    friend class Pool;
    Session(Pool* pool, std::unique_ptr<Connection> c, bool reused);
    template <class F>
    auto run(F&& f) -> decltype(f(std::declval<Connection&>()));

    Pool* pool_;
    std::unique_ptr<Connection> c_;
    bool reused_;  // taken from the idle ones and not used yet: the server may have closed it meanwhile
};

}  // namespace tarnovel::db
