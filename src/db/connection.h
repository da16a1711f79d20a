// One MariaDB connection with its cache of prepared statements. Used by one thread at a time.
#pragma once

#include <mysql.h>

#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "config/settings.h"
#include "db/pool.h"

namespace tarnovel::db {

struct MysqlClose {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
struct StmtClose {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlClose>;
using StmtHandle = std::unique_ptr<MYSQL_STMT, StmtClose>;

struct ColumnBuffers;

// A prepared statement with the buffers its rows are read into, kept for the next execution.
struct Prepared {
    Prepared(std::string text, StmtHandle s);
    ~Prepared();
    std::string sql;
    StmtHandle stmt;
    std::unique_ptr<ColumnBuffers> columns;  // made at the first execution that returns rows
};

// Errors after which the connection cannot be used again.
bool isConnectionLost(int code);

class Connection {
public:
    static Result<std::unique_ptr<Connection>> connect(const config::Database& setting);

    // A cheap check that the server has not closed the socket while the connection sat idle.
    bool alive() const;
    // True once a statement failed in a way that leaves the connection unusable.
    bool broken() const { return broken_; }

    Status ping();
    // Fails when the rows end in an error, even after some were handed to onRow.
    Status query(std::string_view sql, std::span<const Value> params, const RowFn& onRow, bool firstRowOnly,
                 bool* gotRow);
    Result<ExecResult> exec(std::string_view sql, std::span<const Value> params);

    explicit Connection(MysqlHandle h);
    ~Connection();

private:
    Result<Prepared*> prepare(std::string_view sql);
    Result<Prepared*> execute(std::string_view sql, std::span<const Value> params);
    Error fail(Error e, std::string_view sql);
    void forget(std::string_view sql);

    MysqlHandle mysql_;
    bool broken_ = false;
    // Prepared statements by SQL text, most recently used first; bounded.
    std::list<Prepared> lru_;
    std::unordered_map<std::string_view, std::list<Prepared>::iterator> cache_;
};

}  // namespace tarnovel::db
