// The self-update service: the operations the page calls to look for a newer release and to install it,
// with the `[update]` settings and the program's own version.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "update/check.h"

namespace tarnovel::update {

// The answer of an update that could not be installed (a successful one ends the program).
struct StartUpdateAnswer {
    std::string error;
};

class Service {
public:
    explicit Service(config::Update settings) : settings_(std::move(settings)) {}

    // The program's version, as the build names it.
    static std::string_view version();

    // The published release when it is newer than `currentVersion`; the all-zero record when there is
    // none, no update host is configured, or the host cannot be read.
    UpdateInfo CheckForUpdate(const std::string& currentVersion) const;

    // Downloads, verifies and starts the swap; on success the program ends and this never returns.
    StartUpdateAnswer StartUpdate(const std::string& downloadUrl) const;

private:
    config::Update settings_;
};

}  // namespace tarnovel::update
