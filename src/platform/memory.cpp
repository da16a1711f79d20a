// The allocator's settings for a long-running process (glibc; elsewhere the system's defaults stand).
#include "platform/memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tarnovel::platform {

void settleAllocator() {
#ifdef __GLIBC__
    // A fixed threshold: glibc would otherwise raise it to the size of each large block freed, and
    // keep later large answers inside its heaps, where their pages stay resident.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace tarnovel::platform
