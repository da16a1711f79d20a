// The installer: the download beside the executable, its verification, and the hand-over to the swap.
#include "update/install.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/path_text.h"
#include "platform/process.h"
#include "update/http.h"
#include "update/minisign.h"
#include "update/swap.h"

namespace tarnovel::update {

namespace {

constexpr std::int64_t maxExecutableBytes = std::int64_t(256) << 20;
constexpr std::int64_t maxSignatureBytes = 64 << 10;

// The downloaded file: created on the first piece of a good answer, removed unless kept.
class NewFile {
public:
    explicit NewFile(std::filesystem::path path) : path_(std::move(path)) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        // Closed before removal, since Windows does not delete a file that this stream still holds
        // open.
        out_.close();
        // created_ is set only after a successful open, so a file that could not be opened is left
        // alone. Every early return in downloadUpdate relies on this clean-up.
        if (created_ && !kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    bool open() {
        // Streams do not promise to set errno. Clearing it keeps an older error from being
        // reported; if it is still 0, fail() uses a general text.
        errno = 0;
        out_.open(path_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        // A program installed by the system's package manager lives in a folder its user cannot write:
        // only a new package can replace it.
        if (!out_ && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            error_ = "the program folder is not writable: install the new package";
            return false;
        }
        if (!out_) return fail("cannot create ");
        created_ = true;
        return true;
    }
    bool isOpen() const { return out_.is_open(); }

    bool write(std::string_view piece) {
        errno = 0;
        if (!out_.write(piece.data(), static_cast<std::streamsize>(piece.size()))) return fail("cannot write ");
        return true;
    }

    // Writes out what is buffered (a full disk shows here) and closes; an error on closing is ignored.
    bool finish() {
        errno = 0;
        if (!out_.flush()) return fail("cannot write ");
        out_.close();
        return true;
    }
    void keep() { kept_ = true; }
    const std::filesystem::path& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const char* what) {
        error_ = what + pathText(path_) + ": " + (errno ? std::strerror(errno) : "input/output error");
        return false;
    }

    std::filesystem::path path_;
    std::fstream out_;
    bool created_ = false;
    bool kept_ = false;
    std::string error_;
};

std::string statusError(long status) { return "download failed with status " + std::to_string(status); }

Result<std::string> fetchSignature(const std::string& url) {
    std::string text;
    bool tooLarge = false;
    long refused = 0;
    const auto out = http::get(url, {.stallGuard = true, .maxBytes = maxSignatureBytes}, [&](std::string_view piece, long status) {
        // The comma records the status and then returns false, which stops the request before the
        // body of an error page is taken for a signature.
        if (status != 200) return refused = status, false;
        if (text.size() + piece.size() > maxSignatureBytes) return tooLarge = true, false;
        text.append(piece);
        return true;
    });
    // The second half covers an answer without a body: the sink is never called then, so refused
    // stays 0 and the status comes from the outcome.
    if (refused || (out.error.empty() && out.status != 200))
        return Error{"no signature was found at " + url + " (status " + std::to_string(refused ? refused : out.status) + ")"};
    if (tooLarge) return Error{"the signature file is malformed"};
    if (!out.error.empty()) return Error{"the signature could not be fetched: " + out.error};
    return text;
}

}  // namespace

Result<std::filesystem::path> downloadUpdate(const std::string& url, const std::filesystem::path& exe,
                                             const InstallSettings& settings) {
    // Adds to the file name itself, after the extension: "app.exe" becomes "app.exe.new" in the
    // same folder.
    NewFile file(std::filesystem::path(exe) += ".new");
    std::int64_t received = 0;
    long refused = 0;
    bool tooLarge = false;
    const auto out = http::get(url, {.stallGuard = true, .maxBytes = maxExecutableBytes}, [&](std::string_view piece, long status) {
        if (status != 200) return refused = status, false;
        // The file is created with the first piece of a 200 answer, so a refused download does not
        // touch the disk.
        if (!file.isOpen() && !file.open()) return false;
        received += static_cast<std::int64_t>(piece.size());
        // maxBytes is compared with the announced length, so the bytes that really arrive are
        // counted here too. The test comes before the write, and the piece that crosses the limit
        // is not stored.
        if (received > maxExecutableBytes) return tooLarge = true, false;
        return file.write(piece);
    });
    // The sink's own reasons are looked at before out.error. When the sink stops the request,
    // out.error tells only that the transfer was broken off, not why.
    if (refused) return Error{statusError(refused)};
    if (!file.error().empty()) return Error{file.error()};
    if (tooLarge) return Error{"the download is larger than 256 MiB"};
    if (!out.error.empty()) return Error{out.error};
    if (out.status != 200) return Error{statusError(out.status)};
    // With an empty body the sink never ran. The file is created here so that the verification
    // below has something to open.
    if (!file.isOpen() && !file.open()) return Error{file.error()};  // an empty body
    // Must come before verifyRelease, which opens the file again by its path: bytes still in this
    // stream's buffer would be absent from the hash.
    if (!file.finish()) return Error{file.error()};

    const auto signature = fetchSignature(url + ".minisig");
    if (!signature) return Error{"the download failed verification: " + signature.error().message};
    if (auto ok = verifyRelease(file.path(), *signature, settings.publicKey, settings.ownVersion); !ok) return ok.error();
    // Reached only after verification. From here on the destructor leaves the file in place for
    // the swap.
    file.keep();
    return file.path();
}

Result<std::filesystem::path> prepareUpdate(const std::string& url, const InstallSettings& settings) {
    auto exe = platform::executablePath();
    if (!exe) return exe.error();
    // The path of the download is dropped on purpose: the caller gets the executable's path, which
    // is what swapAndExit takes.
    if (auto downloaded = downloadUpdate(url, *exe, settings); !downloaded) return downloaded.error();
    return exe;
}

std::string startUpdate(const std::string& url, const InstallSettings& settings) {
    const auto exe = prepareUpdate(url, settings);
    if (!exe) return exe.error().message;
    // Ends the process, which is why no return follows for the successful case.
    swapAndExit(*exe);
}

}  // namespace tarnovel::update
