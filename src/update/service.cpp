// The self-update service over the check and the installer.
#include "update/service.h"

#include "update/install.h"
#include "update/swap.h"

#ifndef TARNOVEL_VERSION
#error "TARNOVEL_VERSION must be defined by the build"
#endif

namespace tarnovel::update {

std::string_view Service::version() { return TARNOVEL_VERSION; }

UpdateInfo Service::CheckForUpdate(const std::string& currentVersion) const {
    // Without a base address the check is off: no request is sent and the answer is "no update".
    if (settings_.baseUrl.empty()) return {};
    return checkForUpdate(settings_.baseUrl, currentVersion);
}

StartUpdateAnswer Service::StartUpdate(const std::string& downloadUrl) const {
    // The signed version is compared with the version built into the program, not with one given
    // by a caller.
    const InstallSettings install{settings_.publicKey, std::string(version())};
    // With ExitNow an answer comes back only on failure, as success ends the process.
    if (after_ == AfterInstall::ExitNow) return {startUpdate(downloadUrl, install)};
    auto exe = prepareUpdate(downloadUrl, install);
    if (!exe) return {exe.error().message};
    // Taken only after the download, so restartPending() does not wait for it.
    std::lock_guard lock(mutex_);
    pending_ = std::move(*exe);
    return {"", true};
}

bool Service::restartPending() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
}

void Service::restart() const {
    std::optional<std::filesystem::path> exe;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the lock is released before the swap begins.
        exe = pending_;
    }
    if (exe) swapAndExit(*exe);
}

}  // namespace tarnovel::update
