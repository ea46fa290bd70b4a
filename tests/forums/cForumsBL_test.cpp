// Forum instances over an installed state directory: lookup by path, the list, validation,
// the file copy, registration, the web alias and deletion.
#include "frame/cForumsBL.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "admin/cDatabasesBL.h"
#include "forums_fixture.h"
#include "frame/AppError.h"
#include "frame/cUser.h"
#include "platform/ado/ado.h"
#include "platform/companions/webdir.h"

namespace kdx::test {
namespace {

using keldrix::AppError;
using keldrix::cForumsBL;
using keldrix::cRegistry;
using keldrix::HKEY_LOCAL_MACHINE;

// Drives cForumsBL against a freshly installed state directory and checks what its calls answer
// and what they leave in the registry, the web aliases and the file system. Those three stores are
// the shared state: tests plant keys with AddForumKey, aliases with WebAliases().Create and files
// with the fixture's helpers, then call cForumsBL and look at the stores directly. Refusals arrive
// as AppError, which Raised turns into text so that a table of cases can check accepted and
// refused input in one loop.
class ForumsBL : public InstalledState {
  protected:
    // A forum key with its two values, as registration writes them.
    void AddForumKey(const std::string& name, const std::string& dir, const std::string& alias) {
        cRegistry reg;
        // Creating the databases sub-key brings the forum key into being as well. The writes below
        // need that, because SetStringValue fails on a missing key instead of creating it.
        ASSERT_TRUE(reg.CreateKey(HKEY_LOCAL_MACHINE, ForumKey(name) + "\\databases"));
        // SetStringValue takes its text by reference and may change it (an empty text comes back
        // as one blank), so it gets copies.
        std::string d = dir, a = alias;
        reg.SetStringValue(HKEY_LOCAL_MACHINE, ForumKey(name), "InstallDirectory", d);
        reg.SetStringValue(HKEY_LOCAL_MACHINE, ForumKey(name), "VirtualDirectory", a);
    }
    // Gives the text of the AppError that f throws, or "" when f returns normally. Other exception
    // types are not caught and fail the running test.
    template <class F>
    static std::string Raised(F&& f) {
        try {
            f();
        } catch (const AppError& e) {
            return e.Text();
        }
        return "";
    }
    keldrix::cUser user_;
    // Stays unopened in this file; the calls that take a connection are made with it in that
    // state.
    ado::Connection connection_;
};

TEST_F(ForumsBL, ForumNameFromPath) {
    AddForumKey("f1", "/srv/Forums/f1", "f1");
    // This forum's parent folder is itself called webdir. Stopping at the first webdir in
    // /srv/webdir/w/webdir/keldrix.asp would leave /srv, which belongs to no forum, so the lookup
    // has to reach the second one.
    AddForumKey("w", "/srv/webdir/w", "w");
    struct Case {
        std::string path, forum;
    } cases[] = {
        {"/srv/Forums/f1/webdir/keldrix.asp", "f1"},
        {"/SRV/forums/F1/WebDir/kdxadmin.asp", "f1"},
        {"/srv/webdir/w/webdir/keldrix.asp", "w"},
        {"/srv/Forums/f1/keldrix.asp", ""},
        {"/srv/Forums/f2/webdir/keldrix.asp", ""},
        {"/srv/Forums/f1/webdirx/keldrix.asp", ""},
        {"", ""},
    };
    // A path belongs to a forum when it continues the InstallDirectory with a whole folder named
    // webdir, in any letter case, and the answer has the spelling of the key. A page directly in
    // f1, the unregistered f2, the longer name webdirx and an empty path all give "".
    for (const auto& c : cases) {
        EXPECT_EQ(cForumsBL::GetForumNameFromPath(c.path), c.forum) << c.path;
    }
}

TEST_F(ForumsBL, ListGivesEveryForumKeyWithItsName) {
    // The installation alone holds no forum key, and then the result is an empty optional, not an
    // empty list.
    EXPECT_FALSE(cForumsBL::GetForumList());
    AddForumKey("b", "/srv/b", "bb");
    // This key gets no values, so its entry must consist of the Name pair alone. It is created
    // after b and still expected first.
    ASSERT_TRUE(registry::Machine()->CreateKey(ForumKey("a")).ok());
    auto list = cForumsBL::GetForumList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    keldrix::mglobal::PairList onlyName = {{"Name", "a"}};
    EXPECT_EQ((*list)[0], onlyName);
    using keldrix::mglobal::GetPairValue;
    // The values were written as InstallDirectory and VirtualDirectory; asking in lower case shows
    // that GetPairValue ignores case.
    EXPECT_EQ(GetPairValue((*list)[1], "name"), "b");
    EXPECT_EQ(GetPairValue((*list)[1], "installdirectory"), "/srv/b");
    EXPECT_EQ(GetPairValue((*list)[1], "virtualdirectory"), "bb");
}

TEST_F(ForumsBL, ForumURLs) {
    AddForumKey("f1", "/srv/f1", "talk");
    std::string name = "f1";
    bool admin = true, forum = false;
    // The path part comes from the VirtualDirectory stored under the key, hence talk and not f1.
    // The first argument has no effect on the result, and the flag picks the page.
    EXPECT_EQ(cForumsBL::GetForumURL("ignored", name, admin), "/talk/kdxadmin.asp");
    EXPECT_EQ(cForumsBL::GetForumURL("ignored", name, forum), "/talk/keldrix.asp");
}

TEST_F(ForumsBL, ValidationRefusesBadAndTakenNames) {
    AddForumKey("taken", "/srv/taken", "takenalias");
    // This alias has no forum key behind it, so its refusal must come from the aliases themselves
    // and not from the registry.
    ASSERT_TRUE(com::WebAliases().Create("busy", Site() + "/webdir", "").ok());
    // The expected text may stop early, since just the start of the message is compared. TAKEN and
    // Busy differ in case from what exists: names clash regardless of case, and the message
    // repeats the spelling that was given.
    struct Case {
        std::string name, alias, text;
    } cases[] = {
        {"f1", "f1", ""},
        {"Forum_2-b", "talk_2", ""},
        {"", "a", "Please give the forum a name"},
        {"a b", "a", "The forum name a b is not valid: use only letters, digits, \"-\" and \"_\""},
        {"..", "a", "The forum name .. is not valid"},
        {"a\\b", "a", "The forum name a\\b is not valid"},
        {"f1", "", "Please give the web alias a name"},
        {"f1", "a/b", "The web alias name a/b is not valid"},
        {"TAKEN", "x", "A forum with the name TAKEN already exists. Please choose another name"},
        {"f1", "kdx", "A web alias with the name kdx already exists. Please choose another alias"},
        {"f1", "Busy",
         "A web alias with the name Busy already exists. Please choose another alias"},
    };
    for (const auto& c : cases) {
        std::string text = Raised([&] { cForumsBL::ValidateNewForum(c.name, "/x", c.alias); });
        if (c.text.empty()) {
            EXPECT_EQ(text, "") << c.name << " / " << c.alias;
        } else {
            // rfind with position 0 can match only at the start, so this is a prefix test: the
            // error number and " - " come first, then the text from the table.
            EXPECT_EQ(text.rfind("-2147216504 - " + c.text, 0), 0u)
                << c.name << " / " << c.alias << ": " << text;
        }
    }
}

TEST_F(ForumsBL, InstallationFoldersAreNoForumDirectory) {
    // The installation folder is closed in both directions: folders inside it that already belong
    // to it, and folders around it such as its parent or the root. A relative name counts as lying
    // inside it, so templates is refused while templates2 is free, and masterdir under /srv is a
    // different place.
    struct Case {
        std::string name, directory;
        bool refused;
    } cases[] = {
        {"templates", "templates", true},
        {"MasterDir", "MasterDir", true},
        {"x", Install() + "/templates", true},
        {"x", Install(), true},
        {"x", Install() + "/..", true},
        {"x", Install() + "/../site", true},
        {"x", "/", true},
        {"templates2", "templates2", false},
        {"masterdir", "/srv/masterdir", false},
    };
    for (const auto& c : cases) {
        // The name doubles as the alias; both are acceptable in each row, which leaves the
        // directory to decide.
        std::string text =
            Raised([&] { cForumsBL::ValidateNewForum(c.name, c.directory, c.name); });
        EXPECT_EQ(text.find("Please choose another name") != std::string::npos, c.refused)
            << c.name << " in " << c.directory << ": " << text;
        // The same verdict must come from the directory alone, where an empty reason means that it
        // may be used.
        EXPECT_EQ(cForumsBL::ForbiddenDirectoryReason(c.directory).empty(), !c.refused)
            << c.directory;
    }
    // A registration that names such a directory (older data) never deletes it.
    AddForumKey("old", Install(), "");
    std::string name = "old";
    std::string text = Raised([&] { cForumsBL::DeleteForum(user_, connection_, name); });
    EXPECT_NE(text.find("was not deleted"), std::string::npos) << text;
    EXPECT_TRUE(Exists(Install() + "/masterdir"));
}

// A forum directory is absolute and shares nothing with what an alias publishes or another
// forum owns: its database would be downloadable, or deleting one forum would delete both.
TEST_F(ForumsBL, DirectoriesThatOthersPublishOrOwnAreRefused) {
    // A sibling of the state directory, so the rule that protects the installation does not answer
    // before the rules tested here.
    const std::string outside = temp_.str() + "/forums";
    std::filesystem::create_directories(outside + "/f1/webdir");
    ASSERT_TRUE(com::WebAliases().Create("f1", outside + "/f1/webdir", "keldrix.asp").ok());
    AddForumKey("f1", outside + "/f1", "f1");
    // The path link/f7 shares no text with f1/webdir but leads into it. It is refused only if
    // links are resolved before directories are compared.
    std::filesystem::create_directory_symlink(outside + "/f1/webdir", outside + "/link");
    struct Case {
        std::string directory;
        const char* text;  // "" : accepted
    } cases[] = {
        {"rel/f7", "is not an absolute path. Give the forum's name alone"},
        {"./f7", "is not an absolute path"},
        {outside + "/f1/webdir/f7", "that the web alias f1 publishes"},
        {outside + "/link/f7", "that the web alias f1 publishes"},
        {Site() + "/webdir/f7", "Please choose"},  // inside the state directory as well
        {outside + "/f1/databases/f7", "of the forum f1"},
        {outside, "that the web alias f1 publishes"},  // around a published directory
        {outside + "/f7", ""},
        {"f7", ""},
    };
    // A bare name such as f7 is accepted because it is placed in the base installation, whereas a
    // relative path with a separator is refused. The sibling outside/f7 passes although it does
    // not exist yet.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        const std::string text =
            Raised([&] { cForumsBL::ValidateNewForum("f7", c.directory, "f7"); });
        if (*c.text == '\0') {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
    }
    // An older registration with a relative directory is never deleted from wherever the
    // process happens to run.
    AddForumKey("rel", "rel/f7", "");
    std::string name = "rel";
    EXPECT_NE(Raised([&] {
                  cForumsBL::DeleteForum(user_, connection_, name);
              }).find("is not an absolute path and was not deleted"),
              std::string::npos);
}

TEST_F(ForumsBL, RelativeDirectoryLivesInTheBaseInstallation) {
    EXPECT_EQ(cForumsBL::GetBaseInstallDirectory(), Install());
    // A relative directory is joined to the base installation, and an absolute one is returned
    // unchanged.
    EXPECT_EQ(cForumsBL::ForumDirectory("forum2"), Install() + "/forum2");
    EXPECT_EQ(cForumsBL::ForumDirectory("/srv/forum2"), "/srv/forum2");

    cForumsBL::CopyForumFiles(user_, connection_, "forum2");
    EXPECT_TRUE(Exists(Install() + "/forum2/databases/demo.mdb"));
    EXPECT_TRUE(Exists(Install() + "/forum2/webdir"));

    std::string alias = "talk2", page = "keldrix.asp";
    cForumsBL::CreateWebAlias(user_, connection_, alias, "forum2", page);
    auto published = com::WebAliases().Find("talk2");
    ASSERT_TRUE(published);
    // The alias publishes the webdir folder below the forum directory, which keeps the databases
    // folder beside it out of what is served.
    EXPECT_EQ(published->directory, Install() + "/forum2/webdir");
    EXPECT_EQ(published->defaultPage, "keldrix.asp");
}

TEST_F(ForumsBL, CopyIntoADirectoryHoldingAMasterFileFails) {
    std::string dir = temp_.str() + "/f3";
    // Occupies the name of a file that the copy would bring along, with content that can be
    // recognised afterwards.
    WriteFile(dir + "/databases/demo.mdb", "mine");
    std::string text = Raised([&] { cForumsBL::CopyForumFiles(user_, connection_, dir); });
    EXPECT_EQ(text.rfind("-2147216504 - -2147024713 - ", 0), 0u) << text;
    EXPECT_NE(text.find("it must not hold files of its own"), std::string::npos) << text;
    // The existing file keeps its content, so the failure came without overwriting it.
    EXPECT_EQ(Read(dir + "/databases/demo.mdb"), "mine");
}

TEST_F(ForumsBL, RegisterWritesTheKeyAndTheDatabase) {
    std::string name = "f4", alias = "";
    cForumsBL::RegisterForum(user_, connection_, name, "f4", alias);
    EXPECT_EQ(alias, " ") << "an empty alias is stored as a blank, for the caller too";
    // The directory was given as the relative f4 and is stored resolved, so later readers of the
    // key get an absolute path.
    EXPECT_EQ(Value(ForumKey("f4"), "InstallDirectory"), Install() + "/f4");
    EXPECT_EQ(Value(ForumKey("f4"), "VirtualDirectory"), " ");
    std::string db = ForumKey("f4") + "\\databases\\demo.mdb";
    EXPECT_EQ(Value(db, "TypeID"), "1");
    EXPECT_EQ(Value(db, "ServerName"), Install() + "/f4/databases");
    EXPECT_EQ(keldrix::cDatabasesBL::ReadDatabasePassword("f4", "demo.mdb"), "");

    // With an empty name the forum path would be the product key followed by a bare backslash. The
    // last check makes sure that the call did not write its alias value into the product key
    // itself.
    std::string empty = "";
    EXPECT_NE(Raised([&] { cForumsBL::RegisterForum(user_, connection_, empty, "x", alias); }), "");
    EXPECT_EQ(Value(keldrix::kProductKey, "VirtualDirectory"), "");
}

TEST_F(ForumsBL, DeleteForumRemovesDatabasesFilesAliasAndKey) {
    std::string dir = temp_.str() + "/f5";
    cForumsBL::CopyForumFiles(user_, connection_, dir);
    AddForumKey("f5", dir, "f5alias");
    ASSERT_TRUE(com::WebAliases().Create("f5alias", dir + "/webdir", "keldrix.asp").ok());
    // Two database keys (registration keeps one; older data may hold more): both go first.
    std::string other = temp_.str() + "/elsewhere";
    // This database lies outside the forum directory, so removing that directory cannot take it
    // along. It disappears only if deletion follows the ServerName of each database key.
    WriteFile(other + "/second.mdb", "db");
    for (auto [db, server] : {std::pair<std::string, std::string>{"demo.mdb", dir + "/databases"},
                              {"second.mdb", other}}) {
        std::string key = ForumKey("f5") + "\\databases\\" + db;
        ASSERT_TRUE(registry::Machine()->CreateKey(key).ok());
        ASSERT_TRUE(registry::Machine()->SetString(key, "TypeID", "1").ok());
        ASSERT_TRUE(registry::Machine()->SetString(key, "ServerName", server).ok());
    }
    std::string name = "f5";
    EXPECT_EQ(Raised([&] { cForumsBL::DeleteForum(user_, connection_, name); }), "");
    EXPECT_FALSE(Exists(other + "/second.mdb"));
    EXPECT_FALSE(Exists(dir));
    EXPECT_FALSE(com::WebAliases().Exists("f5alias"));
    EXPECT_FALSE(KeyExists(ForumKey("f5")));
}

TEST_F(ForumsBL, DeleteForumGoesOnAfterAFailureAndReportsIt) {
    std::string dir = temp_.str() + "/gone";  // never created
    AddForumKey("f6", dir, "f6alias");
    ASSERT_TRUE(com::WebAliases().Create("f6alias", Site() + "/webdir", "").ok());
    std::string name = "f6";
    std::string text = Raised([&] { cForumsBL::DeleteForum(user_, connection_, name); });
    // The missing directory is named in the error, yet the alias and the key are gone too. The
    // error is therefore raised only after the remaining steps have run.
    EXPECT_NE(text.find(dir), std::string::npos) << text;
    EXPECT_FALSE(com::WebAliases().Exists("f6alias"));
    EXPECT_FALSE(KeyExists(ForumKey("f6")));
}

TEST_F(ForumsBL, DeleteForumOfANameThatNamesNoForumDoesNothing) {
    AddForumKey("f7", temp_.str() + "/f7", "f7");
    // Joined to the product key unchecked, these names would reach keys that are not forums: an
    // empty name points at the product key, and f7\databases at a sub-key of a real forum. They
    // are passed over without an error.
    for (std::string name : {"", "   ", "\\", "f7\\databases", "nosuch"}) {
        EXPECT_EQ(Raised([&] { cForumsBL::DeleteForum(user_, connection_, name); }), "")
            << "'" << name << "'";
    }
    EXPECT_TRUE(KeyExists(ForumKey("f7") + "\\databases"));
    EXPECT_TRUE(KeyExists(keldrix::kProductKey));
    EXPECT_EQ(cForumsBL::GetBaseInstallDirectory(), Install());
}

}  // namespace
}  // namespace kdx::test
