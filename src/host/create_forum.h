// The host's create-forum command:
//   keldrix-host --state DIR create-forum NAME [--admin-password-hash HASH]
// creates a forum NAME (directory DIR/install/NAME, web alias NAME) through the library's own
// creation steps, the same as the new-forum page's action 1020, then sets the forum's "Admin"
// password to HASH (a kdx::crypto::HashPassword text), by default the installation
// administrator's hash, so that the new forum is not left with an empty administrator
// password. A forum of that name that exists already is left as it is.
#pragma once

#include <string>

#include "platform/status.h"

namespace kdx::host {

struct CreateForumResult {
    bool existed = false;
    std::string forumUrl;  // "/NAME/keldrix.asp"
    std::string adminUrl;  // "/NAME/kdxadmin.asp"
};

// Creates the forum in an installed state directory (which becomes the process's state
// directory). Answers a failure with the text of the step that failed.
Status CreateForum(const std::string& stateDir, const std::string& name,
                   const std::string& adminPasswordHash, CreateForumResult& result);

// Runs the command when the command line names create-forum: sets exitCode (0 success,
// 1 failure, 2 a bad command line) and answers true. Answers false for any other command.
bool RunCreateForumCommand(int argc, char** argv, int& exitCode);

}  // namespace kdx::host
