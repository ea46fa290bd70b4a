// An installed state directory for the forum-instance tests: the installation's own data
// (masterdir with demo.mdb, constrng.con, refasp.ref) installed by the host's installer into a
// fresh directory, which becomes the process's state directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/Library.h"
#include "frame/cForumsBL.h"
#include "frame/cRegistry.h"
#include "host/Install.h"
#include "platform/registry/registry.h"
#include "platform/state.h"
#include "support/paths.h"

namespace kdx::test {

// Runs the host's installer into a temporary directory before each test and makes the result the
// state directory of the process, so tests start from the same installed data. The helpers then
// look at files and registry values directly, without the business classes under test.
class InstalledState : public ::testing::Test {
  protected:
    void SetUp() override {
        host::InstallOptions options;
        options.stateDir = temp_.str() + "/state";
        options.adminPassword = "forums-test-pw";
        options.shareDir = ShareDir().string();
        host::InstallResult result;
        Status s = host::Install(options, result);
        // A fatal failure in SetUp keeps the test body from running on a half-installed directory.
        ASSERT_TRUE(s.ok()) << s.ToString();
        state_ = result.stateDir;
        state::SetDirectory(state_);
        keldrix::RegisterLibraryClasses();
    }

    std::string Install() const { return state_ + "/install"; }
    std::string Site() const { return state_ + "/site"; }

    // A file that cannot be opened reads as "", the same as an empty one.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Creates missing parent folders first, and replaces the content of an existing file.
    static void WriteFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Gives the nine permission bits, for example 0600 for a private file, and 0 when the path
    // cannot be examined.
    static unsigned Mode(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 0777;
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    static std::string ForumKey(const std::string& name) {
        return std::string(keldrix::kProductKey) + "\\" + name;
    }
    // Reads the store without the trimming of cRegistry, so an alias stored as one blank shows up
    // as " ".
    static std::string Value(const std::string& key, const std::string& name) {
        return registry::Machine()->GetString(key, name);
    }
    static bool KeyExists(const std::string& key) { return registry::Machine()->KeyExists(key); }

    TempDir temp_;
    std::string state_;
};

}  // namespace kdx::test
