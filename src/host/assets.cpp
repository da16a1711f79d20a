// The embedded page files with their content types, looked up by path.
#include "host/assets.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "host/embedded.h"

namespace tarnovel::host {
namespace {

// Compares the lower-cased text from the last dot, so "A.PNG" gives image/png. An extension
// outside the table gets the generic binary type.
std::string_view contentTypeOf(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},          {".txt", "text/plain; charset=utf-8"},
        {".ttf", "font/ttf"},                   {".otf", "font/otf"},
        {".woff2", "font/woff2"},               {".woff", "font/woff"},
        {".png", "image/png"},                  {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},                {".gif", "image/gif"},
        {".webp", "image/webp"},                {".bmp", "image/bmp"},
        {".ico", "image/x-icon"},               {".svg", "image/svg+xml"},
    };
    size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a folder: "v1.2/readme" has no
    // extension.
    if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
        const std::string ext = asciiLower(path.substr(dot));
        for (auto [e, type] : types)
            if (e == ext) return type;
    }
    return "application/octet-stream";
}

// Built once, on the first call, and constant afterwards, so pointers and spans into it stay
// valid. The bytes are views of the embedded data, not copies.
const std::vector<Asset>& assets() {
    static const std::vector<Asset> all = [] {
        std::vector<Asset> v;
        for (const embedded::File& f : embedded::files())
            v.push_back({f.path, std::string_view(f.begin, size_t(f.end - f.begin)), contentTypeOf(f.path)});
        // findAsset searches by halving, which needs this order by path.
        std::sort(v.begin(), v.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
        return v;
    }();
    return all;
}

}  // namespace

const Asset* findAsset(std::string_view path) {
    // Removes one slash only; the rest must match a stored path exactly, including case.
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    const auto& all = assets();
    auto it = std::lower_bound(all.begin(), all.end(), path, [](const Asset& a, std::string_view p) { return a.path < p; });
    // lower_bound gives the first path not less than the one asked for, which may be a different
    // file, hence the comparison.
    return it != all.end() && it->path == path ? &*it : nullptr;
}

std::span<const Asset> allAssets() { return assets(); }

}  // namespace tarnovel::host
