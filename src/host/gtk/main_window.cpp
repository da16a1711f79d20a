// The application window: geometry, background, icon, the resize band over the page, the move drag and
// the window controls.
#include "host/gtk/main_window.h"

#include <cstdio>

#include "host/assets.h"
#include "host/gtk/gobject.h"

namespace tarnovel::host::gtk {
namespace {

// Runs the top-level window around the web view and stands in for the frame that an undecorated
// window lacks. Pointer events reach the handlers on the view first: a press in the edge band
// starts a resize, and any other single primary press is remembered in press_ until the page asks
// for a move. Window state events keep maximised_ current, which switches the band off and steers
// toggleMaximise. Once GTK destroys the window, window_ is null and the main loop is told to stop,
// so the public actions check that pointer first.
constexpr int kResizeBand = 6;  // pixels along every edge of the undecorated window

// The colour goes to both the window and the view, because the view covers the window and paints a
// background of its own.
void setBackground(GtkWindow* window, WebKitWebView* view, const std::array<uint8_t, 4>& rgba) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.3f); }", rgba[0], rgba[1], rgba[2],
                  rgba[3] / 255.0);
    auto provider = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // GDK takes channels from 0 to 1, so a byte of 51 becomes 0.2 and 255 becomes 1.0.
    const GdkRGBA colour = {rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0};
    webkit_web_view_set_background_color(view, &colour);
}

// The embedded logo as the window's icon and the default icon of the program's other windows.
void setIcon(GtkWindow* window) {
    const Asset* logo = findAsset("logo.png");
    if (!logo) return;
    auto loader = adopt(gdk_pixbuf_loader_new());
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(logo->bytes.data()),
                                      logo->bytes.size(), nullptr);
    // The close call stands before "&& ok" so that it runs even after a failed write: a pixbuf
    // loader has to be closed before its last reference goes.
    ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
    // The pixbuf belongs to the loader and is not adopted here; an extra unref would release it
    // twice.
    GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!icon) return;
    gtk_window_set_icon(window, icon);
    gtk_window_set_default_icon(icon);
}

const char* cursorName(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

}  // namespace

MainWindow::MainWindow(const WindowSettings& settings, WebKitWebView* view)
    : settings_(settings), window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))), view_(view) {
    gtk_window_set_title(window_, settings_.title.c_str());
    gtk_window_set_default_size(window_, settings_.width, settings_.height);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window_, !settings_.frameless);
    GdkGeometry hints{};
    hints.min_width = settings_.minWidth;
    hints.min_height = settings_.minHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    setBackground(window_, view_, settings_.background);
    setIcon(window_);

    GtkWidget* widget = GTK_WIDGET(view_);
    gtk_container_add(GTK_CONTAINER(window_), widget);
    // Without the motion mask GDK need not report a pointer moving with no button held, and the
    // band cursor depends on that.
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    // WebKit takes every click, so the band and the drag press are handled on the view, ahead of it.
    g_signal_connect(widget, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(widget, "button-release-event", G_CALLBACK(onButtonRelease), this);
    g_signal_connect(widget, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
    // Only the view is shown here; the window itself waits for showFirstTime.
    gtk_widget_show(widget);
}

MainWindow::~MainWindow() {
    // A null window_ means onDestroy has already run and the view went with its window, so neither
    // may be touched.
    if (!window_) return;
    // The handlers go before the window is destroyed; otherwise onDestroy would run on an object
    // that is being torn down and call gtk_main_quit.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::showFirstTime() {
    if (shown_ || !window_) return;
    shown_ = true;
    // Maximising comes before showing, so the window need not appear at its normal size first.
    if (settings_.startMaximised) gtk_window_maximize(window_);
    gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::minimise() {
    if (window_) gtk_window_iconify(window_);
}

void MainWindow::toggleMaximise() {
    if (!window_) return;
    if (maximised_) {
        // The unmaximise is only a request; onWindowState finishes the job when the new state
        // arrives, and this flag tells it to centre the window.
        restoring_ = true;
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
}

void MainWindow::quit() {
    // This asks for a close as a title bar button would; the destroy signal that follows leads to
    // onDestroy.
    if (window_) gtk_window_close(window_);
}

void MainWindow::beginMoveDrag() {
    // Inside a script message there is no current event: the press comes from the view's own handler.
    if (!window_ || !press_.down) return;
    // A press starts one move at most. The window manager takes over the pointer during the drag,
    // so the view may not see the release that would clear the flag.
    press_.down = false;
    gtk_window_begin_move_drag(window_, int(press_.button), int(press_.xRoot), int(press_.yRoot), press_.time);
}

// Tells which edge or corner a point in view coordinates falls on, and leaves *edge unset when it
// returns false. In a 1200 by 800 view the right band starts at x = 1194 and the bottom one at y =
// 794, so (3, 400) is west and (3, 2) is north-west. Top and bottom are tested first because their
// branches also settle the corners.
bool MainWindow::edgeAt(double x, double y, GdkWindowEdge* edge) const {
    if (maximised_ || !settings_.frameless) return false;
    const int w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    const int h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    const bool left = x < kResizeBand, right = x >= w - kResizeBand;
    const bool top = y < kResizeBand, bottom = y >= h - kResizeBand;
    if (top) *edge = left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH;
    else if (bottom) *edge = left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH;
    else if (left) *edge = GDK_WINDOW_EDGE_WEST;
    else if (right) *edge = GDK_WINDOW_EDGE_EAST;
    else return false;
    return true;
}

void MainWindow::centreRestored() {
    gtk_window_resize(window_, settings_.width, settings_.height);
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdkWindow), gdkWindow) : nullptr;
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    gtk_window_move(window_, area.x + (area.width - settings_.width) / 2, area.y + (area.height - settings_.height) / 2);
}

gboolean MainWindow::onButtonPress(GtkWidget*, GdkEventButton* event, MainWindow* self) {
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) {
        self->press_.down = false;  // a double or triple press, or another button: never a move drag
        return FALSE;
    }
    GdkWindowEdge edge;
    if (self->edgeAt(event->x, event->y, &edge)) {
        gtk_window_begin_resize_drag(self->window_, edge, int(event->button), int(event->x_root), int(event->y_root),
                                     event->time);
        // TRUE keeps the press from WebKit, so the page does not see a click that began a resize.
        return TRUE;
    }
    // The press still goes on to the page, whose drag region may answer with a "drag" message;
    // beginMoveDrag then needs these root coordinates and this timestamp.
    self->press_ = {true, event->button, event->x_root, event->y_root, event->time};
    return FALSE;
}

gboolean MainWindow::onButtonRelease(GtkWidget*, GdkEventButton* event, MainWindow* self) {
    if (event->button == self->press_.button) self->press_.down = false;
    return FALSE;
}

gboolean MainWindow::onMotion(GtkWidget* widget, GdkEventMotion* event, MainWindow* self) {
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    GdkWindowEdge edge;
    // With the primary button held, the band is ignored, so a text selection or drag in the page
    // can cross it undisturbed.
    if (!(event->state & GDK_BUTTON1_MASK) && self->edgeAt(event->x, event->y, &edge)) {
        auto cursor = adopt(gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), cursorName(edge)));
        gdk_window_set_cursor(gdkWindow, cursor.get());
        self->bandCursor_ = true;
        return TRUE;  // over the band the page does not see the pointer, so it does not reset the cursor
    }
    // The flag limits the reset to a cursor set by the band, leaving the page's own cursors alone.
    if (self->bandCursor_) {
        gdk_window_set_cursor(gdkWindow, nullptr);
        self->bandCursor_ = false;
    }
    return FALSE;
}

gboolean MainWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, MainWindow* self) {
    const bool was = self->maximised_;
    // Fullscreen counts as maximised, since there are no free edges to resize in either state.
    self->maximised_ = event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    // Only a restore asked for through toggleMaximise is centred; one made by the window manager
    // keeps the place it was given.
    if (was && !self->maximised_ && self->restoring_) {
        self->restoring_ = false;
        self->centreRestored();
    }
    return FALSE;
}

void MainWindow::onDestroy(GtkWidget*, MainWindow* self) {
    self->window_ = nullptr;
    gtk_main_quit();
}

}  // namespace tarnovel::host::gtk
