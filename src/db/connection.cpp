#include "db/connection.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#include <errmsg.h>
#include <mysqld_error.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarnovel::db {
namespace {

constexpr size_t kStatementCacheSize = 64;
constexpr unsigned kConnectTimeoutSeconds = 5;

Error clientError(MYSQL* m) { return Error{mysql_error(m), int(mysql_errno(m))}; }
Error stmtError(MYSQL_STMT* s) { return Error{mysql_stmt_error(s), int(mysql_stmt_errno(s))}; }

}  // namespace

// Column buffers of one statement. Text columns start small; a longer value is fetched whole.
struct ColumnBuffers {
    std::vector<MYSQL_BIND> binds;
    std::vector<int64_t> ints;
    std::vector<double> reals;
    std::vector<std::string> texts;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls, errors;
    std::vector<Value> values;
    std::vector<std::pair<enum_field_types, unsigned>> shape;  // each column's type and flags

    // True while the statement's columns are still those the buffers were made for; the server
    // re-prepares a statement by itself when its table changes, and the columns may change with it.
    bool fits(const MYSQL_STMT* stmt) const {
        if (stmt->field_count != shape.size() || !stmt->fields) return false;
        for (size_t i = 0; i < shape.size(); ++i)
            if (stmt->fields[i].type != shape[i].first || stmt->fields[i].flags != shape[i].second) return false;
        return true;
    }

    explicit ColumnBuffers(MYSQL_RES* meta) {
        unsigned n = mysql_num_fields(meta);
        MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        for (unsigned i = 0; i < n; ++i) shape.emplace_back(fields[i].type, fields[i].flags);
        binds.assign(n, MYSQL_BIND{});
        ints.assign(n, 0);
        reals.assign(n, 0);
        texts.assign(n, std::string());
        lengths.assign(n, 0);
        nulls.assign(n, 0);
        errors.assign(n, 0);
        values.assign(n, Null{});
        for (unsigned i = 0; i < n; ++i) {
            MYSQL_BIND& b = binds[i];
            b.length = &lengths[i];
            b.is_null = &nulls[i];
            b.error = &errors[i];
            switch (fields[i].type) {
                case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_INT24:
                case MYSQL_TYPE_LONG: case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR:
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &ints[i];
                    b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
                    break;
                case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE:
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = &reals[i];
                    break;
                default:  // text, and DECIMAL as its exact digits (the library's own conversion follows the locale)
                    b.buffer_type = MYSQL_TYPE_STRING;
                    texts[i].resize(64);
                    b.buffer = texts[i].data();
                    b.buffer_length = texts[i].size();
                    break;
            }
        }
    }

    // Turns the fetched buffers into values. Only a text can be longer than its buffer (numbers are
    // read into 64-bit integers of the column's signedness and doubles); such a text is fetched
    // again, whole.
    Status collect(MYSQL_STMT* stmt) {
        for (size_t i = 0; i < binds.size(); ++i) {
            MYSQL_BIND& b = binds[i];
            if (nulls[i]) {
                values[i] = Null{};
            } else if (b.buffer_type == MYSQL_TYPE_LONGLONG) {
                if (b.is_unsigned && uint64_t(ints[i]) > uint64_t(INT64_MAX))
                    values[i] = std::to_string(uint64_t(ints[i]));  // does not fit: reads fail as integers
                else
                    values[i] = ints[i];
            } else if (b.buffer_type == MYSQL_TYPE_DOUBLE) {
                values[i] = reals[i];
            } else {
                unsigned long len = lengths[i];
                if (len > b.buffer_length) {
                    std::string whole(len, '\0');
                    MYSQL_BIND one{};
                    one.buffer_type = MYSQL_TYPE_STRING;
                    one.buffer = whole.data();
                    one.buffer_length = len;
                    unsigned long got = 0;
                    one.length = &got;
                    if (mysql_stmt_fetch_column(stmt, &one, unsigned(i), 0) != 0) return stmtError(stmt);
                    values[i] = std::move(whole);
                } else if (auto* text = std::get_if<std::string>(&values[i])) {
                    text->assign(texts[i].data(), len);  // reuses the previous row's allocation
                } else {
                    values[i] = std::string(texts[i].data(), len);
                }
            }
        }
        return success();
    }
};

namespace {

struct ResultMeta {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

Status bindAndExecute(MYSQL_STMT* stmt, std::span<const Value> params) {
    if (mysql_stmt_param_count(stmt) != params.size())
        return Error{"statement expects " + std::to_string(mysql_stmt_param_count(stmt)) + " values, got " +
                     std::to_string(params.size())};
    std::vector<MYSQL_BIND> binds(params.size(), MYSQL_BIND{});
    std::vector<my_bool> flags(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        MYSQL_BIND& b = binds[i];
        const Value& v = params[i];
        if (std::holds_alternative<Null>(v)) {
            b.buffer_type = MYSQL_TYPE_NULL;
        } else if (auto p = std::get_if<int64_t>(&v)) {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = const_cast<int64_t*>(p);
        } else if (auto p = std::get_if<double>(&v)) {
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = const_cast<double*>(p);
        } else if (auto p = std::get_if<std::string>(&v)) {
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(p->data());
            b.buffer_length = p->size();
        } else if (auto p = std::get_if<bool>(&v)) {
            flags[i] = *p;
            b.buffer_type = MYSQL_TYPE_TINY;
            b.buffer = &flags[i];
        }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) return Error{mysql_stmt_error(stmt)};
    if (mysql_stmt_execute(stmt) != 0) return stmtError(stmt);
    return success();
}

// Reads the rows of an executed statement. They are not stored first but read as the server sends
// them, so a failure (the connection lost, the statement killed) can come after some were handed over.
Status readRows(Prepared& p, const RowFn& onRow, bool firstRowOnly, bool* gotRow) {
    MYSQL_STMT* stmt = p.stmt.get();
    auto& cols = p.columns;
    if (!cols || !cols->fits(stmt)) {
        std::unique_ptr<MYSQL_RES, ResultMeta> meta(mysql_stmt_result_metadata(stmt));
        if (!meta) return Error{"statement returns no rows"};
        cols = std::make_unique<ColumnBuffers>(meta.get());
        if (mysql_stmt_bind_result(stmt, cols->binds.data()) != 0) {
            cols.reset();
            return stmtError(stmt);
        }
    }
    if (gotRow) *gotRow = false;
    for (;;) {
        int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA) return success();
        if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) {  // a truncated text is fetched whole by collect()
            // The library keeps a failure to read the next row (the connection lost, an error the
            // server sent instead of it) with the connection, not with the statement.
            return mysql_stmt_errno(stmt) != 0 ? stmtError(stmt) : clientError(stmt->mysql);
        }
        if (auto s = cols->collect(stmt); !s) return s;
        if (gotRow) *gotRow = true;
        onRow(Row(cols->values));
        if (firstRowOnly) return success();
    }
}

}  // namespace

Prepared::Prepared(std::string text, StmtHandle s) : sql(std::move(text)), stmt(std::move(s)) {}
Prepared::~Prepared() = default;

Connection::Connection(MysqlHandle h) : mysql_(std::move(h)) {}
Connection::~Connection() = default;

bool isConnectionLost(int code) {
    switch (code) {
        case CR_SERVER_GONE_ERROR:     // 2006
        case CR_SERVER_LOST:           // 2013
        case CR_COMMANDS_OUT_OF_SYNC:  // 2014
        case CR_SERVER_LOST_EXTENDED:  // 2055
        case ER_CONNECTION_KILLED:     // 1927
        case ER_SERVER_SHUTDOWN:       // 1053
            return true;
        default:
            return false;
    }
}

Result<std::unique_ptr<Connection>> Connection::connect(const config::Database& s) {
    MysqlHandle m(mysql_init(nullptr));
    if (!m) return Error{"out of memory"};
    unsigned timeout = kConnectTimeoutSeconds;
    my_bool off = 0;
    mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(m.get(), MYSQL_OPT_RECONNECT, &off);  // a silent reconnect would lose prepared statements
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (s.tls != config::Tls::Off) {
        mysql_ssl_set(m.get(), nullptr, nullptr, s.tlsCa.empty() ? nullptr : s.tlsCa.c_str(), nullptr, nullptr);
        my_bool on = 1;
        if (s.tls == config::Tls::Required || s.tls == config::Tls::Verify)
            mysql_optionsv(m.get(), MYSQL_OPT_SSL_ENFORCE, &on);
        my_bool verify = s.tls == config::Tls::Verify;
        mysql_optionsv(m.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    }
    const bool viaSocket = !s.socket.empty();
    if (!mysql_real_connect(m.get(), viaSocket ? "localhost" : s.host.c_str(), s.user.c_str(), s.password.c_str(),
                            s.name.c_str(), viaSocket ? 0 : s.port, viaSocket ? s.socket.c_str() : nullptr,
                            CLIENT_FOUND_ROWS))
        return clientError(m.get());
    // The library may settle for plain text when the server offers no TLS; "required" never does.
    if ((s.tls == config::Tls::Required || s.tls == config::Tls::Verify) && !mysql_get_ssl_cipher(m.get()))
        return Error{"the database server does not offer TLS, which the setting tls = \"" +
                         std::string(s.tls == config::Tls::Verify ? "verify" : "required") + "\" requires",
                     CR_SSL_CONNECTION_ERROR};
    auto c = std::make_unique<Connection>(std::move(m));
    // The history's triggers record this computer's name from here; without it, the user@host.
    if (!s.station.empty()) {
        const Value name[] = {s.station};
        if (auto set = c->exec("SET @tarnovel_station = ?", name); !set) return set.error();
    }
    return c;
}

std::string_view connectFailure(const Error& e) {
    switch (e.code) {
        case CR_CONNECTION_ERROR: case CR_CONN_HOST_ERROR: case CR_UNKNOWN_HOST: case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST: case CR_SERVER_HANDSHAKE_ERR: case ER_CON_COUNT_ERROR: case ER_HOST_IS_BLOCKED:
        case ER_HOST_NOT_PRIVILEGED: case ER_SERVER_SHUTDOWN:
            return "server";
        case ER_ACCESS_DENIED_ERROR: case ER_ACCESS_DENIED_NO_PASSWORD_ERROR: case CR_AUTH_PLUGIN_CANNOT_LOAD:
            return "login";
        case ER_DBACCESS_DENIED_ERROR:
            return "rights";
        case ER_BAD_DB_ERROR:
            return "database";
        case CR_SSL_CONNECTION_ERROR:
            return "tls";
        default:
            return "other";
    }
}

bool Connection::alive() const {
    if (broken_) return false;
#ifdef _WIN32
    // Winsock has no MSG_DONTWAIT: ask first whether anything is waiting, without waiting.
    const SOCKET fd = SOCKET(mysql_get_socket(mysql_.get()));
    if (fd == INVALID_SOCKET) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval now{0, 0};
    // Readable means closed by the server, failed, or unexpected bytes (an error packet sent before
    // closing): not usable either way. Nothing waiting: healthy.
    return select(0, &readable, nullptr, nullptr, &now) == 0;
#else
    int fd = int(mysql_get_socket(mysql_.get()));
    if (fd < 0) return false;
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return false;                                            // the server closed it
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;           // nothing waiting: healthy
    return false;  // unexpected bytes (an error packet sent before closing): not usable
#endif
}

Status Connection::ping() {
    if (mysql_ping(mysql_.get()) != 0) {
        Error e = clientError(mysql_.get());
        broken_ = broken_ || isConnectionLost(e.code);
        return e;
    }
    return success();
}

Error Connection::fail(Error e, std::string_view sql) {
    if (isConnectionLost(e.code)) broken_ = true;
    forget(sql);  // a statement that failed is prepared afresh next time
    return e;
}

void Connection::forget(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) return;
    auto node = it->second;
    cache_.erase(it);
    lru_.erase(node);
}

Result<Prepared*> Connection::prepare(std::string_view sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second);
        return &*it->second;
    }
    StmtHandle stmt(mysql_stmt_init(mysql_.get()));
    if (!stmt) return clientError(mysql_.get());
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return fail(stmtError(stmt.get()), sql);
    if (lru_.size() >= kStatementCacheSize) {
        cache_.erase(lru_.back().sql);
        lru_.pop_back();
    }
    lru_.emplace_front(std::string(sql), std::move(stmt));
    cache_.emplace(lru_.front().sql, lru_.begin());
    return &lru_.front();
}

// The statement for sql, taken from the cache or prepared, with params bound and executed.
Result<Prepared*> Connection::execute(std::string_view sql, std::span<const Value> params) {
    auto prepared = prepare(sql);
    if (!prepared) return prepared;
    if (auto s = bindAndExecute((*prepared)->stmt.get(), params); !s) return fail(s.error(), sql);
    return prepared;
}

Status Connection::query(std::string_view sql, std::span<const Value> params, const RowFn& onRow,
                         bool firstRowOnly, bool* gotRow) {
    auto prepared = execute(sql, params);
    if (!prepared) return prepared.error();
    MYSQL_STMT* stmt = (*prepared)->stmt.get();
    Status read = readRows(**prepared, onRow, firstRowOnly, gotRow);
    // Whatever happened, the rest of the result is discarded before the statement can run again. The
    // library clears the connection's error first and reports nothing itself, so an error there now
    // was the connection lost while discarding.
    mysql_stmt_free_result(stmt);
    if (isConnectionLost(int(mysql_errno(mysql_.get())))) broken_ = true;
    if (!read) return fail(read.error(), sql);
    return read;
}

Result<ExecResult> Connection::exec(std::string_view sql, std::span<const Value> params) {
    auto prepared = execute(sql, params);
    if (!prepared) return prepared.error();
    MYSQL_STMT* stmt = (*prepared)->stmt.get();
    ExecResult r{int64_t(mysql_stmt_insert_id(stmt)), uint64_t(mysql_stmt_affected_rows(stmt))};
    mysql_stmt_free_result(stmt);
    return r;
}

}  // namespace tarnovel::db
