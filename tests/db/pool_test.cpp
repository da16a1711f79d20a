// The connection pool against the real server: bound values, typed reads, limits under load.
#include <mysqld_error.h>

#include <atomic>
#include <thread>

#include "db/connection.h"
#include "fixture.h"
#include "listener.h"

using namespace tarnovel;
using namespace tarnovel::testing;

namespace {

std::shared_ptr<db::Pool> open(const config::Settings& s) {
    auto p = db::Pool::open(s.database);
    EXPECT_TRUE(p);
    (*p)->setLimits(10, 5);
    return *p;
}

TEST(Pool, OpeningChecksTheFormOnlyAndConnectsLazily) {
    config::Database d;
    d.host = "127.0.0.1";
    d.port = 1;  // nothing listens there, but opening must not notice
    d.user = "u";
    d.name = "n";
    auto p = db::Pool::open(d);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)->counts().open, 0);
    EXPECT_FALSE((*p)->ping());
    EXPECT_EQ((*p)->counts().open, 0);  // a failed connect gives its slot back
    d.name = "";
    EXPECT_FALSE(db::Pool::open(d));
}

TEST(Pool, BoundValuesRoundTrip) {
    Scratch db;
    db.sql("CREATE TABLE v (id BIGINT AUTO_INCREMENT PRIMARY KEY, i BIGINT NULL, d DOUBLE NULL, t MEDIUMTEXT NULL, b TINYINT NULL, m DECIMAL(20,4) NULL)");
    auto pool = open(db.settings());
    const std::string awkward = "it's \"quoted\" \\ back'; DROP TABLE v; -- <b>x</b> 😀 مشتری";
    std::string longText(70000, 'x');
    const db::Value row1[] = {int64_t(-9007199254740993), 1.25, awkward, true, std::string("12345678901234.5678")};
    const db::Value row2[] = {db::Null{}, db::Null{}, longText, false, db::Null{}};
    auto a = pool->exec("INSERT INTO v (i, d, t, b, m) VALUES (?, ?, ?, ?, ?)", row1);
    ASSERT_TRUE(a) << a.error().message;
    auto b = pool->exec("INSERT INTO v (i, d, t, b, m) VALUES (?, ?, ?, ?, ?)", row2);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->insertId, a->insertId + 1);

    std::vector<std::tuple<bool, int64_t, double, std::string, int64_t, double>> rows;
    auto q = pool->query("SELECT i, d, t, b, m FROM v ORDER BY id", {}, [&](const db::Row& r) {
        int64_t i = -1, flag = -1;
        double d = -1, m = -1;
        std::string t;
        bool whole = r.scan(i, d, t, flag, m);
        rows.emplace_back(whole, i, d, t, flag, m);
    });
    ASSERT_TRUE(q) << q.error().message;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::make_tuple(true, int64_t(-9007199254740993), 1.25, awkward, int64_t(1), 12345678901234.5678));
    // A NULL stops the read at its column: the fields from there on keep their values.
    EXPECT_EQ(rows[1], std::make_tuple(false, int64_t(-1), -1.0, std::string(), int64_t(-1), -1.0));
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM v"), 2);
}

TEST(Pool, NumericReadsAreExactAndLocaleFree) {
    Scratch db;
    auto pool = open(db.settings());
    double sum = 0, dec = 0;
    int64_t n = 0;
    std::string asText;
    auto r = pool->queryRow("SELECT SUM(x), CAST(1.25 AS DECIMAL(10,2)), COUNT(*), CAST(1.25 AS DECIMAL(10,2)) FROM "
                            "(SELECT 0.1 AS x UNION ALL SELECT 0.2) s",
                            {}, [&](const db::Row& row) { EXPECT_TRUE(row.scan(sum, dec, n, asText)); });
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_DOUBLE_EQ(sum, 0.3);
    EXPECT_EQ(dec, 1.25);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(asText, "1.25");

    auto none = pool->queryRow("SELECT 1 FROM DUAL WHERE 1 = 0", {}, [](const db::Row&) { FAIL(); });
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// Statements and their row buffers are kept per connection; a change of the table underneath must
// still read right, and a long value after short ones must arrive whole.
TEST(Pool, KeptStatementsReadRightAfterATableChange) {
    Scratch db;
    db.sql("CREATE TABLE w (a INT, b INT)");
    db.sql("INSERT INTO w VALUES (1, 2)");
    auto pool = open(db.settings());
    pool->setLimits(1, 1);  // one connection, so every query below reuses the kept statement
    auto read = [&] {
        std::vector<std::string> out;
        EXPECT_TRUE(pool->query("SELECT a, b FROM w ORDER BY a", {}, [&](const db::Row& r) {
            std::string a, b;
            r.scan(a, b);
            out.push_back(a + "|" + b);
        }));
        return out;
    };
    EXPECT_EQ(read(), std::vector<std::string>{"1|2"});
    db.sql("ALTER TABLE w MODIFY b TEXT");
    db.sql("INSERT INTO w VALUES (2, '" + std::string(300, 'y') + "'), (3, 'short')");
    EXPECT_EQ(read(), (std::vector<std::string>{"1|2", "2|" + std::string(300, 'y'), "3|short"}));
    db.sql("ALTER TABLE w MODIFY a DOUBLE");
    EXPECT_EQ(read(), (std::vector<std::string>{"1|2", "2|" + std::string(300, 'y'), "3|short"}));
}

TEST(Pool, StatementErrorsKeepTheConnection) {
    Scratch db;
    db.sql("CREATE TABLE u (k INT PRIMARY KEY)");
    auto pool = open(db.settings());
    const db::Value one[] = {int64_t(1)};
    ASSERT_TRUE(pool->exec("INSERT INTO u VALUES (?)", one));
    auto dup = pool->exec("INSERT INTO u VALUES (?)", one);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().code, ER_DUP_ENTRY);
    EXPECT_FALSE(pool->exec("SELEC nonsense", {}));
    const db::Value wrongCount[] = {int64_t(1), int64_t(2)};
    EXPECT_FALSE(pool->exec("INSERT INTO u VALUES (?)", wrongCount));
    EXPECT_EQ(pool->counts().open, 1);
    EXPECT_TRUE(pool->ping());
}

// The server kills the connection once the first rows of a long list are here. Rows are read as
// they arrive, so those read by then are only part of the list: the query must fail with the
// client's error rather than answer them, the pool must close that connection, and the next query
// must run on a fresh one. A list that fits whole in the socket buffers may have arrived before the
// kill lands and is rightly answered whole; the list doubles until the kill lands mid-stream.
TEST(Pool, AListCutShortFails) {
    Scratch db;
    db.sql("CREATE TABLE big (id INT PRIMARY KEY, pad CHAR(200) NOT NULL)");
    db.sql("INSERT INTO big SELECT seq, REPEAT('x', 200) FROM seq_1_to_32768");
    auto pool = open(db.settings());
    auto killer = open(serverSettings());
    ASSERT_TRUE(killer->ping());  // connected before the list starts, so the kill comes at once
    const std::string list = "SELECT CONNECTION_ID(), id, pad FROM big ORDER BY id";
    int64_t rows = 32768, read = 0, victim = 0;
    Error cut;
    for (;; rows *= 2) {
        read = 0;
        auto s = pool->query(list, {}, [&](const db::Row& r) {
            if (read++ > 0) return;
            ASSERT_TRUE(r.integer(0, victim));
            const db::Value id[] = {victim};
            ASSERT_TRUE(killer->exec("KILL CONNECTION ?", id));
        });
        if (!s) {
            cut = s.error();
            break;
        }
        EXPECT_EQ(read, rows);  // never part of the list as if it were all of it
        // 55 MB is beyond any socket buffers: by then the kill must have landed mid-stream
        ASSERT_LT(rows, 32768 << 3) << "the kill never landed while the rows streamed";
        db.sql("INSERT INTO big SELECT id + " + std::to_string(rows) + ", pad FROM big");
    }
    EXPECT_LT(read, rows);
    EXPECT_TRUE(db::isConnectionLost(cut.code)) << cut.code << ": " << cut.message;
    EXPECT_FALSE(cut.message.empty());
    EXPECT_EQ(pool->counts().open, 0);

    int64_t after = 0, connection = 0;
    auto again = pool->query(list, {}, [&](const db::Row& r) {
        r.integer(0, connection);
        ++after;
    });
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(after, rows);
    EXPECT_NE(connection, victim);
}

// A session keeps its one connection for all its statements while others use the pool, and gives
// it back at its end.
TEST(Pool, SessionKeepsItsConnection) {
    Scratch db;
    auto pool = open(db.settings());
    {
        auto session = pool->session();
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->exec("SET @mark = 7", {}));
        ASSERT_TRUE(pool->exec("SET @mark = 8", {}));  // another connection: this one is taken
        EXPECT_EQ(pool->counts().open, 2);
        int64_t mark = 0;
        auto r = session->queryRow("SELECT @mark", {}, [&](const db::Row& row) { row.scan(mark); });
        ASSERT_TRUE(r && *r);
        EXPECT_EQ(mark, 7);
    }
    EXPECT_EQ(pool->counts().idle, 2);
}

// The test server offers no TLS: "required" and "verify" must refuse to fall back to plain text.
TEST(Pool, TlsModes) {
    for (auto [mode, connects] : {std::pair{config::Tls::Off, true}, {config::Tls::Preferred, true},
                                  {config::Tls::Required, false}, {config::Tls::Verify, false}}) {
        config::Settings s = serverSettings();
        s.database.tls = mode;
        auto pool = db::Pool::open(s.database);
        ASSERT_TRUE(pool);
        EXPECT_EQ(bool((*pool)->ping()), connects) << int(mode);
    }
}

// 50 threads at once: never more than 10 connections on the server, at most 5 kept afterwards.
TEST(Pool, LimitsHoldUnderLoad) {
    Scratch db;
    auto pool = open(db.settings());
    auto watcher = open(serverSettings());
    std::atomic<bool> done{false};
    std::atomic<int64_t> most{0};
    std::thread watch([&] {
        // connections on the scratch database, but for the fixture's own
        const db::Value name[] = {db.name(), db.count("SELECT CONNECTION_ID()")};
        while (!done) {
            int64_t n = 0;  // a failed sample only leaves this one out
            (void)watcher->queryRow("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND ID <> ?", name,
                                    [&](const db::Row& r) { r.scan(n); });
            if (n > most) most = n;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::atomic<int> ok{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 50; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                int64_t v = 0;
                auto r = pool->queryRow("SELECT SLEEP(0.02) + 1", {}, [&](const db::Row& row) { row.scan(v); });
                if (r && *r && v == 1) ++ok;
                EXPECT_LE(pool->counts().open, 10);
            }
        });
    for (auto& c : callers) c.join();
    done = true;
    watch.join();
    EXPECT_EQ(ok, 200);
    EXPECT_GE(most, 2);  // the watcher did see the load
    EXPECT_LE(most, 10);
    EXPECT_LE(pool->counts().idle, 5);
    EXPECT_LE(pool->counts().open, 5);
}

// A server that accepts the TCP connection but never says a word: each attempt gives up after about 5 s.
TEST(Pool, SilentServerTimesOut) {
    Listener silent(true);  // the system completes the handshake; nobody ever answers
    ASSERT_TRUE(silent.ok());
    config::Database d = serverSettings().database;
    d.port = silent.port();
    auto pool = db::Pool::open(d);
    ASSERT_TRUE(pool);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE((*pool)->ping());
    EXPECT_GT(since(start), 3.0);
    EXPECT_LT(since(start), 15.0);
}

}  // namespace
