// Pop-up windows for the printed reports.
#include "host/gtk/popups.h"

namespace tarnovel::host::gtk {
namespace {

// Gives each window the page opens a native window of its own. onCreate makes the view, and WebKit
// then signals ready-to-show once the requested geometry is known, which is when onReadyToShow
// wraps the view in a window. Closing and printing are handled per pop-up through the view's
// toplevel.
constexpr int kDefaultWidth = 1000;
constexpr int kDefaultHeight = 800;

void onReadyToShow(WebKitWebView* view, gpointer) {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Each side falls back separately: a request for a width of 600 without a height opens at 600
    // by 800.
    gtk_window_set_default_size(window, geometry.width > 0 ? geometry.width : kDefaultWidth,
                                geometry.height > 0 ? geometry.height : kDefaultHeight);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    g_object_bind_property(view, "title", window, "title", G_BINDING_SYNC_CREATE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(GTK_WIDGET(window));
}

void onClose(WebKitWebView* view, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // A view that was never put in a window is its own toplevel, so it is destroyed directly.
    gtk_widget_destroy(GTK_IS_WINDOW(top) ? top : GTK_WIDGET(view));
}

gboolean onPrint(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    // TRUE stops WebKit from showing a print dialog of its own after this one.
    return TRUE;
}

GtkWidget* onCreate(WebKitWebView* parent, WebKitNavigationAction*, gpointer) {
    // A related view shares the parent's web process, so the opener can script the pop-up's document.
    GtkWidget* popup = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parent, "settings",
                                               webkit_web_view_get_settings(parent), nullptr));
    // The new view gets the same hook, so a pop-up can open further pop-ups.
    enablePopups(WEBKIT_WEB_VIEW(popup));
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(onReadyToShow), nullptr);
    g_signal_connect(popup, "close", G_CALLBACK(onClose), nullptr);
    g_signal_connect(popup, "print", G_CALLBACK(onPrint), nullptr);
    return popup;
}

}  // namespace

void enablePopups(WebKitWebView* view) {
    g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
}

}  // namespace tarnovel::host::gtk
