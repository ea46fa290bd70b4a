/*
 * Creates a forum from the command line by driving the library's own creation steps.
 * RunCreateForumCommand parses the arguments and turns the outcome into an exit code, while
 * CreateForum does the work: it checks the installation, points the process at the state
 * directory, runs the steps and then sets the Admin password if a hash was given. The steps report
 * through a callback as HTML progress text, which PlainText reduces to a message for the terminal
 * when they fail.
 */
#include "host/create_forum.h"

#include <filesystem>
#include <iostream>
#include <vector>

#include "admin/cDatabasesBL.h"
#include "frame/Library.h"
#include "frame/cForumsBL.h"
#include "frame/cForumsUI.h"
#include "frame/cRegistry.h"
#include "frame/cUser.h"
#include "host/Install.h"
#include "platform/ado/ado.h"
#include "platform/crypto/crypto.h"
#include "platform/registry/registry.h"
#include "platform/state.h"
#include "platform/variant/variant.h"

namespace kdx::host {

namespace {

Status Fail(std::string text) {
    return Status::Error(err::kFail, std::move(text));
}

// The progress page's text without its markup, for a terminal.
std::string PlainText(const std::string& html) {
    std::string out;
    bool inTag = false;
    std::string tag;
    for (char c : html) {
        if (inTag) {
            if (c == '>') {
                inTag = false;
                // A line break tag leaves a blank so that the words on both sides stay apart;
                // other tags vanish without a trace. The comparison takes the whole tag text, so a
                // break written with a slash or an attribute leaves no blank.
                if (vb::EqualsNoCase(tag, "br")) out += ' ';
            } else {
                tag += c;
            }
        } else if (c == '<') {
            inTag = true;
            tag.clear();
        } else {
            out += c;
        }
    }
    return vb::Trim(vb::Replace(out, "&quot;", "\""));
}

// Returns the exit code for a bad command line, so that a caller can print the message and set
// exitCode in one statement.
int CreateForumUsage(const std::string& message) {
    std::cerr << "keldrix-host: " << message << "\n"
              << "usage: keldrix-host --state DIR create-forum NAME [--admin-password-hash HASH]\n";
    return 2;
}

}  // namespace

Status CreateForum(const std::string& stateDir, const std::string& name,
                   const std::string& adminPasswordHash, CreateForumResult& result) {
    result = CreateForumResult();
    if (!IsInstalled(stateDir)) return Fail(stateDir + " holds no installation");
    std::error_code ec;
    // The path is made absolute so that it no longer depends on the working directory. This
    // changes the state directory of the whole process and comes before the registry lookup and
    // the creation steps.
    state::SetDirectory(std::filesystem::absolute(stateDir, ec).lexically_normal().string());
    keldrix::RegisterLibraryClasses();

    // Without a hash of its own the new forum's "Admin" keeps the installation's password,
    // which the creation steps give it.
    const std::string& hash = adminPasswordHash;
    // Checked before anything is created, so a malformed hash leaves no half-finished forum
    // behind. It also fails the call when the forum exists already.
    if (!hash.empty() && !crypto::IsPasswordHash(hash))
        return Fail("The administrator password hash is not valid");

    std::string forumName = name;
    bool admin = true, forumPage = false;
    auto key = keldrix::cForumsBL::ForumKeyPath(name);
    // A registry key for the name means that the forum exists. That counts as success, and the
    // given hash is not applied to it. Where ForumKeyPath gives no key, the creation steps run and
    // decide.
    if (key && keldrix::cRegistry().KeyExists(keldrix::HKEY_LOCAL_MACHINE, *key)) {
        result.existed = true;
        result.forumUrl = keldrix::cForumsBL::GetForumURL("", forumName, forumPage);
        result.adminUrl = keldrix::cForumsBL::GetForumURL("", forumName, admin);
        return Status::Ok();
    }

    keldrix::cForumsUI::NewForum forum = keldrix::cForumsUI::ReadNewForum(name, name);
    keldrix::cUser user;
    ado::Connection unused;
    std::string progress;
    // The first callback answers an empty string to whatever it is asked; the second gathers the
    // progress pieces, with a blank after each so that their words do not run together.
    bool created = keldrix::cForumsUI::RunCreationSteps(
        user, unused, forum, [](std::string_view) { return std::string(); },
        [&](std::string_view text) {
            progress += text;
            progress += ' ';
        });
    if (!created) {
        std::string text = PlainText(progress);
        // The phrase is matched letter for letter, including its spelling, after the markup is
        // gone. When it is found the message starts there and the progress before it is dropped;
        // otherwise the whole text is reported.
        size_t error = text.find("The following error occured:");
        return Fail(error == std::string::npos ? text : text.substr(error));
    }

    // The new forum's "Admin" gets the given password hash.
    if (!hash.empty()) {
        std::string cs = keldrix::cDatabasesBL::BuildConnectionString(
            1, forum.directory + "/databases", "demo.mdb", "", "");
        ado::Connection connection;
        Status s = connection.Open(cs);
        int32_t rows = 0;
        if (s) {
            // The hash is bound as a parameter, so its characters need no quoting inside the SQL.
            // The statement runs only if the connection opened, and s then holds the result of
            // whichever step came last.
            s = connection.Execute("UPDATE KDXTUsers SET Password = ? WHERE LoginName = 'Admin'",
                                   {Variant(hash)}, &rows);
        }
        connection.Close();
        if (!s)
            return Fail("The forum was created, but its Admin password was not set: " +
                        s.description());
        // An UPDATE that matches no row still succeeds, so the row count is what shows whether
        // Admin was there.
        if (rows != 1) return Fail("The forum was created, but its database has no user Admin");
    }

    result.forumUrl = keldrix::cForumsBL::GetForumURL("", forum.name, forumPage);
    result.adminUrl = keldrix::cForumsBL::GetForumURL("", forum.name, admin);
    return Status::Ok();
}

bool RunCreateForumCommand(int argc, char** argv, int& exitCode) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string stateDir, name, hash;
    // The command is the first argument that is neither an option nor an option's value.
    static const char* const kValued[] = {
        "--state",   "--admin-password", "--admin-password-file", "--listen",
        "--threads", "--upload-limit",   "--admin-password-hash"};
    std::string command;
    for (size_t i = 0; i < args.size() && command.empty(); ++i) {
        if (args[i].rfind("-", 0) != 0) {
            command = args[i];
            continue;
        }
        for (const char* option : kValued)
            if (args[i] == option) ++i;
    }
    // Leaves exitCode untouched, and main then passes the same arguments to the general command
    // line.
    if (command != "create-forum") return false;
    // The second pass reads all arguments again, so options may stand before or after the command
    // word. An option given twice keeps its last value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "create-forum") continue;
        if (arg == "--state" || arg == "--admin-password-hash") {
            if (i + 1 >= args.size()) {
                exitCode = CreateForumUsage(arg + " needs a value");
                return true;
            }
            (arg == "--state" ? stateDir : hash) = args[++i];
        } else if (arg.rfind("--state=", 0) == 0) {
            // The 8 is the length of "--state=", and the 22 below that of
            // "--admin-password-hash="; each must change together with its text.
            stateDir = arg.substr(8);
        } else if (arg.rfind("--admin-password-hash=", 0) == 0) {
            hash = arg.substr(22);
        } else if (arg.rfind("-", 0) == 0) {
            // Options that the first pass knows only in order to step over their values, such as
            // --listen, end up here and are refused for this command.
            exitCode = CreateForumUsage("unknown option " + arg);
            return true;
        } else if (name.empty()) {
            name = arg;
        } else {
            exitCode = CreateForumUsage("unexpected argument " + arg);
            return true;
        }
    }
    // An empty value, as in "--state=", is caught here as well.
    if (stateDir.empty()) {
        exitCode = CreateForumUsage("--state DIR is required");
        return true;
    }
    if (name.empty()) {
        exitCode = CreateForumUsage("create-forum needs the forum's name");
        return true;
    }
    CreateForumResult result;
    Status s = CreateForum(stateDir, name, hash, result);
    if (!s) {
        std::cerr << "keldrix-host: the forum " << name << " was not created: " << s.description()
                  << "\n";
        exitCode = 1;
        return true;
    }
    // A forum that existed already is reported with its addresses and exits with 0, so repeating
    // the command is no failure.
    std::cout << (result.existed ? "The forum " + name + " exists already: "
                                 : "Created the forum " + name + ": ")
              << result.forumUrl << " (administration: " << result.adminUrl << ")\n";
    exitCode = 0;
    return true;
}

}  // namespace kdx::host
