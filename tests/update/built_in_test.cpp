// The update settings the service works with: the settings file's [update] keys over the build's own.
#include <gtest/gtest.h>

#include "update/built_in.h"

namespace {

using tarnovel::config::Update;
using tarnovel::update::withBuiltIn;

TEST(BuiltInUpdate, TheFileWinsKeyByKey) {
    const Update release{"https://updates.example/tarnovel", "RWreleasekey"};
    struct Case {
        const char* label;
        Update file, builtIn, want;
    };
    const Case cases[] = {
        {"neither: not configured", {}, {}, {}},
        {"no [update] table: the release's", {}, release, release},
        {"a base of its own, the release's key", {"http://127.0.0.1:8808", ""}, release,
         {"http://127.0.0.1:8808", "RWreleasekey"}},
        {"a key of its own, the release's base", {"", "RWownkey"}, release, {"https://updates.example/tarnovel", "RWownkey"}},
        {"both of its own", {"http://a.example", "RWownkey"}, release, {"http://a.example", "RWownkey"}},
        {"a build without them", {"http://a.example", "RWownkey"}, {}, {"http://a.example", "RWownkey"}},
    };
    for (const Case& c : cases) {
        const Update got = withBuiltIn(c.file, c.builtIn);
        EXPECT_EQ(got.baseUrl, c.want.baseUrl) << c.label;
        EXPECT_EQ(got.publicKey, c.want.publicKey) << c.label;
    }
}

}  // namespace
