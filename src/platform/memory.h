// How the process's allocator hands memory back: set once at start-up by each entry point.
#pragma once

namespace tarnovel::platform {

// Large blocks (answers of thousands of rows) come from and go back to the system directly, and the
// worker threads share a few heaps instead of one each, so a long run's memory stays flat. Called
// once, before any other thread starts.
void settleAllocator();

}  // namespace tarnovel::platform
