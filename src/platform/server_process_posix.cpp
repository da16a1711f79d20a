// The stop signals and the open-file limit on Linux.
#include "platform/server_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarnovel::platform {

// Signals are blocked before the descriptor is made, since an unblocked one would still take its
// default action and end the process. The returned object owns the descriptor and closes it when
// destroyed.
Result<StopSignals> StopSignals::take() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    if (int e = pthread_sigmask(SIG_BLOCK, &stop, nullptr); e != 0)
        return Error{std::string("cannot block the stop signals: ") + std::strerror(e)};
    signal(SIGPIPE, SIG_IGN);
    int fd = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return Error{std::string("signalfd: ") + std::strerror(errno)};
    return StopSignals(fd);
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
StopSignals::StopSignals(StopSignals&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

StopSignals::~StopSignals() {
    if (fd_ >= 0) ::close(fd_);
}

size_t raiseOpenFileLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Read again because setrlimit may have failed; the result is then the old soft limit.
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 0;
    return size_t(files.rlim_cur);
}

}  // namespace tarnovel::platform
