// Secrets kept for the current user: on Windows sealed with the user's data protection key (DPAPI), so
// only the same user on the same computer can open them. Other systems have no such store.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnovel::platform {

// True where protect() and unprotect() work.
bool canProtect();

// The sealed bytes of `secret`; `entropy` must be given again to open them.
Result<std::string> protect(std::string_view secret, std::string_view entropy);

// The secret again; an error (with the system's reason) when another user or computer sealed it, or
// the bytes were changed.
Result<std::string> unprotect(std::string_view sealed, std::string_view entropy);

}  // namespace tarnovel::platform
