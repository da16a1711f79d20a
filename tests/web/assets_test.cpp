// The embedded files: exactly the staged set, byte for byte, with fitting content types.
#include "host/assets.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

namespace tarnovel::host {
namespace {

namespace fs = std::filesystem;

// Compares the table of embedded files with the staged directory they come from, in both names and
// bytes, then checks lookup, content types and the version text. allAssets() gives the entries to
// walk through, while findAsset() gives a pointer to one entry, or null when no path matches.
TEST(Assets, EmbedExactlyTheStagedFilesByteForByte) {
    const fs::path staged = TARNOVEL_STAGED_FRONTEND;
    std::set<std::string> onDisk, embedded;
    // Relative paths with forward slashes match the form of the embedded paths on any system.
    for (const auto& e : fs::recursive_directory_iterator(staged))
        if (e.is_regular_file()) onDisk.insert(fs::relative(e.path(), staged).generic_string());
    for (const Asset& a : allAssets()) {
        embedded.insert(std::string(a.path));
        // Binary mode keeps Windows from translating line ends, which would make equal files
        // differ.
        std::ifstream f(staged / std::string(a.path), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(f), {}};
        // A plain true/false check keeps whole files out of the failure message.
        EXPECT_TRUE(bytes == a.bytes) << a.path;
    }
    EXPECT_EQ(onDisk, embedded);
    EXPECT_FALSE(embedded.count("vendor.list"));
}

TEST(Assets, LookUpByPathWithTheStartPageAtTheRoot) {
    // Must hold first: with a null here, the comparisons below could pass as null equals null.
    ASSERT_NE(findAsset("index.html"), nullptr);
    EXPECT_EQ(findAsset(""), findAsset("index.html"));
    EXPECT_EQ(findAsset("/"), findAsset("index.html"));
    EXPECT_EQ(findAsset("/index.html"), findAsset("index.html"));
    // Lookup is exact and case-sensitive, and drops one leading slash at most.
    EXPECT_EQ(findAsset("index.htm"), nullptr);
    EXPECT_EQ(findAsset("INDEX.HTML"), nullptr);
    EXPECT_EQ(findAsset("//index.html"), nullptr);
}

TEST(Assets, ContentTypesFitTheFiles) {
    const std::pair<std::string_view, std::string_view> expected[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},  {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},             {".png", "image/png"},
    };
    for (const Asset& a : allAssets()) {
        for (auto [ext, type] : expected) {
            // Files with an ending outside the table are not checked.
            if (a.path.size() > ext.size() && a.path.substr(a.path.size() - ext.size()) == ext) {
                EXPECT_EQ(a.contentType, type) << a.path;
            }
        }
    }
    EXPECT_EQ(findAsset("vazir.ttf")->contentType, "font/ttf");
}

TEST(Assets, TheVersionIsWrittenIntoThePage) {
    for (const Asset& a : allAssets()) EXPECT_EQ(a.bytes.find("@TARNOVEL_VERSION@"), std::string_view::npos) << a.path;
}

}  // namespace
}  // namespace tarnovel::host
