// Dumps on POSIX systems: mariadb-dump started without a shell, its output read through a pipe and
// compressed with zlib into a file of the backups folder.
#include "backup/dump.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "platform/fd.h"

extern char** environ;

namespace tarnovel::backup {

namespace fs = std::filesystem;
using platform::Fd;

namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file removed when it goes unless kept.
class OwnedFile {
public:
    explicit OwnedFile(fs::path path) : path_(std::move(path)) {}
    OwnedFile(const OwnedFile&) = delete;
    ~OwnedFile() {
        if (!kept_) ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

std::string tempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// One value of a MariaDB options file: in double quotes, with the escapes the option reader knows.
std::string optionValue(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + '"';
}

// The user and password for mariadb-dump, in a temporary file only its owner can read.
Result<std::unique_ptr<OwnedFile>> optionsFile(const config::Database& db) {
    std::string pattern = tempFolder() + "/tarnovel-dump-XXXXXX";
    Fd fd(mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600
    if (!fd) return Error{systemError("cannot create an options file for mariadb-dump")};
    auto file = std::make_unique<OwnedFile>(pattern);
    const std::string text = "[client]\nuser=" + optionValue(db.user) + "\npassword=" + optionValue(db.password) + "\n";
    if (::write(fd.get(), text.data(), text.size()) != ssize_t(text.size()))
        return Error{systemError("cannot write the options file for mariadb-dump")};
    return file;
}

// The first lines of what the child wrote on standard error, on one line.
std::string childMessage(int fd) {
    std::string text;
    char buf[1024];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Starts mariadb-dump with standard output on `out` and standard error on `err`.
Result<pid_t> startDump(const std::vector<std::string>& args, int out, int err) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out, 1);
    posix_spawn_file_actions_adddup2(&files, err, 2);
    // The browser host blocks its stop signals and ignores SIGPIPE; the dump gets them as usual.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int e = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (e != 0) return Error{std::string("cannot start mariadb-dump: ") + std::strerror(e)};
    return pid;
}

}  // namespace

Result<fs::path> takeDump(const config::Database& db, const fs::path& folder, Clock::time_point when) {
    std::error_code ec;
    if (fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec) return Error{"cannot create the backups folder " + pathText(folder) + ": " + ec.message()};

    auto options = optionsFile(db);
    if (!options) return options.error();
    std::vector<std::string> args = {"mariadb-dump", "--defaults-file=" + (*options)->path().string(),
                                     "--single-transaction", "--skip-triggers", "--default-character-set=utf8mb4"};
    if (db.socket.empty()) {
        args.insert(args.end(), {"--protocol=TCP", "--host=" + db.host, "--port=" + std::to_string(db.port)});
    } else {
        args.insert(args.end(), {"--protocol=SOCKET", "--socket=" + db.socket});
    }
    args.push_back("--");
    args.push_back(db.name);

    const std::string name = dumpName(when);
    const fs::path target = folder / name;
    OwnedFile partial(folder / partialName(name));
    Fd file(::open(partial.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file) return Error{systemError("cannot create " + pathText(partial.path()))};

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Error{systemError("cannot make a pipe for mariadb-dump")};
    Fd readEnd(ends[0]), writeEnd(ends[1]);
    Fd errors(::open(tempFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!errors) return Error{systemError("cannot make a file for mariadb-dump's messages")};

    auto pid = startDump(args, writeEnd.get(), errors.get());
    if (!pid) return pid.error();
    writeEnd.reset();  // the child holds the only writing end: its end is the end of the dump

    // zlib gets a descriptor of its own to close, so that the file can still be synced afterwards.
    gzFile gz = gzdopen(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0), "wb");
    std::string writeError;
    if (!gz) writeError = "cannot start compressing into " + pathText(partial.path());
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            writeError = systemError("cannot read mariadb-dump's output");
            break;
        }
        if (gz && writeError.empty() && gzwrite(gz, buf, unsigned(n)) != int(n))
            writeError = systemError("cannot write " + pathText(partial.path()));
    }
    readEnd.reset();  // a child still writing gets a broken pipe and ends
    if (gz && gzclose(gz) != Z_OK && writeError.empty()) writeError = systemError("cannot write " + pathText(partial.path()));

    int status = 0;
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    options->reset();  // the password's file goes as soon as its reader has ended
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string said = childMessage(errors.get());
        return Error{"mariadb-dump failed" + (said.empty() ? std::string() : ": " + said)};
    }
    if (!writeError.empty()) return Error{writeError};
    if (::fsync(file.get()) != 0) return Error{systemError("cannot write " + pathText(partial.path()))};
    file.reset();
    if (::rename(partial.path().c_str(), target.c_str()) != 0)
        return Error{systemError("cannot rename the dump to " + pathText(target))};
    partial.keep();
    return target;
}

}  // namespace tarnovel::backup
