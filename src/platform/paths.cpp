#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>

namespace kdx {

namespace {
std::string WithSlash(std::string p) {
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}
}  // namespace

std::string ExecutableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    return WithSlash(exe.parent_path().string());
}

std::string LibraryDirectory() { return ExecutableDirectory(); }

std::string ShareDirectory() {
    if (const char* env = std::getenv("KELDRIX_SHARE_DIR"); env && *env) return WithSlash(env);
    auto bin = std::filesystem::path(ExecutableDirectory()).parent_path();
    return WithSlash((bin.parent_path() / KDX_SHARE_SUBDIR).string());
}

std::string ProgramPath(const std::string& name) {
    if (const char* env = std::getenv("KELDRIX_BIN_DIR"); env && *env) return WithSlash(env) + name;
    return ExecutableDirectory() + name;
}

}  // namespace kdx
