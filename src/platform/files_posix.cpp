// Secret files on POSIX systems: the permission bits, and replacing one by rename.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/path_text.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace tarnovel::platform {

bool othersMayRead(const std::filesystem::path& file) {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

Status replaceFile(const std::filesystem::path& file, std::string_view text) {
    auto failed = [&](const char* what) {
        return Error{pathText(file) + ": " + what + ": " + std::strerror(errno)};
    };
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path().empty() ? "." : file.parent_path(), ec);
    if (ec) return Error{pathText(file.parent_path()) + ": the folder cannot be made: " + ec.message()};
    std::string temp = file.string() + ".new-XXXXXX";
    Fd fd(::mkstemp(temp.data()));  // created 0600
    if (!fd) return failed("a new file beside it cannot be made");
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error e = failed("cannot be written");
            ::unlink(temp.c_str());
            return e;
        }
        done += size_t(n);
    }
    if (::fsync(fd.get()) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        Error e = failed("cannot be replaced");
        ::unlink(temp.c_str());
        return e;
    }
    // The rename itself reaches the disk with the folder.
    if (Fd dir(::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY)); dir)
        (void)::fsync(dir.get());
    return success();
}

}  // namespace tarnovel::platform
