// No store for user secrets on POSIX systems: the settings file's own permissions guard the password.
#include "platform/secret.h"

namespace tarnovel::platform {

bool canProtect() { return false; }

Result<std::string> protect(std::string_view, std::string_view) {
    return Error{"a protected password can only be made on Windows"};
}

Result<std::string> unprotect(std::string_view, std::string_view) {
    return Error{"a protected password can only be opened on Windows, by the user who saved it"};
}

}  // namespace tarnovel::platform
