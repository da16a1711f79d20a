// The browser host's routes: which requests are answered, refused or passed to the bridge, and where the
// bridge script goes in a page.
#include "host/web/site.h"

#include <gtest/gtest.h>

namespace tarnovel::host::web {
namespace {

// Drives Site without a socket: make() builds requests in the form a reader would deliver, and
// Site::handle() sorts them. Its outcome either carries a call for the bridge or holds a finished
// response, and it may also ask the server to quit. Site::answer() covers the way back, turning a
// bridge answer into a response. The port and this token are shared by the tests, and the port is
// part of the cookie's name.
const std::string kToken(64, 'a');

Request make(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers,
             std::string body = "", std::string query = "") {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.query = std::move(query);
    r.headers = std::move(headers);
    // The header names are lower case, and the host is the server's own address, so a refusal in
    // these tests has another cause.
    r.headers.emplace_back("host", "127.0.0.1:8123");
    r.body = std::move(body);
    return r;
}

TEST(Site, RoutesAndRefusals) {
    const Site site(8123, kToken);
    // The content type carries a charset and the cookie follows another one, so both must be found
    // inside a longer value.
    const std::pair<std::string, std::string> json{"content-type", "application/json; charset=utf-8"},
        bearer{"authorization", "Bearer " + kToken}, cookie{"cookie", "x=1; tarnovel_token_8123=" + kToken};
    struct Case {
        const char* name;
        Request request;
        int status;  // 0: handed to the bridge, which checks the method and its arguments
    };
    // The cases fix the order of the checks. An unknown method without a token gives 401, so a
    // stranger cannot find out which methods exist; with the token it goes on to the bridge. A
    // form body gives 415 even with a good token, since browsers let other sites post forms
    // without asking first. The foreign origin only begins like the local address, so a prefix
    // match would let it in. A wrong token on the page gives 401 although the page needs none.
    const Case cases[] = {
        {"call with Bearer", make("POST", "/bridge/GetStats", {json, bearer}, " [ ] "), 0},
        {"call with cookie", make("POST", "/bridge/GetStats", {json, cookie}, "[]"), 0},
        {"cookie of another port", make("POST", "/bridge/GetStats", {json, {"cookie", "tarnovel_token_8124=" + kToken}}, "[]"), 401},
        {"Basic auth", make("POST", "/bridge/GetStats", {json, {"authorization", "Basic " + kToken}}, "[]"), 401},
        {"token checked before the method", make("POST", "/bridge/Nope", {json}, "[]"), 401},
        {"unknown method", make("POST", "/bridge/Nope", {json, bearer}, "[]"), 0},
        {"nested path", make("POST", "/bridge/GetStats/x", {json, bearer}, "[]"), 0},
        {"object body", make("POST", "/bridge/GetStats", {json, bearer}, "{}"), 0},
        {"empty body", make("POST", "/bridge/GetStats", {json, bearer}), 0},
        {"form body", make("POST", "/bridge/GetStats", {{"content-type", "application/x-www-form-urlencoded"}, bearer}, "[]"), 415},
        {"foreign origin", make("POST", "/bridge/GetStats", {json, bearer, {"origin", "http://127.0.0.1.evil:8123"}}, "[]"), 403},
        {"page", make("GET", "/", {}), 200},
        {"page, HEAD", make("HEAD", "/index.html", {}), 200},
        {"page with the token", make("GET", "/", {}, "", "token=" + kToken), 303},
        {"page with a wrong token", make("GET", "/", {}, "", "token=b"), 401},
        {"missing file", make("GET", "/nothing.js", {}), 404},
        {"directory", make("GET", "/webfonts/", {}), 404},
        {"climbing out", make("GET", "/../CMakeLists.txt", {}), 404},
        {"POST of a file", make("POST", "/index.html", {}), 405},
    };
    for (const Case& c : cases) {
        Site::Outcome o = site.handle(c.request);
        if (c.status == 0) {
            ASSERT_TRUE(o.call) << c.name;
            // "/bridge/" has 8 characters and the rest is the method name, so the nested path is
            // passed on as "GetStats/x".
            EXPECT_EQ(o.call->method, c.request.path.substr(8)) << c.name;
            // The body goes on unchanged, blanks included; judging it is left to the bridge.
            EXPECT_EQ(o.call->args, c.request.body) << c.name;
        } else {
            EXPECT_FALSE(o.call) << c.name;
            EXPECT_EQ(o.response.status, c.status) << c.name;
        }
        EXPECT_FALSE(o.quit) << c.name;
    }
}

// The value of header `name` in `r`, or "-" when it is missing.
std::string headerOf(const Response& r, std::string_view name) {
    // Names are compared with case, and the first match wins.
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return "-";
}

TEST(Site, ThePrintedAddressSetsAStrictHttpOnlyCookieAndIsGivenAgainWithoutTheToken) {
    const Site site(8123, kToken);
    // Every "token" parameter is removed and the others stay as they were sent, so "b=%20" is not
    // decoded. With "token" given twice the first value counts. "tokens" is another name and
    // stays, and no "?" is left when nothing follows it.
    const struct {
        std::string method, path, query, location;
    } cases[] = {
        {"GET", "/", "token=" + kToken, "/"},
        {"HEAD", "/index.html", "a=1&token=" + kToken + "&b=%20", "/index.html?a=1&b=%20"},
        {"GET", "/index.html", "token=" + kToken + "&token=x", "/index.html"},
        {"GET", "/index.html", "tokens=1&token=" + kToken, "/index.html?tokens=1"},
    };
    for (const auto& c : cases) {
        const Response r = site.handle(make(c.method, c.path, {}, "", c.query)).response;
        EXPECT_EQ(r.status, 303) << c.query;
        EXPECT_EQ(headerOf(r, "Location"), c.location) << c.query;
        EXPECT_EQ(headerOf(r, "Set-Cookie"), "tarnovel_token_8123=" + kToken + "; Path=/; HttpOnly; SameSite=Strict");
        // The response carries the token in its cookie, so it must not be stored.
        EXPECT_EQ(headerOf(r, "Cache-Control"), "no-store");
    }
    // The clean address serves the page, named by this server's instance.
    const Response page = site.handle(make("GET", "/", {})).response;
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(headerOf(page, "Set-Cookie"), "-");
    const std::string instance = headerOf(page, "X-Tarnovel-Instance");
    // The page's script and the response header carry the same instance value.
    EXPECT_NE(page.content().find("const instance = \"" + instance + "\";"), std::string::npos);
    // A second Site with the same port and token still gets a different instance.
    EXPECT_NE(instance, headerOf(Site(8123, kToken).handle(make("GET", "/", {})).response, "X-Tarnovel-Instance"));
}

TEST(Site, QuitNeedsTheTokenAndStopsTheServer) {
    const Site site(8123, kToken);
    const std::pair<std::string, std::string> json{"content-type", "application/json"};
    // Only the token differs between the two requests, so it alone decides whether the server
    // stops.
    EXPECT_FALSE(site.handle(make("POST", "/bridge/win/quit", {json}, "[]")).quit);
    EXPECT_TRUE(site.handle(make("POST", "/bridge/win/quit", {json, {"authorization", "Bearer " + kToken}}, "[]")).quit);
}

TEST(Site, BridgeScriptComesFirstInTheHead) {
    const std::string script = Site::bridgeScript("i");
    const struct {
        std::string page, expected;
    } cases[] = {
        {"<!DOCTYPE html><html><HEAD lang=x><script>1</script></head>", "<!DOCTYPE html><html><HEAD lang=x>" + script + "<script>1</script></head>"},
        {"<html><header></header><body>", "<html>" + script + "<header></header><body>"},
        {"<!doctype html>\n<p>", "<!doctype html>" + script + "\n<p>"},
        {"<p>plain", script + "<p>plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(Site::withBridge(c.page, "i"), c.expected) << c.page;
    // A test build's settings come before the bridge, ahead of every page script.
    EXPECT_EQ(Site::withBridge("<head><script>1</script>", "i", "t()"), "<head><script>t()</script>" + script + "<script>1</script>");
    for (std::string_view name : bridge::methodNames()) EXPECT_NE(script.find("\"" + std::string(name) + "\""), std::string::npos);
}

TEST(Site, AnswersOfTheBridge) {
    using Kind = bridge::Answer::Kind;
    // A value is sent as it is, while an error text is wrapped in an object and escaped.
    // Restarting has no text of its own and gives a fixed body with 202.
    const struct {
        bridge::Answer answer;
        int status;
        std::string body;
    } cases[] = {
        {{Kind::Value, "[1]"}, 200, "[1]"},
        {{Kind::UnknownMethod, "unknown method Nope"}, 404, R"({"error":"unknown method Nope"})"},
        {{Kind::NotAnArray, "GetStats: arguments must be a JSON array"}, 400,
         R"({"error":"GetStats: arguments must be a JSON array"})"},
        {{Kind::BadArguments, "GetStats: expects 0 arguments, got 1"}, 422, R"({"error":"GetStats: expects 0 arguments, got 1"})"},
        {{Kind::Failed, "DeleteTransaction: Lost connection to server during query"}, 500,
         R"({"error":"DeleteTransaction: Lost connection to server during query"})"},
        {{Kind::Restarting, ""}, 202, R"({"restarting":true})"},
    };
    for (const auto& c : cases) {
        Response r = Site::answer(c.answer);
        EXPECT_EQ(r.status, c.status) << c.answer.body;
        EXPECT_EQ(r.body, c.body);
    }
}

}  // namespace
}  // namespace tarnovel::host::web
