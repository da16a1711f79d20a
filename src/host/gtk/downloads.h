// Files the page saves (a list as a workbook or CSV, offered as a download) go where the user says, through
// the system's save dialog.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace tarnovel::host::gtk {

// Every download of `context` asks with a save dialog over `parent`, starting in the user's Downloads folder
// with the page's suggested name made safe; cancelling the dialog cancels the download.
void enableDownloads(WebKitWebContext* context, GtkWindow* parent);

// Where the dialog starts: the XDG Downloads folder when it exists, else the home folder.
std::string startFolder();

}  // namespace tarnovel::host::gtk
