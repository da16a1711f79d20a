// The name of this computer, as the system knows it on the network.
#pragma once

#include <string>

namespace tarnovel::platform {

// The host name (POSIX) or the computer's DNS host name (Windows); "" when the system does not say.
std::string computerName();

}  // namespace tarnovel::platform
