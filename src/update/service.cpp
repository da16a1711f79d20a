// The self-update service over the check and the installer.
#include "update/service.h"

#include "update/install.h"

#ifndef TARNOVEL_VERSION
#error "TARNOVEL_VERSION must be defined by the build"
#endif

namespace tarnovel::update {

std::string_view Service::version() { return TARNOVEL_VERSION; }

UpdateInfo Service::CheckForUpdate(const std::string& currentVersion) const {
    if (settings_.baseUrl.empty()) return {};
    return checkForUpdate(settings_.baseUrl, currentVersion);
}

StartUpdateAnswer Service::StartUpdate(const std::string& downloadUrl) const {
    return {startUpdate(downloadUrl, InstallSettings{settings_.publicKey, std::string(version())})};
}

}  // namespace tarnovel::update
