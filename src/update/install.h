// Installing a new executable: download, signature check, and the swap by a script that restarts the program.
#pragma once

#include <string>

namespace tarnovel::update {

struct InstallSettings {
    std::string publicKey;   // minisign public key; empty: every download fails verification
    std::string ownVersion;  // a signed release must name a newer version than this
};

// Downloads `url`, checks it and starts the swap; on success the process ends with status 0 and
// this never returns. Otherwise answers the error text.
std::string startUpdate(const std::string& url, const InstallSettings& settings);

}  // namespace tarnovel::update
