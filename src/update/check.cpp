#include "update/check.h"

namespace tarnovel::update {

// Placeholder until the update check is built: never reports an update.
bool isNewerVersion(std::string_view, std::string_view) { return false; }
UpdateInfo checkForUpdate(const std::string&, const std::string&) { return {}; }

}  // namespace tarnovel::update
