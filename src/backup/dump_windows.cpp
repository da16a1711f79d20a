// Dumps on Windows: there is no private database server there, so there is nothing to dump.
#include "backup/dump.h"

namespace tarnovel::backup {

Result<std::filesystem::path> takeDump(const config::Database&, const std::filesystem::path&, Clock::time_point) {
    return Error{"backups are taken only of the private database server, which runs on Linux"};
}

}  // namespace tarnovel::backup
