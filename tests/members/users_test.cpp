// Users: registration, update, deletion, approval, memberships and the user lists.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/AppError.h"
#include "frame/cContext.h"
#include "members/cSecurityBL.h"
#include "members/cUsersBL.h"
#include "members/members_fixture.h"
#include "platform/crypto/crypto.h"

namespace kdx::test {
namespace {

using keldrix::cSecurityBL;
using keldrix::cUsersBL;

// The tests call the business methods directly with the fixture's connection and an acting user,
// then read the tables with plain SQL. Failures are compared as text through ErrorTextOf, where an
// empty text means that nothing was raised.
class Users : public MembersDb {
  protected:
    // Registers through a context of its own, as the registration page does.
    std::string Register(const std::string& login, const std::string& password = "pw",
                         int16_t view = 2) {
        // The connection string and the request must both be set before Initialize. AddUser takes
        // the whole context and no acting user, unlike the other changes tested below.
        keldrix::cContext context;
        context.SetConnectionString(cs_);
        asp::MemoryContext request;
        request.SetPage(kForumPage);
        context.SetScriptingContext(&request);
        // This must be EXPECT and not ASSERT, because a fatal assertion returns without a value
        // and the method returns a string.
        EXPECT_TRUE(context.Initialize());
        return keldrix::ErrorTextOf([&] {
            cUsersBL::AddUser(context, login, "First", "Last", login + "@example.org", password,
                              view);
        });
    }
    // Looks at the membership table itself and not through the methods under test, so an error
    // shared by writing and listing cannot hide.
    bool InGroup(const std::string& login, const std::string& group) {
        return Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE UserID=" + Q(login) +
                     " AND GroupID=" + Q(group)) > 0;
    }
};

TEST_F(Users, RegistrationFollowsTheAutoAcceptSetting) {
    // The setting counts as on for "1", "True" and "-1". Another word, an empty text or a missing
    // row leaves the new member waiting for approval.
    struct Case {
        const char* setting;  // nullptr: no row
        bool approved;
    } cases[] = {{"1", true},    {"True", true}, {"-1", true},    {"0", false},
                 {"yes", false}, {"", false},    {nullptr, false}};
    int n = 0;
    for (const auto& c : cases) {
        // Clears the row of the case before, so that the nullptr case really runs without one.
        Exec("DELETE FROM KDXTConfigs WHERE Name='[users_autoacceptnewusers]'");
        if (c.setting) AddTemplate("[users_autoacceptnewusers]", c.setting, 0);
        // Each case needs a fresh login, since a taken one is refused.
        std::string login = "member" + std::to_string(++n);
        EXPECT_EQ(Register(login), "") << login;
        EXPECT_EQ(Value("SELECT Approved FROM KDXTUsers WHERE LoginName=" + Q(login)).AsLong(),
                  c.approved ? 1 : 0)
            << (c.setting ? c.setting : "(no row)");
        // Joining the group does not depend on approval: a member who still waits is already in
        // it.
        EXPECT_TRUE(InGroup(login, "KELDRIX Users")) << login;
    }
}

TEST_F(Users, NoticeAfterRegisteringFollowsTheSettingAsRegistrationReadsIt) {
    // The page must show the setting as a decision and not as it is stored: "-1" and "True" both
    // become 1, and a missing row becomes 0.
    struct Case {
        const char* setting;  // nullptr: no row
        const char* shown;
    } cases[] = {{"1", "1"}, {"True", "1"}, {"-1", "1"}, {"False", "0"},
                 {"0", "0"}, {"yes", "0"},  {"", "0"},   {nullptr, "0"}};
    for (const auto& c : cases) {
        const std::string label = c.setting ? c.setting : "(no row)";
        Exec("DELETE FROM KDXTConfigs WHERE Name='[users_autoacceptnewusers]'");
        if (c.setting) AddTemplate("[users_autoacceptnewusers]", c.setting, 0);
        // This is the sign-in page with iAction 4020 beside it, asked for directly, so no member
        // is registered here.
        PageResult page = AsVisitor("Action=4170&iAction=4020");
        EXPECT_NE(page.body.find(std::string("data-autoaccept=\"") + c.shown + "\""),
                  std::string::npos)
            << label << ": " << page.body;
        // A missing row must not leave the token itself on the page, which is what an unknown
        // token would do.
        EXPECT_EQ(page.body.find("[users_autoacceptnewusers]"), std::string::npos) << label;
    }
}

TEST_F(Users, RegistrationStoresAHashAndTheStampsOfNow) {
    // Fixes the clock, so the three stamps can be compared to the second.
    vb::SetNowOverride(*DateTime::Parse("2026-03-04 05:06:07"));
    ASSERT_EQ(Register("zoe", "Open Sesame", 4), "");
    std::string stored = Value("SELECT Password FROM KDXTUsers WHERE LoginName='zoe'").AsString();
    EXPECT_TRUE(crypto::IsPasswordHash(stored)) << stored;
    // The stored text must not hold even a part of the password.
    EXPECT_EQ(stored.find("Sesame"), std::string::npos);
    EXPECT_TRUE(cSecurityBL::IsValidLogin(connection_, "zoe", "Open Sesame"));
    // A beginning of the password is not enough: "Open" fails where "Open Sesame" succeeds.
    EXPECT_FALSE(cSecurityBL::IsValidLogin(connection_, "zoe", "Open"));
    // Both visit stamps start at the moment of registration, so a new member does not count as one
    // who never visited.
    for (const char* column : {"DateCreated", "LastVisit", "LastVisitAdmin"}) {
        EXPECT_EQ(Value(std::string("SELECT ") + column + " FROM KDXTUsers WHERE LoginName='zoe'")
                      .AsString(),
                  "2026-03-04 05:06:07")
            << column;
    }
    EXPECT_EQ(Value("SELECT PreferedView FROM KDXTUsers WHERE LoginName='zoe'").AsLong(), 4);
    // System marks the predefined users, who cannot be deleted or unapproved; a registered member
    // is never one of them.
    EXPECT_EQ(Value("SELECT System FROM KDXTUsers WHERE LoginName='zoe'").AsLong(), 0);
}

TEST_F(Users, RegistrationWithoutAnAdministratorKeepsTheRowAndReportsTheGroupStep) {
    // Takes Admin out of every group, so no administrator is left in whose name the new member
    // could join.
    Exec("DELETE FROM KDXTGroupMembers WHERE UserID='Admin'");
    EXPECT_EQ(Register("lonely"), kRefusedText);
    // The user row is written before the group step and is not taken back when that step is
    // refused, so the caller gets an error although the login now exists.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers WHERE LoginName='lonely'"), 1);
    EXPECT_FALSE(InGroup("lonely", "KELDRIX Users"));
}

TEST_F(Users, RegistrationOfALongLoginStoresAndJoinsTheCutLogin) {
    const std::string login(70, 'q');
    EXPECT_EQ(Register(login), "");
    // The login is cut to 50 characters, and the membership must use the cut form too. With all 70
    // characters it would name a user who has no row.
    EXPECT_TRUE(InGroup(std::string(50, 'q'), "KELDRIX Users"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers WHERE LoginName=" + Q(std::string(50, 'q'))),
              1);
}

TEST_F(Users, RegistrationRefusesControlCharactersInTheLogin) {
    // The length is given because a string made from a plain literal would end at the null
    // character and hold only "nul".
    for (const std::string& login : {std::string("nul\0x", 5), std::string("tab\tx")}) {
        EXPECT_NE(Register(login).find("may not hold control characters"), std::string::npos);
    }
    // The patterns also find a login that was stored cut off at the control character.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers WHERE LoginName LIKE 'nul%' OR LoginName "
                    "LIKE 'tab%'"),
              0);
}

// Sign-in matches a login whatever its letter case, so a login that differs from a member's
// only in case or outer blanks would be a second account behind one sign-in; an empty login
// names nobody. Both are refused and store nothing.
TEST_F(Users, RegistrationRefusesAnEmptyLoginAndTwinsOfAMember) {
    ASSERT_EQ(Register("Carol"), "");
    // A login with outer blanks is accepted as long as it is new. The cases below then meet it as
    // "spaced", so the blanks do not count when logins are compared.
    ASSERT_EQ(Register(" spaced "), "");
    struct Case {
        const char* login;
        const char* failure;
    } cases[] = {
        {"", "A login name is needed"},
        {"   ", "A login name is needed"},
        {"carol", "This login name is already taken"},
        {"CAROL ", "This login name is already taken"},
        {"  Carol", "This login name is already taken"},
        {"spaced", "This login name is already taken"},
        {"SPACED  ", "This login name is already taken"},
    };
    const int32_t before = Count("SELECT COUNT(*) FROM KDXTUsers");
    for (const Case& c : cases) {
        // The text of a failure is its number, " - " and its message, so a blank login and a taken
        // one share the number and differ in the message.
        EXPECT_EQ(Register(c.login), std::string("-2147216504 - ") + c.failure) << c.login;
    }
    // The count is the same as before the loop, so no refused login left a row behind.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers"), before);
    EXPECT_EQ(Register("Caroline"), "");  // a longer login is another member
}

TEST_F(Users, DuplicateRegistrationIsRefused) {
    ASSERT_EQ(Register("twice"), "");
    std::string failure = Register("TWICE");
    EXPECT_EQ(failure.rfind("-2147216504 - ", 0), 0u) << failure;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers WHERE LoginName='twice'"), 1);
}

TEST_F(Users, UpdateKeepsThePasswordWhenNoneIsGiven) {
    ASSERT_EQ(Register("o'hara", "first"), "");
    // An empty password leaves the stored one alone. The quote in the login and the last name has
    // to reach the database as data; in the plain SQL below it is doubled by hand.
    cUsersBL::UpdateUser(admin_, connection_, "o'hara", "Scarlett", "O'Hara", "s@example.org", "",
                         1);
    EXPECT_TRUE(cSecurityBL::IsValidLogin(connection_, "o'hara", "first"));
    EXPECT_EQ(Value("SELECT LastName FROM KDXTUsers WHERE LoginName='o''hara'").AsString(),
              "O'Hara");
    cUsersBL::UpdateUser(admin_, connection_, "o'hara", "Scarlett", "O'Hara", "s@example.org",
                         "second", 1);
    // A new password replaces the old one at once, so the first no longer signs in.
    EXPECT_FALSE(cSecurityBL::IsValidLogin(connection_, "o'hara", "first"));
    EXPECT_TRUE(cSecurityBL::IsValidLogin(connection_, "o'hara", "second"));
    // No such row: the write fails and is reported.
    EXPECT_NE(keldrix::ErrorTextOf(
                  [&] { cUsersBL::UpdateUser(admin_, connection_, "nobody", "", "", "", "", 1); }),
              "");
}

// A mailed password waits beside the member's own; an administrator's new password withdraws
// it. A database made before its column gets the column with the first reminder.
TEST_F(Users, AMailedPasswordWaitsUntilUsedOrReplaced) {
    ASSERT_EQ(Register("mia", "own"), "");
    // Approves the member by hand, so the sign-ins below do not hang on the auto-accept setting.
    Exec("UPDATE KDXTUsers SET Approved=1 WHERE LoginName='mia'");
    // Puts the table in the state of a database made before the column. The sign-in on the next
    // line has to work without it, and the first reminder then adds it.
    Exec("ALTER TABLE KDXTUsers DROP COLUMN ReminderPassword");
    EXPECT_TRUE(cSecurityBL::IsValidLogin(connection_, "mia", "own"));

    cUsersBL::StoreReminderPassword(connection_, "mia", "mailed one");
    // Storing a reminder does not touch the member's own password, so somebody who asks for one in
    // another's name cannot lock that member out.
    EXPECT_TRUE(cSecurityBL::IsValidLogin(connection_, "mia", "own"));
    EXPECT_FALSE(cSecurityBL::IsValidLogin(connection_, "mia", "guess"));
    // Setting a password clears the waiting reminder as well; without that the mailed one would
    // still open the account after the change.
    cUsersBL::UpdateUser(admin_, connection_, "mia", "F", "L", "m@example.org", "set by admin", 1);
    EXPECT_FALSE(cSecurityBL::IsValidLogin(connection_, "mia", "mailed one"));
    EXPECT_TRUE(cSecurityBL::IsValidLogin(connection_, "mia", "set by admin"));

    // Withdrawing names the hash it withdraws: a later reminder's stays.
    std::string first = cUsersBL::StoreReminderPassword(connection_, "mia", "first");
    cUsersBL::StoreReminderPassword(connection_, "mia", "second");
    // By now the second reminder has taken the place of the first. The hash no longer matches, so
    // nothing is withdrawn and "second" still works.
    cUsersBL::WithdrawReminderPassword(connection_, "mia", first);
    EXPECT_FALSE(cSecurityBL::IsValidLogin(connection_, "mia", "first"));
    // The order of these two checks matters. Signing in with the mailed password makes it the
    // member's own, and that is why the administrator's password fails on the next line.
    EXPECT_TRUE(cSecurityBL::IsValidLogin(connection_, "mia", "second"));
    EXPECT_FALSE(cSecurityBL::IsValidLogin(connection_, "mia", "set by admin"));
}

// The member's reminders of the last hour are counted in the row, on either engine: three
// are let through, the fourth learns when the oldest leaves the window, a released one frees
// its place, and another member is counted apart. Two connections claiming the last place
// at once get it once.
TEST_F(Users, RemindersAreCountedPerMemberInTheDatabase) {
    using keldrix::cUsersBL;
    AddUserRow("carol");
    AddUserRow("dave");
    // The time is passed in as seconds, so the test can cross an hour without waiting and does not
    // depend on the clock.
    const int64_t t0 = 1'800'000'000;
    // No value means that the claim was granted; a value is the second from which the next one can
    // succeed.
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "carol", t0), std::nullopt);
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "carol", t0 + 10), std::nullopt);
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "carol", t0 + 20), std::nullopt);
    // The places are taken at 0, 10 and 20 seconds. The oldest leaves after 3600 seconds, so the
    // answer is t0 + 3600 and not an hour from this attempt.
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "carol", t0 + 30), t0 + 3600);
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "dave", t0 + 30), std::nullopt);
    // A claim is released by the time at which it was made, which leaves 0 and 10, so the claim at
    // 40 fits.
    cUsersBL::ReleaseReminder(connection_, "carol", t0 + 20);
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "carol", t0 + 40), std::nullopt);
    // At 3599 the claim of second 0 still counts and the three places are full. At 3601 it has
    // left, only 10 and 40 remain, and the claim is granted.
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "carol", t0 + 3599), t0 + 3600);
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "carol", t0 + 3601), std::nullopt);

    // Two and then the last place, claimed from two connections at once.
    AddUserRow("erin");
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "erin", t0), std::nullopt);
    // Two claims in the same second count as two; they are not merged because their times are
    // equal.
    EXPECT_EQ(cUsersBL::ClaimReminder(connection_, "erin", t0), std::nullopt);
    std::atomic<int> granted{0};
    std::vector<std::thread> claims;
    for (int i = 0; i < 4; ++i)
        claims.emplace_back([&] {
            // Each thread opens its own connection, so the limit has to hold in the database and
            // not through a lock on a shared object.
            ado::Connection own;
            ASSERT_TRUE(own.Open(cs_).ok());
            // Four threads compete for the one place left. If reading the count and writing it
            // were separate steps, two of them could both see it free.
            if (!cUsersBL::ClaimReminder(own, "erin", t0 + 1)) ++granted;
            own.Close();
        });
    // The threads use local variables by reference, so they must all have ended before the count
    // is read and the test returns.
    for (auto& t : claims) t.join();
    EXPECT_EQ(granted, 1);
}

TEST_F(Users, PredefinedUsersAreNeverDeletedOrUnapproved) {
    AddUserRow("eve");
    // Gives eve a membership, so the deletion has to remove it along with the user.
    Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', 'eve')");
    // A predefined user, an ordinary one and an unknown one all pass without an error. The pages
    // rely on this when they work through a selection.
    for (const char* login : {"Anonymous", "eve", "nobody"}) {
        EXPECT_EQ(keldrix::ErrorTextOf([&] { cUsersBL::DeleteUser(admin_, connection_, login); }),
                  "")
            << login;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers WHERE LoginName='Anonymous'"), 1);
    EXPECT_TRUE(InGroup("Anonymous", "KELDRIX Users"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers WHERE LoginName='eve'"), 0);
    // A membership left behind would pass to whoever registered the same login next.
    EXPECT_FALSE(InGroup("eve", "KELDRIX Users"));

    cUsersBL::UnapproveUser(admin_, connection_, "Anonymous");
    EXPECT_EQ(Value("SELECT Approved FROM KDXTUsers WHERE LoginName='Anonymous'").AsLong(), 1);
    AddUserRow("fay", "F", "L", 0, 0);
    // The login is matched whatever its letter case: "FAY" approves fay.
    cUsersBL::ApproveUser(admin_, connection_, "FAY");
    EXPECT_EQ(Value("SELECT Approved FROM KDXTUsers WHERE LoginName='fay'").AsLong(), 1);
    cUsersBL::UnapproveUser(admin_, connection_, "fay");
    EXPECT_EQ(Value("SELECT Approved FROM KDXTUsers WHERE LoginName='fay'").AsLong(), 0);
}

TEST_F(Users, ChangesNeedAnAdministrator) {
    AddUserRow("gil");
    // Each change is tried with Anonymous as the acting user and must be refused before it writes.
    std::function<void()> ops[] = {
        [&] { cUsersBL::DeleteUser(anonymous_, connection_, "gil"); },
        [&] { cUsersBL::UpdateUser(anonymous_, connection_, "gil", "x", "x", "x", "x", 1); },
        [&] { cUsersBL::ApproveUser(anonymous_, connection_, "gil"); },
        [&] { cUsersBL::UnapproveUser(anonymous_, connection_, "gil"); },
        [&] { cUsersBL::AddUserToGroup(anonymous_, connection_, "gil", "KELDRIX Administrators"); },
        [&] { cUsersBL::RemoveUserFromGroup(anonymous_, connection_, "Admin", "KELDRIX Users"); },
    };
    // The last change uses KELDRIX Users on purpose: for Admin and the administrators' group the
    // call returns silently for everyone, and no refusal would be seen.
    for (auto& op : ops) EXPECT_EQ(keldrix::ErrorTextOf(op), kRefusedText);
    // The refusal alone does not prove that nothing was written, so the row and both memberships
    // are read again.
    EXPECT_EQ(Value("SELECT FirstName FROM KDXTUsers WHERE LoginName='gil'").AsString(), "F");
    EXPECT_FALSE(InGroup("gil", "KELDRIX Administrators"));
    EXPECT_TRUE(InGroup("Admin", "KELDRIX Users"));
}

TEST_F(Users, MembershipsFromTheUserSide) {
    AddUserRow("hal");
    cUsersBL::AddUserToGroup(admin_, connection_, "hal", "KELDRIX Administrators");
    EXPECT_EQ(Column(cUsersBL::GetUserGroups(admin_, connection_, "hal", "", false).get(), "ID"),
              std::vector<std::string>{"KELDRIX Administrators"});
    // The two lists complete each other: a group the user is in shows up in the first and is
    // missing from the second.
    EXPECT_EQ(
        Column(cUsersBL::GetUserOtherGroups(admin_, connection_, "hal", "", false).get(), "ID"),
        std::vector<std::string>{"KELDRIX Users"});
    cUsersBL::RemoveUserFromGroup(admin_, connection_, "hal", "keldrix administrators");
    EXPECT_FALSE(InGroup("hal", "KELDRIX Administrators"));
    // The protected pair: nothing happens, whoever asks.
    for (const keldrix::cUser* actor : {&anonymous_, &admin_}) {
        EXPECT_EQ(keldrix::ErrorTextOf([&] {
                      cUsersBL::RemoveUserFromGroup(*actor, connection_, "ADMIN",
                                                    "Keldrix Administrators");
                  }),
                  "");
    }
    EXPECT_TRUE(InGroup("Admin", "KELDRIX Administrators"));
}

TEST_F(Users, ListsAreSortedOnlyByAColumnOfTheTable) {
    AddUserRow("ann", "F", "Young", 0, 0);
    AddUserRow("bob", "F", "Adams", 0, 1);
    Exec("UPDATE KDXTUsers SET LastName='Middle' WHERE LoginName='Admin'");
    Exec("UPDATE KDXTUsers SET LastName='Mike' WHERE LoginName='Anonymous'");
    // The passwords differ, so a list that really was sorted by them would show it in the order of
    // ann and bob.
    Exec("UPDATE KDXTUsers SET Password='zzz' WHERE LoginName='ann'");
    Exec("UPDATE KDXTUsers SET Password='aaa' WHERE LoginName='bob'");
    // An empty sort name gives the order to which every refused name has to fall back.
    const std::vector<std::string> tableOrder =
        Column(cUsersBL::GetUserList(admin_, connection_, "", false).get(), "LoginName");
    // A column name is accepted in any letter case; Password is refused in any. By login
    // descending the list is bob, Anonymous, ann, Admin, since letter case is ignored and "ann"
    // sorts before "Anonymous".
    struct Case {
        const char* sortBy;
        bool descending;
        std::vector<std::string> logins;  // empty: the table's own order
    } cases[] = {
        {"LastName", false, {"bob", "Admin", "Anonymous", "ann"}},
        {"LASTNAME", true, {"ann", "Anonymous", "Admin", "bob"}},
        {"LoginName", true, {"bob", "Anonymous", "ann", "Admin"}},
        {"Password", false, {}},
        {"PassWord", true, {}},
        {"LoginProof", false, {}},
        {"x;drop table KDXTUsers", false, {}},
        {"LastName--", false, {}},
    };
    for (const auto& c : cases) {
        auto list = cUsersBL::GetUserList(admin_, connection_, c.sortBy, c.descending);
        ASSERT_TRUE(list) << c.sortBy;
        EXPECT_EQ(Column(list.get(), "LoginName"), c.logins.empty() ? tableOrder : c.logins)
            << c.sortBy;
    }
    // Only ann was added with Approved 0, so the sort name orders this list but must not widen it.
    EXPECT_EQ(Column(cUsersBL::GetUnapprovedUsers(admin_, connection_, "LoginName", false).get(),
                     "LoginName"),
              std::vector<std::string>{"ann"});
    // All four users are still there, so the sort text that holds a second statement was not
    // executed.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers"), 4);
}

TEST_F(Users, ExistenceAndLookupOfALoginWithAQuote) {
    AddUserRow("d'arcy");
    EXPECT_TRUE(cUsersBL::UserExists(connection_, "D'ARCY"));
    // The whole text is one login that nobody has. If its quote ended the SQL literal, the OR
    // would be true for each row and the answer would be yes.
    EXPECT_FALSE(cUsersBL::UserExists(connection_, "d'arcy' OR '1'='1"));
    auto row = cUsersBL::GetUser(connection_, "d'arcy");
    // The lookup can come back empty, so it is tested before the row is read.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Value("LoginName").AsString(), "d'arcy");
}

}  // namespace
}  // namespace kdx::test
