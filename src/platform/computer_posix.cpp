#include "platform/computer.h"

#include <unistd.h>

#include <cstring>

namespace tarnovel::platform {

std::string computerName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return std::string(name, strnlen(name, sizeof name));
}

}  // namespace tarnovel::platform
