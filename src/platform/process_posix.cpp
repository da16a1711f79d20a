// The process services on Linux and other POSIX systems.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <fcntl.h>

#include <system_error>

#include "platform/process.h"

extern char** environ;

namespace tarnovel::platform {

Result<std::filesystem::path> executablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error{"cannot find the running executable: " + ec.message()};
    return p;
}

long processId() { return static_cast<long>(getpid()); }

void startDetached(const std::filesystem::path& script) {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&files) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return;
    }
    // A session of its own, no terminal input, and none of the program's sockets or files: the
    // listening socket in particular must be free for the restarted program. Signals the program
    // blocks or ignores are handed over in their default state.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    const std::string path = script.string();
    char sh[] = "/bin/sh";
    char* argv[] = {sh, const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    posix_spawn(&pid, "/bin/sh", &files, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
}

void exitNow(int status) { _exit(status); }

}  // namespace tarnovel::platform
