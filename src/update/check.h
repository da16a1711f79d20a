// Asking the update host for the published version, and comparing versions.
#pragma once

#include <string>
#include <string_view>

namespace tarnovel::update {

struct UpdateInfo {
    bool hasUpdate = false;
    std::string version;
    std::string downloadUrl;
    bool forceUpdate = false;
};

// True when `latest` is a newer dotted version than `current`.
bool isNewerVersion(std::string_view latest, std::string_view current);

// Fetches baseUrl + "/update.json" and compares its version with `currentVersion`;
// any failure gives the all-zero record.
UpdateInfo checkForUpdate(const std::string& baseUrl, const std::string& currentVersion);

}  // namespace tarnovel::update
