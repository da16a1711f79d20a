#include "update/install.h"

namespace tarnovel::update {

// Placeholder until the installer is built.
std::string startUpdate(const std::string&, const InstallSettings&) { return "updating is not available"; }

}  // namespace tarnovel::update
