// Process set-up of a long-running server on POSIX systems: the stop signals taken as a descriptor
// rather than by a handler, and room for many open connections.
#pragma once

#include <cstddef>

#include "common/result.h"

namespace tarnovel::platform {

// SIGINT and SIGTERM, blocked in the calling thread and in every thread it starts later and delivered
// instead through a descriptor that becomes readable when one of them arrives, so that an event loop
// stops between two events. SIGPIPE is ignored: a write to a closed socket fails instead of ending the
// process. Take them before any other thread starts.
class StopSignals {
public:
    static Result<StopSignals> take();
    StopSignals(StopSignals&& o) noexcept;
    StopSignals& operator=(StopSignals&&) = delete;
    ~StopSignals();

    int fd() const { return fd_; }

private:
    explicit StopSignals(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Raises the soft limit of open files to the hard one and gives the limit then in force (0 when there is
// none or it cannot be read).
size_t raiseOpenFileLimit();

}  // namespace tarnovel::platform
