// Paths of the build that the tests run against, and scratch directories.
#pragma once

#include <filesystem>
#include <string>

namespace kdx::test {

// The build's installation data (share/keldrix2), its programs (bin) and the source tree.
std::filesystem::path ShareDir();
std::filesystem::path BinDir();
std::filesystem::path SourceDir();

// A fresh empty directory under the system's temp directory, removed when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace kdx::test
