// The WebView2 window's rules that hold on any system: which addresses are the page's own, which embedded
// file a request gets, how the page's messages are read, and what the page receives as an answer.
#include "host/webview2/protocol.h"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/reply.h"
#include "host/assets.h"

namespace tarnovel::host::webview2 {
namespace {

using nlohmann::json;

// Follows a page's traffic with the window in both directions, without a window. An address goes
// through isOwnPage() and assetPathOf(), and the resulting path through findAsset() to an embedded
// file. A message from the page goes through parseMessage(), which sorts it into a call, a window
// action or a bad message. The answer to a call comes back through bridge::replyJson(), which
// joins it to the id of the call.
TEST(WebView2Origin, OwnPagesAndTheFilesTheyName) {
    // An address is the page's own only if it begins with the scheme and host and the slash after
    // them. The slash is what shuts out "tarnovel.invalid.example.com" and the address with a
    // port. The path loses its query and fragment and is decoded once. A broken escape such as
    // "%2" or "%zz" leaves the address the page's own but gives no path.
    const struct {
        std::string uri;
        bool own;
        std::optional<std::string> path;
    } cases[] = {
        {"https://tarnovel.invalid/", true, "/"},
        {"https://tarnovel.invalid/index.html", true, "/index.html"},
        {"https://tarnovel.invalid/webfonts/fa-solid-900.woff2?v=6.4.0#iefix", true, "/webfonts/fa-solid-900.woff2"},
        {"https://tarnovel.invalid/logo%20(backup).ico", true, "/logo (backup).ico"},
        {"https://tarnovel.invalid/%D9%84%D9%88%DA%AF%D9%88.png", true, "/لوگو.png"},
        {"https://tarnovel.invalid/a%2", true, std::nullopt},
        {"https://tarnovel.invalid/a%zz.png", true, std::nullopt},
        {"https://tarnovel.invalid", false, std::nullopt},
        {"https://tarnovel.invalid.example.com/index.html", false, std::nullopt},
        {"https://tarnovel.invalid:8443/index.html", false, std::nullopt},
        {"http://tarnovel.invalid/index.html", false, std::nullopt},
        {"https://example.com/https://tarnovel.invalid/", false, std::nullopt},
        {"about:blank", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isOwnPage(c.uri), c.own) << c.uri;
        EXPECT_EQ(assetPathOf(c.uri), c.path) << c.uri;
    }
}

// What the page gets from the origin, through the same lookup the window's request handler makes.
TEST(WebView2Origin, RequestsGetTheEmbeddedFiles) {
    const struct {
        std::string uri, file, contentType;
    } cases[] = {
        {"https://tarnovel.invalid/", "index.html", "text/html; charset=utf-8"},
        {"https://tarnovel.invalid/vazir.ttf", "vazir.ttf", "font/ttf"},
        {"https://tarnovel.invalid/style.css?v=2", "style.css", "text/css; charset=utf-8"},
    };
    for (const auto& c : cases) {
        // The path still has its leading slash here; the lookup drops it and turns "/" into
        // "index.html".
        const Asset* asset = findAsset(*assetPathOf(c.uri));
        ASSERT_NE(asset, nullptr) << c.uri;
        EXPECT_EQ(asset->path, c.file);
        EXPECT_EQ(asset->contentType, c.contentType);
        EXPECT_FALSE(asset->bytes.empty());
    }
    // A well-formed address with no file behind it still has a path, so the lookup is what comes
    // back null.
    EXPECT_EQ(findAsset(*assetPathOf("https://tarnovel.invalid/missing.js")), nullptr);
}

TEST(WebView2Messages, CallsAndWindowActions) {
    // The arguments travel as a string that holds JSON. Reading the message undoes one level of
    // escaping, and the inner text goes on unparsed.
    PageMessage m = parseMessage(R"({"id":7,"call":"AddPayment","args":"[{\"amount\":5,\"note\":\"پرداخت 😀\"}]"})");
    ASSERT_TRUE(std::holds_alternative<CallMessage>(m));
    const auto& call = std::get<CallMessage>(m);
    // The page sends the id as a number, but it is kept as text.
    EXPECT_EQ(call.id, "7");
    EXPECT_EQ(call.method, "AddPayment");
    EXPECT_EQ(call.args, R"([{"amount":5,"note":"پرداخت 😀"}])");

    // The largest id a page's number counter reaches exactly comes back unchanged.
    m = parseMessage(R"({"id":9007199254740991,"call":"GetStats","args":"[]"})");
    ASSERT_TRUE(std::holds_alternative<CallMessage>(m));
    // This is 2^53 - 1. Beyond it a double can no longer tell neighbouring whole numbers apart.
    EXPECT_EQ(std::get<CallMessage>(m).id, "9007199254740991");

    m = parseMessage(R"({"win":"toggleMaximise"})");
    ASSERT_TRUE(std::holds_alternative<WindowMessage>(m));
    EXPECT_EQ(std::get<WindowMessage>(m).action, "toggleMaximise");
}

// A message that cannot be carried out is answered when it has an id to answer, and dropped when not.
TEST(WebView2Messages, BadMessages) {
    // An id counts only when it is a whole number, so "7" in quotes and 1.5 leave it empty. The
    // last three have a usable id but a wrong or absent part: arguments that are not text, no
    // method, or a method that is a number.
    const struct {
        std::string text, id;
    } cases[] = {
        {"not json", ""},
        {"[1,2]", ""},
        {R"("text")", ""},
        {R"({"call":"GetStats","args":"[]"})", ""},
        {R"({"id":"7","call":"GetStats","args":"[]"})", ""},
        {R"({"id":1.5,"call":"GetStats","args":"[]"})", ""},
        {R"({"win":5})", ""},
        {R"({"id":3,"call":"GetStats","args":[]})", "3"},
        {R"({"id":4,"args":"[]"})", "4"},
        {R"({"id":5,"call":17,"args":"[]"})", "5"},
    };
    for (const auto& c : cases) {
        const PageMessage m = parseMessage(c.text);
        // Has to stop the test on failure, since std::get throws when the message is of another
        // kind.
        ASSERT_TRUE(std::holds_alternative<BadMessage>(m)) << c.text;
        EXPECT_EQ(std::get<BadMessage>(m).id, c.id) << c.text;
        EXPECT_FALSE(std::get<BadMessage>(m).error.empty()) << c.text;
    }
}

TEST(WebView2Messages, AnswersAreJsonThePageReads) {
    using Kind = bridge::Answer::Kind;
    struct Case {
        bridge::Answer answer;
        json expected;
    };
    // A value is put in as JSON, so null stays null and does not become the text "null". Error
    // texts become JSON strings, with quotes and line breaks escaped. The byte 0xFF is not valid
    // UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, because the page could not read the
    // answer otherwise.
    const std::vector<Case> cases = {
        {{Kind::Value, R"([{"id":1,"name":"مشتری 😀"}])"},
         {{"id", 12}, {"ok", true}, {"value", json::parse(R"([{"id":1,"name":"مشتری 😀"}])")}}},
        {{Kind::Value, "null"}, {{"id", 12}, {"ok", true}, {"value", nullptr}}},
        {{Kind::UnknownMethod, "unknown method Nope"}, {{"id", 12}, {"ok", false}, {"error", "unknown method Nope"}}},
        {{Kind::BadArguments, "AddCustomer: field \"name\"\nmust be text"},
         {{"id", 12}, {"ok", false}, {"error", "AddCustomer: field \"name\"\nmust be text"}}},
        {{Kind::Failed, "Lost connection \xff"}, {{"id", 12}, {"ok", false}, {"error", "Lost connection \xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        const std::string text = bridge::replyJson("12", c.answer);
        // Parsing without exceptions turns unreadable text into a discarded value, which fails the
        // comparison and prints the text. Comparing parsed values also leaves the order of the
        // members free.
        EXPECT_EQ(json::parse(text, nullptr, false), c.expected) << text;
    }
}

}  // namespace
}  // namespace tarnovel::host::webview2
