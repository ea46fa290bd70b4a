#include "frame/cForumsBL.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "admin/cDatabasesBL.h"
#include "frame/AppError.h"
#include "frame/cRegistry.h"
#include "frame/cUser.h"
#include "platform/companions/com.h"
#include "platform/companions/webdir.h"
#include "platform/fs/fs.h"
#include "platform/state.h"
#include "platform/status.h"
#include "platform/variant/variant.h"

namespace keldrix {

namespace {

constexpr const char* kWebDirProgID = "KeldrixTools.WebDir";
constexpr const char* kInstallDirectoryValue = "InstallDirectory";
constexpr const char* kVirtualDirectoryValue = "VirtualDirectory";

// Lexically normal absolute form, without a trailing "/", compared ignoring case.
std::string NormalPath(std::string_view path) {
    std::error_code ec;
    std::string p =
        std::filesystem::absolute(std::filesystem::path(path), ec).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return kdx::vb::LCase(p);
}

bool Within(const std::string& path, const std::string& dir) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || path[dir.size()] == '/'));
}

// The path with symbolic links resolved as far as it exists, then lexically normal, without
// a trailing "/", compared ignoring case: two names of one directory compare equal.
std::string RealPath(std::string_view path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    if (ec) return NormalPath(path);
    return NormalPath(p.string());
}

bool Overlap(const std::string& a, const std::string& b) {
    return Within(a, b) || Within(b, a);
}

// Why a directory can never be a forum's own, or "" when it can: deleting the forum deletes
// its directory, so it must hold nothing of the installation (the base installation, its
// master copy and template sets, the state directory) and no directory above them; and a
// relative path would depend on the working directory of whichever process reads it.
std::string ForbiddenForumDirectory(std::string_view directory) {
    if (!std::filesystem::path(directory).is_absolute()) return "is not an absolute path";
    const std::string dir = NormalPath(directory);
    const std::string base = NormalPath(cForumsBL::GetBaseInstallDirectory());
    std::vector<std::string> owned = {base, base + "/masterdir", base + "/templates"};
    if (std::string stateDir = kdx::state::Directory(); !stateDir.empty()) {
        const std::string state = NormalPath(stateDir);
        owned.push_back(state);
        // Inside the state directory a forum lives only directly in the base installation.
        if (Within(dir, state) && !(Within(dir, base) && dir != base &&
                                    dir.find('/', base.size() + 1) == std::string::npos)) {
            return "lies inside the installation's own directory";
        }
    }
    for (const std::string& own : owned) {
        if (Within(own, dir)) return "holds the installation's own files";
    }
    return std::string();
}

// Why the directory may not hold a new forum because of what others publish or own, or "":
// inside (or around) a directory a web alias publishes, the forum's database and pages could
// be downloaded through that alias; inside (or around) another forum's directory, deleting
// one forum would delete the other.
std::string SharedForumDirectory(std::string_view directory) {
    const std::string dir = RealPath(directory);
    std::vector<kdx::com::WebAlias> aliases;
    kdx::com::WebAliases().List(aliases);
    for (const auto& alias : aliases) {
        if (Overlap(dir, RealPath(alias.directory)))
            return "overlaps the directory " + alias.directory + " that the web alias " +
                   alias.name + " publishes, so its database could be downloaded through it";
    }
    if (auto forums = cForumsBL::GetForumList()) {
        for (const auto& entry : *forums) {
            const std::string other = mglobal::GetPairValue(entry, "installdirectory");
            if (!other.empty() && std::filesystem::path(other).is_absolute() &&
                Overlap(dir, RealPath(other)))
                return "overlaps the directory " + other + " of the forum " +
                       mglobal::GetPairValue(entry, "name");
        }
    }
    return std::string();
}

}  // namespace

std::string cForumsBL::ForbiddenDirectoryReason(std::string_view directory) {
    return ForbiddenForumDirectory(ForumDirectory(directory));
}

namespace {

std::unique_ptr<kdx::com::Object> NewWebDir() {
    return kdx::com::CreateObject(kWebDirProgID);
}

// The error text of a companion that could not be created.
std::string NoWebDirText() {
    return std::to_string(kdx::err::kFail) + " - The object " + kWebDirProgID +
           " cannot be created";
}

// Refuses a name that is not plain, before anything is changed.
void RequirePlainName(std::string_view name, const char* what) {
    if (name.empty()) RaiseAppError(std::string("Please give the ") + what + " a name");
    if (!cForumsBL::IsPlainName(name)) {
        RaiseAppError(std::string("The ") + what + " name " + std::string(name) +
                      " is not valid: use only letters, digits, \"-\" and \"_\"");
    }
}

}  // namespace

bool cForumsBL::IsPlainName(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> cForumsBL::ForumKeyPath(std::string_view name) {
    if (kdx::vb::Trim(name).empty() || name.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(kProductKey) + "\\" + std::string(name);
}

std::string cForumsBL::ForumDirectory(std::string_view directory) {
    if (directory.find('/') != std::string_view::npos) return std::string(directory);
    return GetBaseInstallDirectory() + "/" + std::string(directory);
}

std::string cForumsBL::GetBaseInstallDirectory() {
    return cRegistry().GetStringValue(HKEY_LOCAL_MACHINE, kProductKey, kInstallDirectoryValue);
}

bool cForumsBL::ForumExists(std::string_view name) {
    auto key = ForumKeyPath(name);
    return key && cRegistry().KeyExists(HKEY_LOCAL_MACHINE, *key, 1);
}

std::optional<std::vector<mglobal::PairList>> cForumsBL::GetForumList() {
    cRegistry registry;
    auto names = registry.EnumKeys(HKEY_LOCAL_MACHINE, kProductKey);
    if (!names) return std::nullopt;
    std::vector<mglobal::PairList> entries;
    entries.reserve(names->size());
    for (const auto& name : *names) {
        mglobal::PairList pairs =
            registry.EnumValues(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\" + name)
                .value_or(mglobal::PairList());
        pairs.emplace_back("Name", name);
        entries.push_back(std::move(pairs));
    }
    return entries;
}

std::string cForumsBL::FindForumByInstallDirectory(std::string_view directory) {
    auto forums = GetForumList();
    if (!forums) return std::string();
    for (const auto& entry : *forums) {
        if (kdx::vb::EqualsNoCase(mglobal::GetPairValue(entry, "installdirectory"), directory)) {
            return mglobal::GetPairValue(entry, "name");
        }
    }
    return std::string();
}

std::string cForumsBL::GetForumNameFromPath(std::string_view physicalPath) {
    // The page stands in the forum's "webdir": the last path segment of that name ends the
    // forum's directory (an earlier one may be part of the directory itself).
    std::string lower = kdx::vb::LCase(physicalPath);
    size_t pos = lower.size();
    while (pos > 0) {
        size_t hit = lower.rfind("/webdir", pos - 1);
        if (hit == std::string::npos) break;
        size_t end = hit + 7;
        if (end == lower.size() || lower[end] == '/') {
            return FindForumByInstallDirectory(physicalPath.substr(0, hit));
        }
        pos = hit;
    }
    return std::string();
}

void cForumsBL::ValidateNewForum(std::string_view name, std::string_view directory,
                                 std::string_view webAlias) {
    RequirePlainName(name, "forum");
    RequirePlainName(webAlias, "web alias");
    if (ForumExists(name)) {
        RaiseAppError("A forum with the name " + std::string(name) +
                      " already exists. Please choose another name");
    }
    // An alias that cannot be checked counts as taken.
    bool taken = true;
    if (auto webDir = NewWebDir()) {
        kdx::Variant answer;
        if (webDir->Call("ExistWebDirectory", {kdx::Variant(std::string(webAlias))}, answer).ok()) {
            taken = answer.AsBool(true);
        }
    }
    if (taken) {
        RaiseAppError("A web alias with the name " + std::string(webAlias) +
                      " already exists. Please choose another alias");
    }
    // A bare name lives in the base installation, which the installation registers.
    const bool bareName = directory.find('/') == std::string_view::npos;
    if (bareName && GetBaseInstallDirectory().empty()) {
        RaiseAppError(
            "No base installation directory is registered, so the forum " + std::string(name) +
            " has no place to go. Run keldrix-host --state DIR install, or give an absolute "
            "directory such as /srv/forums/" +
            std::string(name));
    }
    const std::string dir = ForumDirectory(directory);
    if (!std::filesystem::path(dir).is_absolute()) {
        RaiseAppError("The directory " + dir + " of the forum " + std::string(name) +
                      " is not an absolute path. Give the forum's name alone to create it in " +
                      GetBaseInstallDirectory() +
                      ", or an absolute directory such as /srv/forums/" + std::string(name));
    }
    // The entry pages carry the database's path in their connection string: a directory
    // they cannot carry would leave a registered forum whose pages never run.
    if (!cDatabasesBL::FitsInForumPages(
            cDatabasesBL::BuildConnectionString(1, dir + "/databases", "demo.mdb", "", ""))) {
        RaiseAppError("The directory " + dir + " of the forum " + std::string(name) +
                      " holds \"%>\", a line break or another control character, which the "
                      "forum's entry pages cannot carry. Please choose another directory");
    }
    // Deleting a forum deletes its directory: it may hold nothing else.
    if (std::string why = ForbiddenForumDirectory(dir); !why.empty()) {
        RaiseAppError("The directory " + dir + " of the forum " + std::string(name) + " " + why +
                      ". Please choose another name");
    }
    if (std::string why = SharedForumDirectory(dir); !why.empty()) {
        RaiseAppError("The directory " + dir + " of the forum " + std::string(name) + " " + why +
                      ". Please choose a directory outside every published or forum directory");
    }
    std::error_code ec;
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_empty(dir, ec)) {
        RaiseAppError("The directory " + dir + " of the forum " + std::string(name) +
                      " already exists and is not empty. Please choose another name");
    }
}

void cForumsBL::CopyForumFiles(cUser& /*user*/, kdx::ado::Connection& /*connection*/,
                               std::string_view directory) {
    std::string dir = ForumDirectory(directory);
    kdx::Status s = kdx::fs::CopyTree(GetBaseInstallDirectory() + "/masterdir", dir, false);
    if (!s) {
        RaiseAppError(s.ToString() + ". keldrix-host must be able to create the directory " + dir +
                      ", and it must not hold files of its own");
    }
    // The copied database's "Admin" takes the installation's administrator password, so the
    // new forum can be administered at once; its counters start at values of their own, so a
    // forum made again in the place of another is never taken for the old one.
    std::string hash =
        cRegistry().GetStringValue(HKEY_LOCAL_MACHINE, kProductKey, kAdminPasswordValue);
    kdx::ado::Connection db;
    s = db.Open(cDatabasesBL::BuildConnectionString(1, dir + "/databases", "demo.mdb", "", ""));
    int32_t rows = 0;
    if (s) {
        s = db.Execute(
            "UPDATE KDXTConfigs SET Body=lower(hex(randomblob(8))) WHERE Name IN "
            "('[changecounter]', '[datacounter]')");
    }
    if (s && !hash.empty()) {
        s = db.Execute("UPDATE KDXTUsers SET Password=? WHERE LoginName='Admin'",
                       {kdx::Variant(hash)}, &rows);
    }
    db.Close();
    if (!s) RaiseAppError(s.ToString());
}

void cForumsBL::RegisterForum(cUser& /*user*/, kdx::ado::Connection& /*connection*/,
                              std::string& name, std::string_view directory,
                              std::string& webAlias) {
    auto key = ForumKeyPath(name);
    // An empty name would name the product key itself.
    if (!key) RaiseAppError("A forum needs a name");
    std::string dir = ForumDirectory(directory);
    ErrorKeeper errors;
    cRegistry registry;
    registry.CreateKey(HKEY_LOCAL_MACHINE, *key);
    std::string value = dir;
    registry.SetStringValue(HKEY_LOCAL_MACHINE, *key, kInstallDirectoryValue, value);
    registry.SetStringValue(HKEY_LOCAL_MACHINE, *key, kVirtualDirectoryValue, webAlias);
    registry.CreateKey(HKEY_LOCAL_MACHINE, *key + "\\databases");
    errors.Step(
        [&] { cDatabasesBL::RegisterDatabase(name, "demo.mdb", 1, dir + "/databases", "", ""); });
    errors.RaiseIfFailed();
}

void cForumsBL::CreateWebAlias(cUser& /*user*/, kdx::ado::Connection& /*connection*/,
                               std::string& webAlias, std::string_view directory,
                               std::string& defaultPage) {
    std::string dir = ForumDirectory(directory) + "/webdir";
    auto webDir = NewWebDir();
    if (!webDir) RaiseAppError(NoWebDirText());
    kdx::Variant answer;
    kdx::Status s = webDir->Call(
        "CreateWebVirtualDir",
        {kdx::Variant(webAlias), kdx::Variant(dir), kdx::Variant(defaultPage)}, answer);
    if (!s) RaiseAppError(s.ToString());
}

void cForumsBL::DeleteForum(cUser& user, kdx::ado::Connection& connection, std::string& name) {
    if (kdx::vb::Trim(name).empty()) return;
    // A name that cannot be one key name names no forum.
    auto key = ForumKeyPath(name);
    if (!key) return;
    ErrorKeeper errors;
    cRegistry registry;
    if (auto databases = registry.EnumKeys(HKEY_LOCAL_MACHINE, *key + "\\databases")) {
        for (const auto& database : *databases) {
            errors.Step([&] { cDatabasesBL::DeleteDatabase(user, connection, name, database); });
        }
    }
    std::string dir = mglobal::ReadMachineRegistryString(*key, kInstallDirectoryValue);
    if (std::string why = dir.empty() ? "" : ForbiddenForumDirectory(dir); !why.empty()) {
        errors.Fail(kdx::err::kAccessDenied, "The directory " + dir + " of the forum " + name +
                                                 " " + why + " and was not deleted");
    } else if (!dir.empty()) {
        kdx::Status s = kdx::fs::DeleteTree(dir);
        if (!s) errors.Fail(s.number(), s.description());
    }
    std::string alias = mglobal::ReadMachineRegistryString(*key, kVirtualDirectoryValue);
    auto webDir = NewWebDir();
    if (!webDir) {
        errors.Fail(kdx::err::kFail,
                    std::string("The object ") + kWebDirProgID + " cannot be created");
    } else if (!alias.empty()) {
        kdx::Variant answer;
        kdx::Status s = webDir->Call("DeleteWebVirtualDir", {kdx::Variant(alias)}, answer);
        if (!s) errors.Fail(s.number(), s.description());
    }
    registry.DeleteKey(HKEY_LOCAL_MACHINE, *key);
    errors.RaiseIfFailed();
}

std::string cForumsBL::GetForumURL(std::string_view /*serverName*/, std::string& name,
                                   bool& admin) {
    auto key = ForumKeyPath(name);
    std::string alias =
        key ? mglobal::ReadMachineRegistryString(*key, kVirtualDirectoryValue) : std::string();
    return "/" + alias + "/" + (admin ? "kdxadmin.asp" : "keldrix.asp");
}

}  // namespace keldrix
