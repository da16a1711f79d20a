// The update tests' helpers for folders, commands and minisign signatures.
#include "release.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Supplies the tests with scratch folders, file contents and real minisign signatures. SigningKey
// starts the minisign tool through run, once to make a key pair and once for each signature, and
// picks up the results with readFile. The secret key stays on disk, so the folder given to
// SigningKey must outlive every call to sign.
extern char** environ;

namespace tarnovel::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnovel-update.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `tmpl` must be a modifiable string
    // and holds the real path afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error_code these calls report failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Input from /dev/null gives a prompting tool end of file instead of a hang. Standard error
    // stays connected, so its complaints show in the test log.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return -1;
    int status = 0;
    // A program ended by a signal has no exit status and also gives -1.
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string readFile(const std::filesystem::path& file) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

SigningKey::SigningKey(const std::filesystem::path& dir) : secret_(dir / "release.key") {
    const auto pub = dir / "release.pub";
    if (run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", secret_.string()}) != 0)
        throw std::runtime_error("minisign -G failed (is minisign installed?)");
    std::istringstream lines(readFile(pub));
    std::string line;
    // The .pub file holds a comment line and the key line; skipping the comment leaves the key.
    while (std::getline(lines, line))
        if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) publicKey_ = line;
}

std::string SigningKey::sign(const std::filesystem::path& file, const std::string& comment, bool legacy) const {
    const auto sig = file.string() + ".sig-out";
    std::vector<std::string> argv = {"minisign", "-S", "-s", secret_.string(), "-m", file.string(), "-x", sig, "-t", comment};
    if (legacy) argv.push_back("-l");
    if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
    std::string text = readFile(sig);
    // Only the text is kept, so the next signature for the same file starts afresh.
    std::filesystem::remove(sig);
    return text;
}

}  // namespace tarnovel::test
