// Shared by the fuzz targets: a check that stops the run with a message (libFuzzer then keeps
// the input), the test that a text is as the request layer must give it out, and a private
// copy of the installation's forum database.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/variant/variant.h"

namespace kdx::fuzz {

inline void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Clean: CleanText leaves it as it is.
inline bool IsClean(std::string_view text) {
    return vb::CleanText(text) == text;
}

// A copy of the built demo.mdb in a directory of its own, made once per process and removed
// at exit. Its connection string is answered.
inline const std::string& DemoDatabase() {
    static const std::string connectionString = [] {
        namespace stdfs = std::filesystem;
        char dir[] = "/tmp/kdx-fuzz.XXXXXX";
        Check(mkdtemp(dir) != nullptr, "a temporary directory");
        static const stdfs::path root = dir;
        const stdfs::path copy = root / "demo.mdb";
        stdfs::copy_file(KDX_FUZZ_DEMO_MDB, copy);
        std::atexit([] {
            std::error_code ec;
            stdfs::remove_all(root, ec);
        });
        return "Provider=SQLite;Data Source=" + copy.string();
    }();
    return connectionString;
}

}  // namespace kdx::fuzz
