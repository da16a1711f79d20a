// The self-update service: the operations the page calls to look for a newer release and to install it,
// with the `[update]` settings and the program's own version.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "update/check.h"

namespace tarnovel::update {

// The answer of an update: the reason it could not be installed, or, when the program waits to answer
// before it restarts, `restarting` (when it does not wait, a successful update ends the program).
struct StartUpdateAnswer {
    std::string error;
    bool restarting = false;
};

class Service {
public:
    // What a verified download leads to: the swap at once (the window's page simply ends with the
    // program), or a pending restart that the host starts once it has told its page (restart()).
    enum class AfterInstall { ExitNow, AnswerFirst };

    explicit Service(config::Update settings, AfterInstall after = AfterInstall::ExitNow)
        : settings_(std::move(settings)), after_(after) {}

    // The program's version, as the build names it.
    static std::string_view version();

    // The published release when it is newer than `currentVersion`; the all-zero record when there is
    // none, no update host is configured, or the host cannot be read.
    UpdateInfo CheckForUpdate(const std::string& currentVersion) const;

    // Downloads and verifies the release. ExitNow: then starts the swap, the program ends and this never
    // returns. AnswerFirst: answers `restarting` and leaves the swap to restart().
    StartUpdateAnswer StartUpdate(const std::string& downloadUrl) const;

    // Whether a verified download waits for restart().
    bool restartPending() const;
    // Starts the swap of the pending download, if there is one: the program then ends with status 0 and
    // the swap starts it again.
    void restart() const;

private:
    config::Update settings_;
    AfterInstall after_;
    mutable std::mutex mutex_;
    mutable std::optional<std::filesystem::path> pending_;  // the executable a verified download replaces
};

}  // namespace tarnovel::update
