// The right checks on a small fixture: two members, groups with chosen codes on folders 5
// and 9 (9 a sub-folder of 5), an administrator and a moderator.
#include "members/cSecurityBL.h"

#include <gtest/gtest.h>

#include "../frame/frame_fixture.h"
#include "frame/cUser.h"
#include "frame/mglobal.h"

namespace keldrix {
namespace {

// Runs the static rights checks of cSecurityBL against rows in a test database and compares their
// answers with tables of expected results. SetUp writes the members, group memberships and folder
// rights through AddUser, Member and Grant, and a test then adds, changes or drops what its own
// rule needs. Checks on folder rights take a login name, while the page rules take a cUser, which
// User reads afresh from the database. Tests of a time window stamp the member's last visit first
// and then set the clock with SetNowOverride before asking. The last test needs no database and is
// no part of the fixture.
class Rights : public kdx::test::FrameDb {
  protected:
    // The base SetUp comes first because the inserts below run on the database it prepares.
    // Memberships and rights refer to logins and groups by name, so those names must be spelled
    // alike here and in the case tables.
    void SetUp() override {
        FrameDb::SetUp();
        // The apostrophe in o'hara makes the fixture and the checks cope with a quote inside SQL
        // text. Only idle gets Approved 0; it joins the administrators below, so a refusal of idle
        // shows that approval counts even for that group.
        for (const char* login : {"ann", "o'hara", "mod", "boss", "idle"})
            AddUser(login, std::string(login) == "idle" ? 0 : 1);
        Member("readers", "ann");
        Member("readers", "o'hara");
        Member("adders", "o'hara");
        Member("moderators", "mod");
        Member("KELDRIX Administrators", "boss");
        Member("KELDRIX Administrators", "idle");
        Grant(5, "readers", kAccessUnprotected);
        Grant(5, "adders", kAddFoldersModerated);
        Grant(5, "adders", kAddFoldersUnmoderated);
        // Folder 9 holds only the one-level code. In the cases below that is enough for
        // CanAddFolder, while IsFolderAdditionModerated answers false there and true on folder 5,
        // where the adders hold both the moderated and the unmoderated code.
        Grant(9, "adders", kAddFoldersOneLevelModerated);
        Grant(7, "readers", kAccessProtectedViaLoginScreen);
        Grant(7, "moderators", kModerate);
    }
    // The password is stored as clear text with outer spaces and a capital, which
    // LoginRuleAndPasswordHashes relies on to test trimming, case and the change to a hash.
    void AddUser(const std::string& login, int approved) {
        Exec(
            "INSERT INTO KDXTUsers (LoginName, FirstName, Password, PreferedView, Approved, "
            "System) VALUES ('" +
            mglobal::SqlQuote(login) + "', 'F', ' Secret ', 1, " + std::to_string(approved) +
            ", 0)");
    }
    // Only the login is quoted for SQL; the group goes into the statement as it stands, so it must
    // not contain an apostrophe.
    void Member(const std::string& group, const std::string& login) {
        Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('" + group + "', '" +
             mglobal::SqlQuote(login) + "')");
    }
    void Grant(int folder, const std::string& group, int code) {
        Exec(
            "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
            "Permission) VALUES (" +
            std::to_string(folder) + ", '" + group + "', 0, '', " + std::to_string(code) + ")");
    }
    // Loads the row at the time of the call, so a stamp written by an earlier Exec is in the
    // object. A cUser kept from before an UPDATE would not be a fit subject for the window cases.
    cUser User(const std::string& login) {
        cUser u;
        u.Load(connection_, login);
        return u;
    }
};

using Check = bool (*)(kdx::ado::Connection&, std::string_view, int32_t);

// A pointer to the check sits in each row, so one loop covers functions that share a signature.
// The rows pair a granted right with a near miss, such as mod on folder 7, where it moderates, and
// on folder 5, where it does not.
TEST_F(Rights, FolderChecksFollowTheirCodes) {
    struct Case {
        const char* name;
        Check check;
        const char* login;
        int32_t folder;
        bool expected;
    } cases[] = {
        {"CanAddFolder", &cSecurityBL::CanAddFolder, "o'hara", 5, true},
        {"IsFolderAdditionModerated", &cSecurityBL::IsFolderAdditionModerated, "o'hara", 5, true},
        {"CanAddFolder", &cSecurityBL::CanAddFolder, "o'hara", 9, true},
        {"IsFolderAdditionModerated", &cSecurityBL::IsFolderAdditionModerated, "o'hara", 9, false},
        {"CanAddFolder", &cSecurityBL::CanAddFolder, "ann", 5, false},
        {"CanAddMessage", &cSecurityBL::CanAddMessage, "ann", 5, false},
        // A moderator passes the five folder checks but not the notification request.
        {"CanAddFolder", &cSecurityBL::CanAddFolder, "mod", 7, true},
        {"CanAddMessage", &cSecurityBL::CanAddMessage, "mod", 7, true},
        {"CanAttachFile", &cSecurityBL::CanAttachFile, "mod", 7, true},
        {"CanReply", &cSecurityBL::CanReply, "mod", 7, true},
        {"CanSubscribeByEmail", &cSecurityBL::CanSubscribeByEmail, "mod", 7, true},
        {"CanRequestEmailNotification", &cSecurityBL::CanRequestEmailNotification, "mod", 7, false},
        {"IsModerator", &cSecurityBL::IsModerator, "mod", 7, true},
        {"IsModerator", &cSecurityBL::IsModerator, "mod", 5, false},
        // An administrator without rights rows passes every folder check anywhere.
        {"CanAddFolder", &cSecurityBL::CanAddFolder, "boss", 42, true},
        {"CanReply", &cSecurityBL::CanReply, "boss", 42, true},
        {"CanRequestEmailNotification", &cSecurityBL::CanRequestEmailNotification, "boss", 42,
         true},
        {"IsMessageAdditionModerated", &cSecurityBL::IsMessageAdditionModerated, "boss", 42, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.check(connection_, k.login, k.folder), k.expected)
            << k.name << " " << k.login << " on " << k.folder;
    EXPECT_TRUE(cSecurityBL::IsModeratorOfAnyFolder(connection_, "mod"));
    EXPECT_FALSE(cSecurityBL::IsModeratorOfAnyFolder(connection_, "ann"));
    // An empty list of codes asks for nothing that could match, so the answer is false even though
    // ann can read folder 5.
    EXPECT_FALSE(cSecurityBL::HasPermission(connection_, "ann", 5, {}));
    // One matching code is enough: the fixture grants readers a single code on folder 5, and the
    // list names two.
    EXPECT_TRUE(cSecurityBL::HasPermission(connection_, "ann", 5, {4096, 2048}));
}

// Within one request a check asked again runs no query; a write through the request's
// connection (a right granted) counts at once.
TEST_F(Rights, RequestMemoKeepsAnswersUntilTheConnectionWrites) {
    // The memo is tied to connection_ and must be alive before the first check, whose false answer
    // for ann is the one kept below.
    RightsMemo memo(connection_);
    EXPECT_FALSE(cSecurityBL::CanReply(connection_, "ann", 5));
    // A second connection writes behind the memo's back, so the new right is in the database while
    // connection_ has seen no write.
    kdx::ado::Connection other;
    ASSERT_TRUE(other.Open(cs_).ok());
    ASSERT_TRUE(other
                    .Execute("INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, "
                             "SourceDS, Permission) VALUES (5, 'readers', 0, '', 1024)")
                    .ok());
    EXPECT_FALSE(cSecurityBL::CanReply(connection_, "ann", 5));    // the memo's answer
    EXPECT_TRUE(cSecurityBL::CanReply(connection_, "o'hara", 5));  // another query
    // Code 1024 was given to readers, so the row ann needs survives this delete. What matters is
    // that a write ran on connection_: it drops the kept answers, and ann's next check reads the
    // right that was there all along.
    Exec("DELETE FROM KDXTFolderAccess WHERE Permission=1024 AND GroupName='adders'");
    EXPECT_TRUE(cSecurityBL::CanReply(connection_, "ann", 5));
    EXPECT_TRUE(cSecurityBL::CanReply(connection_, "o'hara", 5));  // through readers now
    // Without a memo every check asks the database.
    kdx::ado::Connection plain;
    // The memo on connection_ is still alive here, so this also shows that it does not serve
    // another connection to the same database.
    ASSERT_TRUE(plain.Open(cs_).ok());
    ASSERT_TRUE(other.Execute("DELETE FROM KDXTFolderAccess WHERE Permission=1024").ok());
    EXPECT_FALSE(cSecurityBL::CanReply(plain, "ann", 5));
}

TEST_F(Rights, ForumPageRule) {
    Exec("UPDATE KDXTUsers SET LastVisit='2024-05-01 10:00:30' WHERE LoginName IN ('ann', 'boss')");
    // The root's ID is read from the table rather than assumed. The cases for folders 0 and -1
    // pass only because readers are granted access to this very folder.
    int32_t root = Value("SELECT ID FROM KDXTFolders WHERE ParentID=0").AsLong();
    Grant(root, "readers", kAccessUnprotected);
    // The login-screen window fits a count of clock minutes, not of elapsed seconds. From the
    // stamp 10:00:30 to 10:10:45 the minute changes ten times and ann is admitted, though 10
    // minutes 15 seconds have passed; at 10:11:00 it has changed eleven times and she is refused.
    struct Case {
        const char* login;
        int32_t folder;
        const char* now;
        bool expected;
    } cases[] = {
        {"ann", 5, "2024-05-01 12:00:00", true},
        {"ann", 9, "2024-05-01 12:00:00", false},  // no inheritance from folder 5
        {"ann", 7, "2024-05-01 10:10:45", true},   // login screen, within the window
        {"ann", 7, "2024-05-01 10:11:00", false},
        {"ann", 7, "2024-05-01 09:00:00", true},  // a stamp in the future admits
        {"ann", 0, "2024-05-01 12:00:00", true},  // 0 and -1 stand for the root folder
        {"ann", -1, "2024-05-01 12:00:00", true},
        {"boss", 42, "2024-05-01 12:00:00", true},
        {"idle", 5, "2024-05-01 12:00:00", false},  // unapproved administrator
        {"mod", 5, "2024-05-01 12:00:00", false},
    };
    for (const auto& k : cases) {
        kdx::vb::SetNowOverride(At(k.now));
        EXPECT_EQ(cSecurityBL::CanAccessFolder(connection_, User(k.login), k.folder), k.expected)
            << k.login << " on " << k.folder << " at " << k.now;
    }
    // An administrator whose groups hold only the login-screen code is refused after it.
    Grant(7, "KELDRIX Administrators", kAccessProtectedViaLoginScreen);
    // The stamp of boss is 10:00:30, so this is the first moment outside the window. Without the
    // grant above boss would pass, as on folder 42, which has no rows for the group.
    kdx::vb::SetNowOverride(At("2024-05-01 10:11:00"));
    EXPECT_FALSE(cSecurityBL::CanAccessFolder(connection_, User("boss"), 7));
}

// Moderating a folder is enough for the administration pages, so mod passes beside boss. All four
// logins get the same stamp, so ann and idle, asked inside the window, are refused for their role
// and their approval.
TEST_F(Rights, AdministrationRuleAndItsWindow) {
    Exec(
        "UPDATE KDXTUsers SET LastVisitAdmin='2024-05-01 10:00:59' WHERE LoginName IN "
        "('boss', 'mod', 'ann', 'idle')");
    // The stamp is 10:00:59, so one second separates the two answers for boss: 10:10:59 is ten
    // minute changes later, 10:11:00 is eleven.
    struct Case {
        const char* login;
        const char* now;
        bool expected;
    } cases[] = {
        {"boss", "2024-05-01 10:10:59", true},  {"boss", "2024-05-01 10:11:00", false},
        {"mod", "2024-05-01 10:05:00", true},   {"ann", "2024-05-01 10:05:00", false},
        {"idle", "2024-05-01 10:05:00", false},
    };
    for (const auto& k : cases) {
        kdx::vb::SetNowOverride(At(k.now));
        EXPECT_EQ(cSecurityBL::CanAccessAdminPage(connection_, User(k.login)), k.expected)
            << k.login << " at " << k.now;
    }
    // The clock still stands at 10:05:00 from the last case, a time at which the old stamp would
    // admit boss, so the refusal comes from the missing stamp alone.
    Exec("UPDATE KDXTUsers SET LastVisitAdmin=NULL WHERE LoginName='boss'");
    EXPECT_FALSE(cSecurityBL::CanAccessAdminPage(connection_, User("boss")));
}

// A query that fails must count as a missing right, not as a pass. The tables are dropped one
// after the other to show which answers depend on which table.
TEST_F(Rights, EveryCheckFailsClosedWhenTheTablesAreMissing) {
    Exec("DROP TABLE KDXTFolderAccess");
    EXPECT_FALSE(cSecurityBL::HasPermission(connection_, "ann", 5, {2048}));
    EXPECT_FALSE(cSecurityBL::IsModeratorOfAnyFolder(connection_, "mod"));
    EXPECT_FALSE(cSecurityBL::CanAccessFolder(connection_, User("ann"), 5));
    // The administrator term still answers where its own table can be read.
    EXPECT_TRUE(cSecurityBL::CanAddFolder(connection_, "boss", 5));
    // With the memberships gone too, boss can no longer be recognised as an administrator, so the
    // check that passed just above now fails.
    Exec("DROP TABLE KDXTGroupMembers");
    EXPECT_FALSE(cSecurityBL::IsAdministrator(connection_, "boss"));
    EXPECT_FALSE(cSecurityBL::CanAddFolder(connection_, "boss", 5));
}

// The order of the cases matters. The first one signs ann in against the clear text and replaces
// it, so the second, with other case and spaces, is already compared with the hash.
TEST_F(Rights, LoginRuleAndPasswordHashes) {
    struct Case {
        const char* login;
        const char* typed;
        bool expected;
    } cases[] = {
        {"ann", "secret", true},
        {"ann", "  SECRET ", true},
        {"ann", "secrets", false},
        {"idle", "secret", false},  // the right password of an unapproved user
        {"o'hara", "Secret", true},
        {"nobody", "secret", false},
        {"Admin", "", false},  // the seed's empty password never signs in
        {"Admin", " ", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(cSecurityBL::IsValidLogin(connection_, k.login, k.typed), k.expected)
            << k.login << " / " << k.typed;
    // The clear password that passed was replaced by its hash, and still passes.
    std::string stored = Value("SELECT Password FROM KDXTUsers WHERE LoginName='ann'").AsString();
    EXPECT_NE(stored, " Secret ");
    // The hash ignores case as the clear comparison did; otherwise a member could be shut out
    // after the first sign-in that replaced the password.
    EXPECT_TRUE(cSecurityBL::PasswordMatches(stored, "SECRET"));
    EXPECT_TRUE(cSecurityBL::IsValidLogin(connection_, "ann", "Secret"));
    EXPECT_FALSE(cSecurityBL::IsValidLogin(connection_, "ann", "other"));
}

// A name belongs to one exact code: 3, the sum of the codes 1 and 2, has none, and neither has 0.
TEST(PermissionNames, NamesAndTheGrantList) {
    struct Case {
        int16_t code;
        const char* name;
    } cases[] = {{1, "Add Folders - Moderated"},
                 {4, "Add Folders One Level- Moderated"},
                 {512, "Request an Email Notification"},
                 {8192, "Access Protected Via Login Screen"},
                 {3, ""},
                 {0, ""}};
    for (const auto& k : cases) EXPECT_EQ(cSecurityBL::GetPermissionName(k.code), k.name);
    auto list = cSecurityBL::GetPermissionList();
    std::vector<int32_t> codes;
    for (const auto& [name, code] : list) {
        codes.push_back(code);
        EXPECT_EQ(name, cSecurityBL::GetPermissionName(static_cast<int16_t>(code)));
    }
    // The comparison fixes the order of the list as well as its contents. Code 512 has a name but
    // is not in the list.
    EXPECT_EQ(codes,
              (std::vector<int32_t>{4096, 8192, 2048, 1, 2, 4, 8, 16, 32, 64, 128, 1024, 256}));
    // Case is ignored but the text is not trimmed, so one trailing space makes it a different
    // group.
    EXPECT_TRUE(cSecurityBL::IsAdministratorsGroup("keldrix administrators"));
    EXPECT_FALSE(cSecurityBL::IsAdministratorsGroup("KELDRIX Administrators "));
    EXPECT_TRUE(cSecurityBL::IsAdminUser("ADMIN"));
    EXPECT_FALSE(cSecurityBL::IsAdminUser("Admin2"));
}

}  // namespace
}  // namespace keldrix
