// Installing a new executable: download, signature check, and the swap by a script that restarts the program.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace tarnovel::update {

struct InstallSettings {
    std::string publicKey;   // minisign public key; empty: every download fails verification
    std::string ownVersion;  // a signed release must name a newer version than this
};

// Downloads `url` to exe + ".new" beside the executable `exe` and checks it against url + ".minisig".
// Answers the downloaded file's path; on failure no such file is left and the error says why.
Result<std::filesystem::path> downloadUpdate(const std::string& url, const std::filesystem::path& exe,
                                             const InstallSettings& settings);

// Downloads `url` beside the running executable and checks it; answers the executable's path, ready
// for swapAndExit, or the error text.
Result<std::filesystem::path> prepareUpdate(const std::string& url, const InstallSettings& settings);

// prepareUpdate, then the swap: on success the process ends with status 0 and this never returns.
// Otherwise answers the error text.
std::string startUpdate(const std::string& url, const InstallSettings& settings);

}  // namespace tarnovel::update
