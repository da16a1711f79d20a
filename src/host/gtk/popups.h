// Pop-up windows: window.open from the page opens a plain window around a related view.
#pragma once

#include <webkit2/webkit2.h>

namespace tarnovel::host::gtk {

// Lets `view` open pop-ups: each is sized from the features the page asked for ("width=1000,height=800"),
// closes with window.close(), and opens the GTK print dialog on print().
void enablePopups(WebKitWebView* view);

}  // namespace tarnovel::host::gtk
