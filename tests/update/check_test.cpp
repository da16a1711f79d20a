// checkForUpdate against a loopback update host: descriptors of every shape, statuses, redirects and
// a host that never answers.
#include <gtest/gtest.h>

#include <chrono>

#include "http_server.h"
#include "release.h"
#include "update/check.h"

namespace {

using tarnovel::test::HttpServer;
using tarnovel::test::Reply;
using tarnovel::update::checkForUpdate;
using tarnovel::update::UpdateInfo;

// Compares field by field with EXPECT, so one failure does not hide the others, and the label
// tells which case of a loop it came from.
void expectInfo(const UpdateInfo& got, const UpdateInfo& want, const std::string& label) {
    EXPECT_EQ(got.hasUpdate, want.hasUpdate) << label;
    EXPECT_EQ(got.version, want.version) << label;
    EXPECT_EQ(got.downloadUrl, want.downloadUrl) << label;
    EXPECT_EQ(got.forceUpdate, want.forceUpdate) << label;
}

// The installed version is 1.7 throughout. Parts are compared as numbers, so 1.10 is newer because
// 10 exceeds 7, and a missing part counts as zero, which makes 1.7.0 the same version. A version
// that is absent, not a string or not numeric means no update, while a wrongly typed optional key
// falls back to its default. The HTTP status plays no part: a newer descriptor counts even with a
// 404 or 500.
TEST(CheckForUpdate, ReadsTheDescriptor) {
    struct Case {
        const char* label;
        int status;
        std::string body;
        bool hasUpdate;
        std::string version;
        std::string url;  // "" with an update: the default download location
        bool force;
    };
    const std::string dl = "http://files.example/Tarnovel-1.8";
    const Case cases[] = {
        {"same version", 200, R"({"version":"1.7"})", false, "", "", false},
        {"older version", 200, R"({"version":"1.6"})", false, "", "", false},
        {"newer minor, numerically", 200, R"({"version":"1.10","download_url":")" + dl + R"("})", true, "1.10", dl, false},
        {"third part", 200, R"({"version":"1.7.1"})", true, "1.7.1", "", false},
        {"zero third part", 200, R"({"version":"1.7.0"})", false, "", "", false},
        {"major", 200, R"({"version":"2","force_update":true})", true, "2", "", true},
        {"v prefix", 200, R"({"version":"v1.8"})", false, "", "", false},
        {"blanks around the numbers", 200, R"({"version":" 1 . 8 "})", true, " 1 . 8 ", "", false},
        {"beyond 64 bits", 200, R"({"version":"99999999999999999999999"})", true, "99999999999999999999999", "", false},
        {"version as a number", 200, R"({"version":1.8})", false, "", "", false},
        {"version missing", 200, R"({"download_url":"http://x/y"})", false, "", "", false},
        {"force_update as a string", 200, R"({"version":"1.8","force_update":"true"})", true, "1.8", "", false},
        {"download_url empty", 200, R"({"version":"1.8","download_url":""})", true, "1.8", "", false},
        {"download_url a number", 200, R"({"version":"1.8","download_url":5})", true, "1.8", "", false},
        {"other keys ignored", 200, R"({"version":"1.8","notes":[1,2],"download_url":")" + dl + R"("})", true, "1.8", dl, false},
        {"an array", 200, R"([{"version":"1.8"}])", false, "", "", false},
        {"null", 200, "null", false, "", "", false},
        {"empty body", 200, "", false, "", "", false},
        {"syntax error", 200, R"({"version":"1.8")", false, "", "", false},
        {"404 with HTML", 404, "<html><body>Not Found</body></html>", false, "", "", false},
        {"404 with a newer descriptor", 404, R"({"version":"1.8"})", true, "1.8", "", false},
        {"500 with a newer descriptor", 500, R"({"version":"1.9","force_update":true})", true, "1.9", "", true},
    };
    for (const Case& c : cases) {
        // A new host per case, so a route cannot carry over into the next one. Its address is
        // known only once it exists, which is why the expected record is put together inside the
        // loop.
        HttpServer host;
        host.route("/update.json", Reply{c.status, c.body, {{"Content-Type", "application/json"}}});
        const std::string base = host.url();
        // The version is expected back exactly as it was sent, blanks included. The default
        // download location is built on the same base URL, with the space of the file name already
        // escaped.
        const UpdateInfo want = c.hasUpdate ? UpdateInfo{true, c.version, c.url.empty() ? base + "/Velmora%20Manager.exe" : c.url, c.force}
                                            : UpdateInfo{};
        expectInfo(checkForUpdate(base, "1.7"), want, c.label);
    }
}

TEST(CheckForUpdate, FollowsUpToTenRedirects) {
    HttpServer host;
    host.route("/real.json", Reply{200, R"({"version":"1.8"})"});
    // /update.json -> /hop1 -> ... -> /hopN -> /real.json: N + 1 redirects in all.
    const auto chain = [&](int redirects) {
        // chain(1) leads straight from /update.json to /real.json. chain(10) goes through /hop1 to
        // /hop9, and the tenth redirect reaches /real.json.
        for (int i = 0; i < redirects; ++i) {
            const std::string from = i == 0 ? "/update.json" : "/hop" + std::to_string(i);
            const std::string to = i == redirects - 1 ? "/real.json" : "/hop" + std::to_string(i + 1);
            host.route(from, Reply{302, "", {{"Location", host.url(to)}}});
        }
    };
    chain(1);
    expectInfo(checkForUpdate(host.url(), "1.7"), {true, "1.8", host.url("/Velmora%20Manager.exe"), false}, "one redirect");
    // Relies on a new route replacing the old one of the same path: /update.json pointed at
    // /real.json until now and has to point at /hop1.
    chain(10);
    expectInfo(checkForUpdate(host.url(), "1.7"), {true, "1.8", host.url("/Velmora%20Manager.exe"), false}, "ten redirects");
    chain(11);
    expectInfo(checkForUpdate(host.url(), "1.7"), {}, "eleven redirects");
}

// The local file holds a valid, newer descriptor, so following the redirect would report an
// update. The zero record shows that its contents were not used.
TEST(CheckForUpdate, RefusesRedirectsToOtherSchemes) {
    tarnovel::test::TempDir dir;
    const auto local = dir.path() / "update.json";
    tarnovel::test::writeFile(local, R"({"version":"1.8"})");
    HttpServer host;
    host.route("/update.json", Reply{302, "", {{"Location", "file://" + local.string()}}});
    expectInfo(checkForUpdate(host.url(), "1.7"), {}, "redirect to a local file");
}

// Failures to connect give the same empty record as "no update", and nothing is thrown. The name
// in the last case cannot resolve, since .invalid is a reserved top-level domain.
TEST(CheckForUpdate, UnusableHostGivesTheZeroRecord) {
    expectInfo(checkForUpdate("", "1.7"), {}, "empty base");
    expectInfo(checkForUpdate("ftp://127.0.0.1:1", "1.7"), {}, "ftp");
    expectInfo(checkForUpdate("http://127.0.0.1:1", "1.7"), {}, "nothing listening");
    expectInfo(checkForUpdate("http://no-such-host.invalid", "1.7"), {}, "unknown name");
}

TEST(CheckForUpdate, GivesUpOnASilentHostAfterFiveSeconds) {
    HttpServer host;
    host.route("/update.json", Reply{.hang = true});
    // A steady clock, so that an adjustment of the system time cannot distort the measurement.
    const auto start = std::chrono::steady_clock::now();
    expectInfo(checkForUpdate(host.url(), "1.7"), {}, "silent host");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the call really waited rather than failing at once for another
    // reason. The upper one leaves a slow machine some three seconds beyond the limit.
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 8.0);
}

// The descriptor is valid and newer, so the zero record can come only from the reply being cut
// off: an incomplete transfer must not count as an answer.
TEST(CheckForUpdate, ATruncatedDescriptorGivesTheZeroRecord) {
    HttpServer host;
    host.route("/update.json", Reply{200, R"({"version":"1.8","download_url":"http://x/y"})", {}, 12});
    expectInfo(checkForUpdate(host.url(), "1.7"), {}, "cut off");
}

}  // namespace
