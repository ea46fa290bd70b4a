// Forum instances: a name with a directory copied from the installation's "masterdir", a key
// under the product key in the registry, a web alias publishing the forum's "webdir", and one
// registered database.
//
// Registry layout (machine root):
//   software\Tessavine\keldrix2                  "InstallDirectory": the base installation
//   software\Tessavine\keldrix2\<forum>          "InstallDirectory", "VirtualDirectory"
//   software\Tessavine\keldrix2\<forum>\databases  one sub-key per registered database
// Every sub-key of the product key is a forum; a forum exists exactly while its key does.
//
// Directory argument rule: a forum directory given without any "/" is a name relative to the
// base installation directory and becomes base + "/" + name.
//
// Contract (every operation is static; the class keeps nothing):
//  - ValidateNewForum throws AppError at once, before anything is changed: the forum name and
//    the alias must be plain names (letters, digits, "-", "_"); then "A forum with the name
//    ... already exists. Please choose another name" or "A web alias with the name ...
//    already exists. Please choose another alias".
//  - CopyForumFiles, RegisterForum, CreateWebAlias, DeleteForum run all their steps and throw
//    AppError with the text of the last failure at the end; what succeeded stays done.
//  - GetForumList answers one PairList per forum (the forum key's values, then ("Name",
//    name)), in the registry's order, or nullopt when there is none.
//  - GetForumNameFromPath maps a physical page path (".../<forum dir>/webdir/<page>") to the
//    forum whose "InstallDirectory" is the part before "/webdir", ignoring case; "" when none.
//  - GetForumURL answers "/" + alias + "/" + "kdxadmin.asp" or "keldrix.asp".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/mglobal.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cUser;

inline constexpr const char* kProductKey = "software\\Tessavine\\keldrix2";
// The installation's setting of the password a new forum's "Admin" starts with: a hash made by
// cSecurityBL::HashPassword, kept as a value of the product key (empty: no password).
inline constexpr const char* kAdminPasswordValue = "AdminPasswordHash";

class cForumsBL {
  public:
    static std::string GetForumNameFromPath(std::string_view physicalPath);
    static void ValidateNewForum(std::string_view name, std::string_view directory,
                                 std::string_view webAlias);
    static void CopyForumFiles(cUser& user, kdx::ado::Connection& connection,
                               std::string_view directory);
    static void RegisterForum(cUser& user, kdx::ado::Connection& connection, std::string& name,
                              std::string_view directory, std::string& webAlias);
    static void CreateWebAlias(cUser& user, kdx::ado::Connection& connection, std::string& webAlias,
                               std::string_view directory, std::string& defaultPage);
    static std::string GetBaseInstallDirectory();
    static void DeleteForum(cUser& user, kdx::ado::Connection& connection, std::string& name);
    static std::string GetForumURL(std::string_view serverName, std::string& name, bool& admin);
    static std::optional<std::vector<mglobal::PairList>> GetForumList();

    // Why the directory argument names a directory no forum may own (the installation's own,
    // or one above it), or "" when a forum may live there.
    static std::string ForbiddenDirectoryReason(std::string_view directory);
    // True for a plain name: letters, digits, "-" and "_", at least one character.
    static bool IsPlainName(std::string_view name);
    // The forum's registry key, or nullopt when the name cannot be one key name (empty after
    // trimming, or holding "\"): such a name names no forum.
    static std::optional<std::string> ForumKeyPath(std::string_view name);
    // The directory argument rule.
    static std::string ForumDirectory(std::string_view directory);

  private:
    static std::string FindForumByInstallDirectory(std::string_view directory);
    static bool ForumExists(std::string_view name);
};

}  // namespace keldrix
