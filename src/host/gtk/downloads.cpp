// Downloads through the GTK save dialog.
#include "host/gtk/downloads.h"

#include "export/file_name.h"
#include "host/gtk/gobject.h"

namespace tarnovel::host::gtk {
namespace {

// Sends each download of a web context through a modal save dialog. enableDownloads watches the
// context, onDownloadStarted hooks every new download, and onDecideDestination asks the user and
// answers WebKit before it returns, with the parent window passed along as signal data.
gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, GtkWindow* parent) {
    auto chooser = adopt(gtk_file_chooser_native_new("ذخیره فایل", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "ذخیره", "انصراف"));
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    gtk_file_chooser_set_current_folder(fc, startFolder().c_str());
    // The suggested name can be null, so a literal stands in for it before safeFileName runs.
    gtk_file_chooser_set_current_name(fc, exporting::safeFileName(suggested ? suggested : "").c_str());
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) != GTK_RESPONSE_ACCEPT) {
        webkit_download_cancel(download);
        // TRUE ends the signal here, so no other handler picks a destination.
        return TRUE;
    }
    gchar* uri = gtk_file_chooser_get_uri(fc);
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, GtkWindow* parent) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), parent);
}

}  // namespace

std::string startFolder() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // GLib returns null when no such folder is configured, and a configured one may have been
    // deleted, so both are checked.
    if (downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
    return g_get_home_dir();
}

void enableDownloads(WebKitWebContext* context, GtkWindow* parent) {
    g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), parent);
}

}  // namespace tarnovel::host::gtk
