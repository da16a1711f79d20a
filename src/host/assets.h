// The page's files, compiled into the executable: looked up by their path under frontend/.
#pragma once

#include <span>
#include <string_view>

namespace tarnovel::host {

struct Asset {
    std::string_view path;         // relative to frontend/, no leading slash: "index.html", "webfonts/fa-solid-900.woff2"
    std::string_view bytes;
    std::string_view contentType;  // "text/html; charset=utf-8", "font/ttf", ...
};

// The file at `path` (a leading "/" is ignored; "" and "/" give index.html), or null.
const Asset* findAsset(std::string_view path);
std::span<const Asset> allAssets();

}  // namespace tarnovel::host
