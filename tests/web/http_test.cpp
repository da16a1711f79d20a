// Reading requests: pieces arriving byte by byte, pipelining, limits and malformed input.
#include "host/web/http.h"

#include <gtest/gtest.h>

namespace tarnovel::host::web {
namespace {

using Progress = RequestReader::Progress;

// Feeds raw bytes to RequestReader and checks what it makes of them, then checks the helpers for
// queries, cookies and response heads. The caller owns the input string: it appends bytes and
// calls read(), which removes what it has used and leaves the start of a following request in
// place. NeedMore asks for more bytes, Ready means take() can hand over the request, and Failed
// means failure() holds the status to answer with. A reader serves several requests in turn, so
// take() must come before the next read() for a new request.
TEST(RequestReader, ReadsARequestArrivingByteByByteThenThePipelinedNext) {
    const std::string wire =
        "POST /bridge/GetStats?x=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 2\r\nX-A:  spaced \r\n\r\n[]"
        "GET /logo%20(backup).ico HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    // The first limit is for the head, the second for the body.
    RequestReader reader(16 * 1024, 1024);
    std::string in;
    size_t fed = 0;
    Progress p = Progress::NeedMore;
    // The loop stops at the byte that completes the first body, and fed then marks where the rest
    // of the wire text begins.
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
    // The name is asked for in lower case although it was sent as "X-A", and the blanks around the
    // value are gone.
    EXPECT_EQ(*first.header("x-a"), "spaced");
    // HTTP/1.1 keeps the connection open unless a header says otherwise, as the second request
    // does.
    EXPECT_TRUE(first.keepAlive);

    in += wire.substr(fed);
    ASSERT_EQ(reader.read(in), Progress::Ready);
    Request second = reader.take();
    EXPECT_EQ(second.path, "/logo (backup).ico");
    EXPECT_FALSE(second.keepAlive);
    // Both requests are fully used up, so the reader is idle: it wants more bytes but is not in
    // the middle of a request.
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(reader.read(in), Progress::NeedMore);
    EXPECT_FALSE(reader.midRequest());
}

// Feeds `wire` in two pieces cut at `cut`, as a slow client might send it; the outcome of the last read.
Progress readCut(RequestReader& reader, const std::string& wire, size_t cut) {
    // A cut of 0 makes the first read see an empty string, which must simply ask for more.
    std::string in = wire.substr(0, cut);
    Progress p = reader.read(in);
    // The first piece may already settle the outcome, and then the rest is not fed.
    if (p != Progress::NeedMore) return p;
    in += wire.substr(cut);
    return reader.read(in);
}

// Runs each bad request once for every place it can be cut in two, so that the status cannot
// depend on how the network splits the bytes.
TEST(RequestReader, RefusesWhatTheGrammarRefusesWhereverTheBytesAreCut) {
    struct Case {
        const char* name;
        std::string wire;
        int status;
    };
    const std::string ok = "GET / HTTP/1.1\r\n";
    // A length of 1025 is one over the body limit and is refused from the head alone, before a
    // body arrives. A length too large for 64 bits also gives 413, not 400. Repeated lengths are
    // refused even when they agree, and a transfer coding gives 501 even beside a valid length.
    // The two texts holding a NUL are built with explicit sizes, 21 and 10, because a plain
    // literal would end at the NUL.
    const Case cases[] = {
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", 413},
        {"huge Content-Length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
        {"header over the limit", ok + "X: " + std::string(2000, 'a'), 431},
        {"header over the limit, complete", ok + "X: " + std::string(2000, 'a') + "\r\n\r\n", 431},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"any transfer coding, with a length", "POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: identity\r\n\r\n[]", 501},
        {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n[]", 400},
        {"a list of lengths", "POST / HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\n[]", 400},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"plus-signed length", "POST / HTTP/1.1\r\nContent-Length: +2\r\n\r\n[]", 400},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", 400},
        {"two Hosts", ok + "Host: 127.0.0.1:1\r\nHost: evil\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"a fourth part", "GET / HTTP/1.1 x\r\n\r\n", 400},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"tabs between the parts", "GET\t/\tHTTP/1.1\r\n\r\n", 400},
        {"space before the method", " GET / HTTP/1.1\r\n\r\n", 400},
        {"space after the version", "GET / HTTP/1.1 \r\n\r\n", 400},
        {"lower-case version", "GET / http/1.1\r\n\r\n", 400},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 505},
        {"absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", 400},
        {"NUL in the target", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), 400},
        {"DEL in the target", "GET /a\x7f HTTP/1.1\r\n\r\n", 400},
        {"bad escape", "GET /a%zz HTTP/1.1\r\n\r\n", 400},
        {"NUL escape", "GET /a%00 HTTP/1.1\r\n\r\n", 400},
        {"newline escape", "GET /a%0a HTTP/1.1\r\n\r\n", 400},
        {"control byte in a header name", ok + "X\x01Y: b\r\n\r\n", 400},
        {"NUL in a header value", ok + std::string("A: b\0c\r\n\r\n", 10), 400},
        {"DEL in a header value", ok + "A: b\x7f\r\n\r\n", 400},
        {"escape in a header value", ok + "A: \x1b[31m\r\n\r\n", 400},
        {"bare CR in a header value", ok + "A: b\rc\r\n\r\n", 400},
        {"header line without a colon", ok + "A b\r\n\r\n", 400},
        {"empty header name", ok + ": b\r\n\r\n", 400},
        {"folded header", ok + "A: b\r\n c\r\n\r\n", 400},
        {"folded with a tab", ok + "A: b\r\n\tc\r\n\r\n", 400},
        {"space before colon", ok + "A : b\r\n\r\n", 400},
        {"tab before colon", ok + "A\t: b\r\n\r\n", 400},
        {"bare LF ending the request line", "GET / HTTP/1.1\nHost: h\r\n\r\n", 400},
        {"bare LF ending a header", ok + "Host: h\nX: y\r\n\r\n", 400},
        {"bare LF ending the head", ok + "Host: h\r\n\n", 400},
        {"bare LFs only", "GET / HTTP/1.1\nHost: h\n\n", 400},
        {"bare LF before the request", "\nGET / HTTP/1.1\r\n\r\n", 400},
        {"unknown expectation", "POST / HTTP/1.1\r\nExpect: magic\r\nContent-Length: 1\r\n\r\n", 417},
    };
    for (const Case& c : cases) {
        // The last cut equals the full size, so the whole request also arrives in one piece.
        for (size_t cut = 0; cut <= c.wire.size(); ++cut) {
            RequestReader reader(1024, 1024);
            ASSERT_EQ(readCut(reader, c.wire, cut), Progress::Failed) << c.name << ", cut at " << cut;
            EXPECT_EQ(reader.failure().status, c.status) << c.name << ", cut at " << cut;
            // After a refusal the reader cannot tell where the next request would start, so the
            // connection has to close.
            EXPECT_TRUE(reader.failure().close) << c.name;
        }
    }
}

// The accepted oddities are empty lines before the request, a tab or UTF-8 bytes inside a value,
// an empty value, and blanks around the length.
TEST(RequestReader, KeepsWhatTheGrammarAllows) {
    const std::string wire = "\r\n\r\nPOST /a%20b?q=1 HTTP/1.1\r\nX-Tab: a\tb\r\nX-Text: \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85\r\n"
                             "X-Empty:\r\nContent-Length:\t 3 \r\n\r\na\nb";
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        RequestReader reader(1024, 1024);
        ASSERT_EQ(readCut(reader, wire, cut), Progress::Ready) << "cut at " << cut;
        Request r = reader.take();
        EXPECT_EQ(r.path, "/a b");
        EXPECT_EQ(*r.header("x-tab"), "a\tb");
        EXPECT_EQ(*r.header("x-text"), "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85");
        EXPECT_EQ(*r.header("x-empty"), "");
        EXPECT_EQ(r.body, "a\nb");  // the body is not the head: its bytes are the client's
    }
}

// The larger limit needs the whole path to match: "ExportListX" falls back to 1024, while a query
// after the path changes nothing. Both limits are inclusive, so 4096 and 1024 pass and 4097 and
// 1025 fail.
TEST(RequestReader, OnlyTheLargePathMayCarryTheLargerBody) {
    struct Case {
        const char* target;
        size_t length;
        bool accepted;
    } cases[] = {
        {"/bridge/ExportList", 4096, true},
        {"/bridge/ExportList", 4097, false},
        {"/bridge/Export%4cist", 4096, true},  // the decoded path is what counts
        {"/bridge/ExportList?x=1", 4096, true},
        {"/bridge/GetStats", 1025, false},
        {"/bridge/ExportListX", 1025, false},
        {"/bridge/GetStats", 1024, true},
    };
    for (const Case& c : cases) {
        RequestReader reader(1024, 1024, "/bridge/ExportList", 4096);
        // The body is a run of "[", which is not valid JSON; the reader counts bytes and leaves
        // their meaning to others.
        std::string in = std::string("POST ") + c.target + " HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) +
                         "\r\n\r\n" + std::string(c.length, '[');
        const Progress p = reader.read(in);
        EXPECT_EQ(p, c.accepted ? Progress::Ready : Progress::Failed) << c.target << " " << c.length;
        if (!c.accepted) {
            EXPECT_EQ(reader.failure().status, 413) << c.target;
        }
    }
}

TEST(RequestReader, AsksForTheBodyOnlyWhenTheClientExpectsContinue) {
    RequestReader reader(1024, 1024);
    std::string in = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    // The head is complete but the body has not come. The client may hold it back until it gets
    // the interim answer, so the caller has to ask wantsContinue() at this point.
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
        // The connection text is either a whole header line or nothing, so the final line break
        // ends the head in both cases.
        std::string in = std::string("GET / HTTP/1.0\r\n") + connection + "\r\n";
        ASSERT_EQ(reader.read(in), Progress::Ready);
        EXPECT_EQ(reader.take().keepAlive, keep) << connection;
    }
}

TEST(Http, QueryAndCookieValues) {
    // Both %20 and + decode to a space. Names must match in full, so "tokenx" is not "token".
    EXPECT_EQ(queryParam("a=1&token=ab%20c+d", "token"), "ab c d");
    EXPECT_EQ(queryParam("tokenx=1", "token"), std::nullopt);
    // The quotes around the value and the blank before the semicolon are dropped.
    EXPECT_EQ(cookieValue("a=1; tarnovel_token_80=\"xyz\" ;b=2", "tarnovel_token_80"), "xyz");
    EXPECT_EQ(cookieValue("tarnovel_token_8=1", "tarnovel_token_80"), std::nullopt);
}

TEST(Http, HeadCountsTheBodyAndSaysWhenItCloses) {
    Response r = errorResponse(404, "not \"found\"");
    // The quotes in the message are escaped, so the body stays valid JSON.
    EXPECT_EQ(r.body, R"({"error":"not \"found\""})");
    std::string h = head(r, true, false);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(h.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    EXPECT_NE(h.find("Content-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(h.find("Cache-Control: no-store\r\n"), std::string::npos);
    // A kept connection gets no Connection header at all; only a closing one is announced.
    EXPECT_EQ(h.find("Connection:"), std::string::npos);
    EXPECT_NE(head(r, false, false).find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(h.substr(h.size() - 4), "\r\n\r\n");
}

}  // namespace
}  // namespace tarnovel::host::web
