// A private temporary folder that is removed with everything in it when its owner goes.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace tarnovel::exporting {

class TempDir {
public:
    // A new folder under the system's temporary folder, readable by this user only (POSIX: mode 0700;
    // Windows: the user's own temporary folder and its access list).
    static Result<TempDir> create();

    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

}  // namespace tarnovel::exporting
