/*
 * Turns build-time macros into paths and ties a scratch directory's lifetime to an object.
 */
#include "support/paths.h"

#include <stdlib.h>

#include <stdexcept>

namespace kdx::test {

std::filesystem::path ShareDir() { return KDX_TEST_SHARE_DIR; }
std::filesystem::path BinDir() { return KDX_TEST_BIN_DIR; }
std::filesystem::path SourceDir() { return KDX_TEST_SOURCE_DIR; }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kdxtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // mkdtemp has by now replaced the X's inside pattern, so the copy must come after it.
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kdx::test
