// The update check: fetch update.json from the update host and compare its version.
#include "update/check.h"

#include <nlohmann/json.hpp>

#include "update/http.h"

namespace tarnovel::update {

namespace {
constexpr size_t maxDescriptorBytes = 1 << 20;  // a descriptor is a few lines; more is not read
}

UpdateInfo readDescriptor(std::string_view body, const std::string& baseUrl, const std::string& currentVersion) {
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_object()) return {};
    const auto text = [&](const char* key) {
        const auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string version = text("version");
    if (version.empty() || !isNewerVersion(version, currentVersion)) return {};
    std::string url = text("download_url");
    if (url.empty()) url = baseUrl + "/Velmora%20Manager.exe";
    const auto force = doc.find("force_update");
    return {true, version, url, force != doc.end() && force->is_boolean() && force->get<bool>()};
}

UpdateInfo checkForUpdate(const std::string& baseUrl, const std::string& currentVersion) {
    std::string body;
    // The status is not looked at, and a transfer error keeps what was read until then.
    http::get(baseUrl + "/update.json", {.timeoutMs = 5000}, [&](std::string_view piece, long) {
        if (body.size() + piece.size() > maxDescriptorBytes) return false;
        body.append(piece);
        return true;
    });
    return readDescriptor(body, baseUrl, currentVersion);
}

}  // namespace tarnovel::update
