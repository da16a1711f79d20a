// A hop onto the GTK main thread from any thread.
#pragma once

#include <functional>

namespace tarnovel::host::gtk {

// Runs `job` on the thread that runs the default main context, at the next turn of its loop. Unlike
// g_main_context_invoke it never runs the job on the calling thread, not even once the loop has stopped,
// so a worker that finishes late never touches GTK or WebKit.
void onMainThread(std::function<void()> job);

}  // namespace tarnovel::host::gtk
