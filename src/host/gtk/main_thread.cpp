// A hop onto the GTK main thread: an idle source attached to the default main context.
#include "host/gtk/main_thread.h"

#include <glib.h>

#include <memory>

namespace tarnovel::host::gtk {

void onMainThread(std::function<void()> job) {
    using Job = std::function<void()>;
    auto owned = std::make_unique<Job>(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<Job*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned.release(), [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace tarnovel::host::gtk
