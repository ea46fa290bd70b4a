// The base installation of a state directory (`keldrix-host --state DIR install`).
//
// Install creates, in this order: DIR (mode 0700), the registry store with the product key
// and the machine key, DIR/install (a copy of the installation data), the installation's own
// site DIR/site (its "webdir" with the new-forum page written from "refasp.ref", mode 0640,
// and its database copied from "masterdir"), the mail spool DIR/mail and DIR/mail/failed,
// the web alias "kdx" for DIR/site/webdir, and the installation administrator's password,
// kept only as a hash (in the registry store and as the password of the site's "Admin").
// The product key's "InstallDirectory" is written last and marks a finished installation.
//
// On a DIR that already holds an installation nothing is changed and alreadyInstalled is
// set. A DIR that exists, is not empty and holds no installation is refused.
#pragma once

#include <string>

#include "platform/status.h"

namespace kdx::host {

inline constexpr const char* kProductKey = "software\\Tessavine\\keldrix2";
inline constexpr const char* kInstallDirectoryValue = "InstallDirectory";
// The host's own settings; not under the product key, whose every sub-key is a forum.
inline constexpr const char* kHostKey = "software\\Tessavine\\KeldrixHost";
inline constexpr const char* kAdminHashValue = "AdminPasswordHash";
inline constexpr const char* kAdminUser = "admin";
inline constexpr const char* kSiteAlias = "kdx";
inline constexpr const char* kNewForumPage = "kdnewfrm.asp";

struct InstallOptions {
    std::string stateDir;
    std::string adminPassword;  // empty: a random one is generated
    std::string shareDir;       // empty: kdx::ShareDirectory()
};

struct InstallResult {
    bool alreadyInstalled = false;
    std::string stateDir;           // absolute
    std::string generatedPassword;  // set when one was generated
};

Status Install(const InstallOptions& options, InstallResult& result);

// Gives the installation administrator a new password (not empty), kept only as hashes as
// Install keeps it: HTTP Basic on the new-forum page, the password new forums' "Admin" starts
// with, and the site's own "Admin". Forums made earlier keep their own "Admin" password. Fails,
// changing nothing, when DIR holds no installation.
Status SetAdminPassword(const std::string& stateDir, const std::string& password);

// True when DIR holds a finished installation.
bool IsInstalled(const std::string& stateDir);

// The connection string of an SQLite database file.
std::string SqliteConnectionString(const std::string& path);

}  // namespace kdx::host
