// Test helpers for signed releases: temporary folders, running a command, minisign keys and signatures
// made with the minisign tool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnovel::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs a program (found on PATH) and answers its exit status, or -1 when it could not run.
int run(const std::vector<std::string>& argv);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& content);

// A throwaway minisign key pair without a password.
class SigningKey {
public:
    explicit SigningKey(const std::filesystem::path& dir);
    // The public key's base64 line, as the settings file holds it.
    const std::string& publicKey() const { return publicKey_; }
    // The text of a .minisig file for `file` with the trusted comment `comment`; `legacy` asks for the
    // old signature over the whole file instead of its hash.
    std::string sign(const std::filesystem::path& file, const std::string& comment, bool legacy = false) const;

private:
    std::filesystem::path secret_;
    std::string publicKey_;
};

}  // namespace tarnovel::test
