// The embedded page files, served to the web view from memory at the origin app://localhost.
#pragma once

#include <webkit2/webkit2.h>

namespace tarnovel::host::gtk {

// The page's origin; the start page is served under it.
inline constexpr const char* kOrigin = "app://localhost";

// Registers the "app" scheme on `context`: secure and CORS-enabled, every answer with its content type in
// the response's headers, 404 for a path that names no embedded file.
void registerAppScheme(WebKitWebContext* context);

}  // namespace tarnovel::host::gtk
