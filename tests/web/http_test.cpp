// Reading requests: pieces arriving byte by byte, pipelining, limits and malformed input.
#include "host/web/http.h"

#include <gtest/gtest.h>

namespace tarnovel::host::web {
namespace {

using Progress = RequestReader::Progress;

TEST(RequestReader, ReadsARequestArrivingByteByByteThenThePipelinedNext) {
    const std::string wire =
        "POST /bridge/GetStats?x=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 2\r\nX-A:  spaced \r\n\r\n[]"
        "GET /logo%20(backup).ico HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    RequestReader reader(16 * 1024, 1024);
    std::string in;
    size_t fed = 0;
    Progress p = Progress::NeedMore;
    while (p == Progress::NeedMore && fed < wire.size()) {
        in.push_back(wire[fed++]);
        p = reader.read(in);
    }
    ASSERT_EQ(p, Progress::Ready);
    Request first = reader.take();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/bridge/GetStats");
    EXPECT_EQ(first.query, "x=1");
    EXPECT_EQ(first.body, "[]");
    EXPECT_EQ(*first.header("x-a"), "spaced");
    EXPECT_TRUE(first.keepAlive);

    in += wire.substr(fed);
    ASSERT_EQ(reader.read(in), Progress::Ready);
    Request second = reader.take();
    EXPECT_EQ(second.path, "/logo (backup).ico");
    EXPECT_FALSE(second.keepAlive);
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(reader.read(in), Progress::NeedMore);
    EXPECT_FALSE(reader.midRequest());
}

TEST(RequestReader, RefusesWhatItCannotServe) {
    struct Case {
        const char* name;
        std::string wire;
        int status;
    };
    const Case cases[] = {
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", 413},
        {"huge Content-Length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
        {"header over the limit", "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a'), 431},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 505},
        {"absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", 400},
        {"bad escape", "GET /a%zz HTTP/1.1\r\n\r\n", 400},
        {"NUL escape", "GET /a%00 HTTP/1.1\r\n\r\n", 400},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        {"space before colon", "GET / HTTP/1.1\r\nA : b\r\n\r\n", 400},
        {"unknown expectation", "POST / HTTP/1.1\r\nExpect: magic\r\nContent-Length: 1\r\n\r\n", 417},
    };
    for (const Case& c : cases) {
        RequestReader reader(1024, 1024);
        std::string in = c.wire;
        EXPECT_EQ(reader.read(in), Progress::Failed) << c.name;
        EXPECT_EQ(reader.failure().status, c.status) << c.name;
        EXPECT_TRUE(reader.failure().close) << c.name;
    }
}

TEST(RequestReader, AsksForTheBodyOnlyWhenTheClientExpectsContinue) {
    RequestReader reader(1024, 1024);
    std::string in = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    EXPECT_EQ(reader.read(in), Progress::NeedMore);
    EXPECT_TRUE(reader.wantsContinue());
    EXPECT_TRUE(reader.midRequest());
    reader.continueSent();
    in += "[]";
    EXPECT_EQ(reader.read(in), Progress::Ready);
    EXPECT_EQ(reader.take().body, "[]");
}

TEST(RequestReader, Http10KeepsAliveOnlyWhenAsked) {
    for (auto [connection, keep] : {std::pair{"", false}, {"Connection: keep-alive\r\n", true}}) {
        RequestReader reader(1024, 1024);
        std::string in = std::string("GET / HTTP/1.0\r\n") + connection + "\r\n";
        ASSERT_EQ(reader.read(in), Progress::Ready);
        EXPECT_EQ(reader.take().keepAlive, keep) << connection;
    }
}

TEST(Http, QueryAndCookieValues) {
    EXPECT_EQ(queryParam("a=1&token=ab%20c+d", "token"), "ab c d");
    EXPECT_EQ(queryParam("tokenx=1", "token"), std::nullopt);
    EXPECT_EQ(cookieValue("a=1; tarnovel_token_80=\"xyz\" ;b=2", "tarnovel_token_80"), "xyz");
    EXPECT_EQ(cookieValue("tarnovel_token_8=1", "tarnovel_token_80"), std::nullopt);
}

TEST(Http, HeadCountsTheBodyAndSaysWhenItCloses) {
    Response r = errorResponse(404, "not \"found\"");
    EXPECT_EQ(r.body, R"({"error":"not \"found\""})");
    std::string h = head(r, true, false);
    EXPECT_EQ(h.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    EXPECT_NE(h.find("Content-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(h.find("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_EQ(h.find("Connection:"), std::string::npos);
    EXPECT_NE(head(r, false, false).find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(h.substr(h.size() - 4), "\r\n\r\n");
}

}  // namespace
}  // namespace tarnovel::host::web
