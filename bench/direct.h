// What the service benchmarks share: the bench server's settings, and the anchor that runs the same
// SQL directly with MariaDB Connector/C on one connection, with a prepared statement per query.
#pragma once

#include <mysql.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/settings.h"

namespace tarnovel::bench {

inline config::Settings benchSettings(const std::string& database) {
    const char* path = std::getenv("TARNOVEL_BENCH_CONFIG");
    if (!path) throw std::runtime_error("TARNOVEL_BENCH_CONFIG is not set; run scripts/bench");
    auto s = config::load(path);
    if (!s) throw std::runtime_error(s.error().message);
    s->database.name = database;
    return *s;
}

// A raw Connector/C connection with a prepared statement per query: the anchor.
struct Direct {
    struct Close { void operator()(MYSQL* m) const { mysql_close(m); } };
    struct StmtClose { void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); } };
    std::unique_ptr<MYSQL, Close> mysql{mysql_init(nullptr)};
    std::vector<std::unique_ptr<MYSQL_STMT, StmtClose>> stmts;

    explicit Direct(const config::Database& d) {
        mysql_optionsv(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(mysql.get(), d.host.c_str(), d.user.c_str(), d.password.c_str(), d.name.c_str(), d.port,
                                nullptr, 0))
            throw std::runtime_error(mysql_error(mysql.get()));
    }
    MYSQL_STMT* prepare(const char* sql) {
        auto& s = stmts.emplace_back(mysql_stmt_init(mysql.get()));
        if (mysql_stmt_prepare(s.get(), sql, std::strlen(sql))) throw std::runtime_error(mysql_stmt_error(s.get()));
        return s.get();
    }
    // Executes with one text or integer parameter and reads every column of every row as text.
    size_t run(MYSQL_STMT* s, const std::string& param) {
        MYSQL_BIND in{};
        in.buffer_type = MYSQL_TYPE_STRING;
        in.buffer = const_cast<char*>(param.data());
        in.buffer_length = param.size();
        return run(s, in);
    }
    size_t run(MYSQL_STMT* s, long long param) {
        MYSQL_BIND in{};
        in.buffer_type = MYSQL_TYPE_LONGLONG;
        in.buffer = &param;
        return run(s, in);
    }
    size_t run(MYSQL_STMT* s, MYSQL_BIND& in) {
        mysql_stmt_bind_param(s, &in);
        if (mysql_stmt_execute(s)) throw std::runtime_error(mysql_stmt_error(s));
        // every column as text, as a client that only passes values on would
        const unsigned n = mysql_stmt_field_count(s);
        std::vector<std::array<char, 256>> bufs(n);
        std::vector<unsigned long> lens(n);
        std::vector<MYSQL_BIND> out(n, MYSQL_BIND{});
        for (unsigned i = 0; i < n; ++i) {
            out[i].buffer_type = MYSQL_TYPE_STRING;
            out[i].buffer = bufs[i].data();
            out[i].buffer_length = bufs[i].size();
            out[i].length = &lens[i];
        }
        mysql_stmt_bind_result(s, out.data());
        size_t rows = 0;
        while (mysql_stmt_fetch(s) != MYSQL_NO_DATA) ++rows;
        mysql_stmt_free_result(s);
        return rows;
    }
};

// Setting up must succeed: a benchmark over missing rows would measure nothing.
template <class T>
void must(const Result<T>& r) {
    if (!r) throw std::runtime_error(r.error().message);
}

}  // namespace tarnovel::bench
