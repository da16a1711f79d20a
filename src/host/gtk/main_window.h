// The application window: an undecorated GTK window around the web view, with its own resize band,
// the move drag started from the page's drag region, and the three window controls.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/window.h"

namespace tarnovel::host::gtk {

class MainWindow {
public:
    // Takes `view` into the window; the window stays hidden until showFirstTime().
    MainWindow(const WindowSettings& settings, WebKitWebView* view);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    // Shows the window, maximised when the settings say so; only the first call does anything.
    void showFirstTime();

    void minimise();
    void toggleMaximise();
    void quit();  // closes the window, which ends the main loop
    // Starts moving the window with the press the view saw last, when that was a single primary press
    // whose button is still down.
    void beginMoveDrag();

private:
    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, MainWindow* self);
    static gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, MainWindow* self);
    static gboolean onMotion(GtkWidget*, GdkEventMotion* event, MainWindow* self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, MainWindow* self);
    static void onDestroy(GtkWidget*, MainWindow* self);

    bool edgeAt(double x, double y, GdkWindowEdge* edge) const;
    void centreRestored();

    WindowSettings settings_;
    GtkWindow* window_;  // owned by GTK's list of toplevels until destroyed
    WebKitWebView* view_;
    bool shown_ = false;
    bool maximised_ = false;
    bool restoring_ = false;      // an unmaximise asked by toggleMaximise, not yet seen by the window manager
    bool bandCursor_ = false;     // the resize cursor is set over the band

    struct Press {
        bool down = false;  // a single primary press whose release has not come yet
        guint button = 0;
        double xRoot = 0, yRoot = 0;
        guint32 time = 0;
    } press_;
};

}  // namespace tarnovel::host::gtk
