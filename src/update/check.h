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

// Reads the text of update.json: the all-zero record unless it is a JSON object naming a newer version.
UpdateInfo readDescriptor(std::string_view body, const std::string& baseUrl, const std::string& currentVersion);

// Fetches baseUrl + "/update.json" and compares its version with `currentVersion`;
// any failure gives the all-zero record.
UpdateInfo checkForUpdate(const std::string& baseUrl, const std::string& currentVersion);

}  // namespace tarnovel::update
