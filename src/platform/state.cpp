#include "platform/state.h"

#include <atomic>
#include <cstdlib>

namespace kdx::state {

namespace {
std::string g_dir;
std::atomic<uint64_t> g_uploadLimit{10ull * 1024 * 1024};
}  // namespace

void SetDirectory(const std::string& dir) {
    g_dir = dir;
    while (g_dir.size() > 1 && g_dir.back() == '/') g_dir.pop_back();
}

std::string Directory() {
    if (!g_dir.empty()) return g_dir;
    if (const char* env = std::getenv("KELDRIX_STATE_DIR"); env && *env) {
        std::string d = env;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        return d;
    }
    return {};
}

std::string RegistryPath() { return Directory() + "/registry.db"; }
std::string MachineKeyPath() { return Directory() + "/machine.key"; }
std::string InstallDirectory() { return Directory() + "/install"; }
std::string SiteDirectory() { return Directory() + "/site"; }
std::string MailSpoolDirectory() { return Directory() + "/mail"; }

void SetUploadLimit(uint64_t bytes) { g_uploadLimit = bytes; }
uint64_t UploadLimit() { return g_uploadLimit; }

}  // namespace kdx::state
