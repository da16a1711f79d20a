// Self-update operations: the settings' update host and key, handed to the update module.
#include "ledger/app.h"
#include "update/install.h"

#ifndef TARNOVEL_VERSION
#error "TARNOVEL_VERSION must be defined by the build"
#endif

namespace tarnovel::ledger {

update::UpdateInfo App::CheckForUpdate(const std::string& currentVersion) {
    const config::Settings* s = settings();
    if (!s || s->update.baseUrl.empty()) return {};
    return update::checkForUpdate(s->update.baseUrl, currentVersion);
}

StartUpdateAnswer App::StartUpdate(const std::string& downloadUrl) {
    const config::Settings* s = settings();
    update::InstallSettings install{s ? s->update.publicKey : std::string(), TARNOVEL_VERSION};
    return StartUpdateAnswer{update::startUpdate(downloadUrl, install)};
}

}  // namespace tarnovel::ledger
