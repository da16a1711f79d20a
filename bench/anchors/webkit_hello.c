/* The web engine's own floor, for the start-up, memory and idle benchmarks: a GTK window with one
 * WebKit view, drawn without GPU compositing like the program's, that loads a one-line page (or the
 * HTML file named as its argument) and shows the window maximised, like the program's, once the load
 * has finished, titled "Hello" so the benchmark can find it. (The engine's buffers grow with the
 * window's pixels, so a smaller window would lower the floor.) */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer window) {
    (void)view;
    if (event == WEBKIT_LOAD_FINISHED) {
        gtk_window_maximize(GTK_WINDOW(window));
        gtk_widget_show_all(GTK_WIDGET(window));
    }
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Hello");
    gtk_window_set_default_size(GTK_WINDOW(window), 1150, 750);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitSettings *settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget *view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    gchar *html = NULL;
    if (argc > 1 && !g_file_get_contents(argv[1], &html, NULL, NULL)) return 1;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html ? html : "<!doctype html><p>Hello</p>", "about:blank");
    g_free(html);
    gtk_main();
    return 0;
}
