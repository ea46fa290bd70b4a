// Groups and memberships, the group pages and the paged list page.
#include <gtest/gtest.h>

#include "frame/AppError.h"
#include "frame/cContext.h"
#include "members/cGroupsBL.h"
#include "members/cGroupsUI.h"
#include "members/members_fixture.h"

namespace kdx::test {
namespace {

using keldrix::AppError;
using keldrix::cGroupsBL;

// Drives group administration from two sides: direct calls to cGroupsBL whose effect is read back
// with plain SQL, and page requests whose HTML is searched for the expected text. The tests take
// the connection, the two acting users and the page helpers from MembersDb. They also count on its
// starting rows: the users Admin and Anonymous, and the groups KELDRIX Administrators and KELDRIX
// Users. Page tests must call SetLayout or AddTemplate before the request, because the expected
// text is built from those tokens.
class Groups : public MembersDb {
  protected:
    // Lets a test state success as a value: an operation that goes through gives an empty string,
    // and one that fails gives its error text.
    std::string FailureOf(const std::function<void()>& op) { return keldrix::ErrorTextOf(op); }
};

TEST_F(Groups, AdministratorAddsUpdatesAndDeletesAGroupWithAQuoteInItsName) {
    // Holds both kinds of quote. The single quote would end an SQL literal early if it were not
    // escaped, so each statement below, and in the calls under test, has to cope with it.
    const std::string name = "O'Brien's \"crew\"";
    cGroupsBL::AddGroup(admin_, connection_, name, "first");
    EXPECT_EQ(Value("SELECT Description FROM KDXTGroups WHERE ID=" + Q(name)).AsString(), "first");
    EXPECT_EQ(Value("SELECT System FROM KDXTGroups WHERE ID=" + Q(name)).AsLong(), 0);

    cGroupsBL::UpdateGroup(admin_, connection_, name, "second");
    EXPECT_EQ(Value("SELECT Description FROM KDXTGroups WHERE ID=" + Q(name)).AsString(), "second");
    // Reads the group back through the business layer as well, so the name must survive the round
    // trip unchanged and not merely match in a WHERE clause.
    auto group = cGroupsBL::GetGroup(connection_, name);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->Value("ID").AsString(), name);

    // Gives the group a membership row first; without it the zero count of KDXTGroupMembers after
    // the delete would prove nothing.
    cGroupsBL::AddGroupMember(admin_, connection_, name, "Anonymous");
    cGroupsBL::DeleteGroup(admin_, connection_, name);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroups WHERE ID=" + Q(name)), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE GroupID=" + Q(name)), 0);
}

TEST_F(Groups, EveryChangeIsRefusedToANonAdministratorAndChangesNothing) {
    // The rows are written with SQL so that the setup does not pass through the rights check being
    // tested. The membership gives the "remove" case something it could take away.
    Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('Readers', 'r', 0)");
    Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('Readers', 'Admin')");
    // The description itself starts with the number, so the text is compared whole, separately
    // from e.Number().
    const std::string refusal =
        "-2147216504 - You can't perform this task because you don't have sufficient rights";
    struct Case {
        const char* what;
        std::function<void()> op;
    } cases[] = {
        {"add", [&] { cGroupsBL::AddGroup(anonymous_, connection_, "New", ""); }},
        {"member", [&] { cGroupsBL::AddGroupMember(anonymous_, connection_, "Readers", "x"); }},
        {"delete", [&] { cGroupsBL::DeleteGroup(anonymous_, connection_, "Readers"); }},
        {"update", [&] { cGroupsBL::UpdateGroup(anonymous_, connection_, "Readers", "z"); }},
        {"remove",
         [&] { cGroupsBL::DeleteGroupMember(anonymous_, connection_, "Readers", "Admin"); }},
    };
    for (const auto& c : cases) {
        // ADD_FAILURE is reached only when the call returns normally. It does not stop the loop,
        // so the remaining operations are still tried. An exception of a type other than AppError
        // is not caught here and fails the test.
        try {
            c.op();
            ADD_FAILURE() << c.what << " was not refused";
        } catch (const AppError& e) {
            EXPECT_EQ(e.Number(), keldrix::AppErrorNumber) << c.what;
            EXPECT_EQ(e.Description(), refusal) << c.what;
        }
    }
    // A refusal must come before any write: the group "New" was not created, the description is
    // still "r" and not "z", and Readers still has one membership row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroups WHERE ID='New'"), 0);
    EXPECT_EQ(Value("SELECT Description FROM KDXTGroups WHERE ID='Readers'").AsString(), "r");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE GroupID='Readers'"), 1);
}

TEST_F(Groups, TheSameMemberTwiceIsListedOnceAndRemovedTogether) {
    cGroupsBL::AddGroup(admin_, connection_, "Team", "");
    cGroupsBL::AddGroupMember(admin_, connection_, "Team", "Anonymous");
    cGroupsBL::AddGroupMember(admin_, connection_, "Team", "Anonymous");
    // The table accepts the duplicate, so removing repeats is up to the list query, which must
    // return the login once from these two rows.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE GroupID='Team'"), 2);
    auto members = cGroupsBL::GetGroupMembers(admin_, connection_, "Team", "", false);
    EXPECT_EQ(Column(members.get(), "LoginName"), std::vector<std::string>{"Anonymous"});
    // With Anonymous a member, Admin is the one user left outside. A member stored twice must not
    // turn up on this side either.
    auto others = cGroupsBL::GetGroupNonMembers(admin_, connection_, "Team", "", false);
    EXPECT_EQ(Column(others.get(), "LoginName"), std::vector<std::string>{"Admin"});

    // The login is given in lower case although it was stored as "Anonymous", and one call must
    // remove both rows. Removing just one would leave the user a member.
    cGroupsBL::DeleteGroupMember(admin_, connection_, "Team", "anonymous");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE GroupID='Team'"), 0);
}

// Removing Admin from the administrators is ignored without an error, even for anonymous_, who
// gets an AppError when removing a member of another group. A rights check placed ahead of this
// exception would turn the first case into a refusal.
TEST_F(Groups, AdminNeverLeavesTheAdministratorsWhoeverAsks) {
    // The spellings vary in case for both group and login, since the exception must be recognised
    // whatever the case of either name.
    struct Case {
        const keldrix::cUser* actor;
        const char* group;
        const char* login;
    } cases[] = {
        {&anonymous_, "keldrix administrators", "admin"},
        {&admin_, "KELDRIX ADMINISTRATORS", "ADMIN"},
        {&admin_, "KELDRIX Administrators", "Admin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailureOf([&] {
                      cGroupsBL::DeleteGroupMember(*c.actor, connection_, c.group, c.login);
                  }),
                  "")
            << c.group;
    }
    // Checked once after all three attempts: the membership must have survived each of them.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE GroupID='KELDRIX Administrators' "
                    "AND UserID='Admin'"),
              1);
    // Any other group follows the normal rule.
    cGroupsBL::DeleteGroupMember(admin_, connection_, "KELDRIX Users", "Admin");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE GroupID='KELDRIX Users' AND "
                    "UserID='Admin'"),
              0);
}

TEST_F(Groups, DeletingKeepsSystemGroupsAndFolderRights) {
    // Deleting a system group does nothing and raises no error, so only the tables show that it
    // was kept. The memberships are checked too, because removing them before finding out that the
    // group is a system one would empty it.
    cGroupsBL::DeleteGroup(admin_, connection_, "KELDRIX Users");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroups WHERE ID='KELDRIX Users'"), 1);
    EXPECT_GT(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE GroupID='KELDRIX Users'"), 0);
    cGroupsBL::DeleteGroup(admin_, connection_, "No such group");  // nothing, no error

    cGroupsBL::AddGroup(admin_, connection_, "Temp", "");
    cGroupsBL::AddGroupMember(admin_, connection_, "Temp", "Anonymous");
    // Gives the group a right on folder 1. The delete takes the group's memberships along but
    // leaves this row, so access rows can name a group that is gone.
    Exec(
        "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
        "Permission) VALUES (1, 'Temp', 0, '', 128)");
    cGroupsBL::DeleteGroup(admin_, connection_, "Temp");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE GroupID='Temp'"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolderAccess WHERE GroupName='Temp'"), 1);
}

TEST_F(Groups, NamesAndDescriptionsAreCutToTheirColumns) {
    // Both texts are longer than their columns: 80 characters are stored as 50, and 400 as 255.
    // The row is then looked up by prefix, because the full name no longer equals the stored ID.
    const std::string longName(80, 'n');
    cGroupsBL::AddGroup(admin_, connection_, longName, std::string(400, 'd'));
    EXPECT_EQ(Value("SELECT ID FROM KDXTGroups WHERE ID LIKE 'nnn%'").AsString(),
              std::string(50, 'n'));
    EXPECT_EQ(Value("SELECT Description FROM KDXTGroups WHERE ID LIKE 'nnn%'").AsString().size(),
              255u);
    // Updating a group that does not exist reports the database layer's failure.
    EXPECT_NE(FailureOf([&] { cGroupsBL::UpdateGroup(admin_, connection_, longName, "x"); }), "");
}

TEST_F(Groups, ListsAreSortedOnlyByAColumnOfTheirTable) {
    Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('Alpha', 'zz', 0)");
    Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('Beta', 'aa', 0)");
    Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('Beta', 'Admin')");
    Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('Beta', 'Anonymous')");
    Exec("UPDATE KDXTUsers SET LastName='Zed' WHERE LoginName='Admin'");
    Exec("UPDATE KDXTUsers SET LastName='Abe' WHERE LoginName='Anonymous'");
    // The order without any sort is taken from the code itself rather than written down, and
    // serves as the expected result for each sort text that is not accepted.
    const std::vector<std::string> tableOrder =
        Column(cGroupsBL::GetGroupList(connection_, "", false).get(), "ID");
    // Column names are accepted in any case, as "id" shows. Text that is not exactly one column of
    // the table, including a list such as "ID DESC, Description", gives the same rows as no sort
    // at all, not an error.
    struct Case {
        const char* sortBy;
        bool descending;
        std::vector<std::string> groups;  // empty: the table's own order
    } cases[] = {
        {"Description", false, {"Beta", "KELDRIX Administrators", "KELDRIX Users", "Alpha"}},
        {"id", true, {"KELDRIX Users", "KELDRIX Administrators", "Beta", "Alpha"}},
        {"Password", false, {}},
        {"x;drop table KDXTGroups", false, {}},
        {"ID DESC, Description", false, {}},
    };
    for (const auto& c : cases) {
        auto list = cGroupsBL::GetGroupList(connection_, c.sortBy, c.descending);
        ASSERT_TRUE(list) << c.sortBy;
        EXPECT_EQ(Column(list.get(), "ID"), c.groups.empty() ? tableOrder : c.groups) << c.sortBy;
    }
    // Admin is "Zed" and Anonymous is "Abe", so descending order puts Admin first. The opposite
    // direction is asked for with a lower-case column name and must give the reverse.
    auto byLastName = cGroupsBL::GetGroupMembers(admin_, connection_, "Beta", "LastName", true);
    EXPECT_EQ(Column(byLastName.get(), "LoginName"),
              (std::vector<std::string>{"Admin", "Anonymous"}));
    auto ascending = cGroupsBL::GetGroupMembers(admin_, connection_, "Beta", "lastname", false);
    EXPECT_EQ(Column(ascending.get(), "LoginName"),
              (std::vector<std::string>{"Anonymous", "Admin"}));
    // Two starting groups plus Alpha and Beta: the table is still there with all its rows after
    // the odd sort texts above.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroups"), 4);
}

// The paged list page: 25 groups, 10 a page, numbered by their place in the whole list.
TEST_F(Groups, ListPageShowsOnePageNumberedInTheWholeList) {
    // The 23 names join the two starting groups to make 25. The number is padded to two digits so
    // that text order equals number order (G02 before G10), and the KELDRIX names sort after G23.
    for (int i = 1; i <= 23; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "G%02d", i);
        Exec(std::string("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('") + name +
             "', '', 0)");
    }
    SetLayout(-3500, "H[recordtostartwith]|", "<[linenumber]:[groupname]>", "|F", 10);
    // frm is the 1-based position of the first row, and line numbers continue from it: 21 with 10
    // a page shows rows 21 to 25. A start past the end, such as 30, gives no rows, 0 counts as 1,
    // and a page size of 0 means no limit, so 23 shows everything that is left.
    struct Case {
        const char* frm;
        int perPage;
        std::string rows;
    } cases[] = {
        {"11", 10,
         "<11:G11><12:G12><13:G13><14:G14><15:G15><16:G16><17:G17><18:G18><19:G19><20:G20>"},
        {"21", 10, "<21:G21><22:G22><23:G23><24:KELDRIX Administrators><25:KELDRIX Users>"},
        {"30", 10, ""},
        {"0", 3, "<1:G01><2:G02><3:G03>"},
        {"23", 0, "<23:G23><24:KELDRIX Administrators><25:KELDRIX Users>"},
    };
    for (const auto& c : cases) {
        SetLayout(-3500, "H[recordtostartwith]|", "<[linenumber]:[groupname]>", "|F", c.perPage);
        PageResult page = AsAdmin(std::string("Action=3500&sb=ID&frm=") + c.frm);
        // The header prints the start actually used, so the request for 0 must show "H1|".
        std::string first = std::string(c.frm) == "0" ? "1" : c.frm;
        // Header, rows and footer are searched for as one string, so an extra, missing or
        // misplaced row between the two bars breaks the match.
        EXPECT_NE(page.body.find("H" + first + "|" + c.rows + "|F"), std::string::npos)
            << "frm " << c.frm << ": " << page.body;
    }
}

TEST_F(Groups, ListPageWithoutRowsOrLayoutStillEndsThePage) {
    SetLayout(-3600, "[groupname]/[groupdescription]{", "<[userloginname]>", "}", 10);
    cGroupsBL::AddGroup(admin_, connection_, "Empty", "no one");
    PageResult page = AsAdmin("Action=3580&gid=Empty");
    // rfind with position 0 can match only at the start of the body, so this is a "begins with"
    // test. "{}" shows that header and footer are written even when there are no rows between
    // them.
    EXPECT_EQ(page.body.rfind("Empty/no one{}<!-- Generated by", 0), 0u) << page.body;

    // A layout is stored as rows of KDXTFolders under its negative key, so this takes away the one
    // set above. The next request uses KELDRIX Users, which has members, so the empty page comes
    // from the missing layout and not from missing rows.
    Exec("DELETE FROM KDXTFolders WHERE ParentID=-3600");
    page = AsAdmin("Action=3580&gid=KELDRIX%20Users");
    EXPECT_EQ(page.body.rfind("<!-- Generated by", 0), 0u) << page.body;
}

TEST_F(Groups, MemberPagesFillGroupTokensAroundUserRows) {
    // The header and the row both contain [groupname]. It is filled in the header, but inside a
    // user's row it stays as written, because a row is filled from the user's values.
    SetLayout(-3600, "Members of [groupname]:", "<[linenumber] [userloginname] [groupname]>", ".",
              10);
    SetLayout(-3700, "Outside [groupname]:", "<[userloginname]>", ".", 10);
    PageResult members = AsAdmin("Action=3580&gid=KELDRIX%20Administrators&sb=LoginName");
    EXPECT_NE(members.body.find("Members of KELDRIX Administrators:<1 Admin [groupname]>."),
              std::string::npos)
        << members.body;
    PageResult outside = AsAdmin("Action=3590&gid=KELDRIX%20Administrators");
    EXPECT_NE(outside.body.find("Outside KELDRIX Administrators:<Anonymous>."), std::string::npos)
        << outside.body;
}

// A name holding "&", "+" or "#" still names its own group and user when a link is followed.
TEST_F(Groups, LinksCarryNamesURLEncoded) {
    AddUserRow("o&b+1");
    cGroupsBL::AddGroup(admin_, connection_, "R&D+1#x", "");
    // The same name needs two encodings: in the link "&", "+" and "#" become %26, %2B and %23,
    // while in the visible text only "&" changes, to &amp;.
    SetLayout(-3500, "", "<a href=\"?gid=[groupnameurl]\">[groupname]</a>", "", 0);
    SetLayout(-4000, "", "<a href=\"?uid=[userloginnameurl]\">", "", 0);
    EXPECT_NE(AsAdmin("Action=3500").body.find("?gid=R%26D%2B1%23x\">R&amp;D+1#x</a>"),
              std::string::npos);
    EXPECT_NE(AsAdmin("Action=4000").body.find("?uid=o%26b%2B1\">"), std::string::npos);
}

TEST_F(Groups, SelectionHandlersTakeEveryPostedValue) {
    // Each login must exist as a user before it can be added, as the "Add" value further down
    // shows.
    AddUserRow("carol");
    AddUserRow("dave");
    cGroupsBL::AddGroup(admin_, connection_, "Crew", "");
    SetLayout(-3600, "[groupname]:", "<[userloginname]>", ".", 0);
    // The iAction brings the administrator back to the members list.
    PageResult page = AsAdmin("Action=3600&gid=Crew&iAction=3580&sb=LoginName",
                              {{"u1", "carol"}, {"u2", "dave"}});
    EXPECT_NE(page.body.find("Crew:<carol><dave>."), std::string::npos) << page.body;
    // A button's value is handed over like a login too; as it names no user, nothing is
    // stored for it and the failure is shown.
    page = AsAdmin("Action=3600&gid=Crew&iAction=3580", {{"button", "Add"}});
    EXPECT_NE(page.body.find("The user &quot;Add&quot; does not exist"), std::string::npos)
        << page.body;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE GroupID='Crew'"), 2);

    // Removing is more tolerant than adding: "Add" is no member, yet the request ends on the
    // members list, with carol gone and dave still there.
    page = AsAdmin("Action=3610&gid=Crew&iAction=3580", {{"u1", "carol"}, {"u2", "Add"}});
    EXPECT_NE(page.body.find("Crew:<dave>."), std::string::npos) << page.body;

    // A refused value goes on with the next one and ends on the error page.
    Exec("DELETE FROM KDXTGroupMembers WHERE GroupID='KELDRIX Administrators'");
    PageRequest asMember;
    asMember.page = kAdminPage;
    asMember.query = "Action=3540&iAction=3500";
    asMember.form = {{"g1", "Crew"}};
    asMember.loginAs = "Admin";
    asMember.adminWindowOpen = true;
    // This right on folder 1, together with the membership below, is what makes Admin a moderator;
    // both rows are needed to get past the page rule and reach the refusal in the group operation.
    Exec(
        "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
        "Permission) VALUES (1, 'Crew', 0, '', 128)");
    Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('Crew', 'Admin')");
    PageResult refused = RunPage(cs_, asMember);  // a moderator passes the page rule only
    EXPECT_NE(refused.body.find(kRefusedText), std::string::npos) << refused.body;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroups WHERE ID='Crew'"), 1);
}

TEST_F(Groups, TemplatePagesKeepTheGroupTokensOfNoGroup) {
    // Action 3510 has no group to show, so its three tokens come out unchanged, while [linenumber]
    // is still filled with 1.
    AddTemplate("[page_addgroup]", "[groupname]|[groupdescription]|[groupsystem]|[linenumber]");
    AddTemplate("[page_editgroup]", "[groupname]|[groupdescription]|[groupsystem]");
    EXPECT_NE(AsAdmin("Action=3510").body.find("[groupname]|[groupdescription]|[groupsystem]|1"),
              std::string::npos);
    EXPECT_NE(AsAdmin("Action=3560&gid=KELDRIX%20Users").body.find("KELDRIX Users|"),
              std::string::npos);
    // For a system group [groupsystem] becomes CHECKED. For the group "Plain" the token is left in
    // the page as it stands.
    EXPECT_NE(AsAdmin("Action=3560&gid=KELDRIX%20Users").body.find("|CHECKED"), std::string::npos);
    cGroupsBL::AddGroup(admin_, connection_, "Plain", "d");
    EXPECT_NE(AsAdmin("Action=3560&gid=Plain").body.find("Plain|d|[groupsystem]"),
              std::string::npos);
}

TEST_F(Groups, AddAndUpdateThroughTheForms) {
    PageResult page = AsAdmin("Action=3520&iAction=3500",
                              {{"GroupName", "Writers"}, {"GroupDescription", "They write"}});
    EXPECT_EQ(Value("SELECT Description FROM KDXTGroups WHERE ID='Writers'").AsString(),
              "They write");
    EXPECT_NE(page.body.find("Writers"), std::string::npos);  // back on the groups list
    // Here gid travels in the posted form instead of the query string, and the update must find it
    // there.
    AsAdmin("Action=3570&iAction=3500", {{"gid", "Writers"}, {"GroupDescription", "Edited"}});
    EXPECT_EQ(Value("SELECT Description FROM KDXTGroups WHERE ID='Writers'").AsString(), "Edited");
}

TEST_F(Groups, MemberTextsAreEncodedAndNeverReadAsTokens) {
    // The texts mix markup, quotes and things that look like page tokens. Square brackets are
    // encoded as &#91; and &#93;, so [page_login] inside a name is shown as text and is not
    // replaced.
    cGroupsBL::AddGroup(admin_, connection_, "<b>&\"[page_login]\"", "[serverpath]'s");
    SetLayout(-3500, "", "<[groupname]|[groupdescription]>", "", 0);
    PageResult page = AsAdmin("Action=3500&sb=ID");
    EXPECT_NE(page.body.find(
                  "<&lt;b&gt;&amp;&quot;&#91;page_login&#93;&quot;|&#91;serverpath&#93;&#39;s>"),
              std::string::npos)
        << page.body;
}

TEST_F(Groups, GroupsComboBoxIsExact) {
    keldrix::cContext context;
    // The starting groups are removed so that the whole HTML string can be compared, beginning
    // with a list that has no options.
    Exec("DELETE FROM KDXTGroups");
    // The combo box reads through the context's own connection, which must be open before the
    // call; it is separate from the one the fixture uses for Exec.
    ASSERT_TRUE(context.Connection().Open(cs_).ok());
    EXPECT_EQ(keldrix::cGroupsUI::GetGroupsComboBox(context),
              "<SELECT Name=\"GroupsList\"></SELECT>");
    Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('A', '', 0)");
    Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('B', '', 0)");
    // The first option is marked SELECTED, and the line break stands between options, not after
    // the last one.
    EXPECT_EQ(keldrix::cGroupsUI::GetGroupsComboBox(context),
              "<SELECT Name=\"GroupsList\"><OPTION SELECTED>A</OPTION>\r\n<OPTION>B</OPTION>"
              "</SELECT>");
}

}  // namespace
}  // namespace kdx::test

namespace kdx::test {
namespace {

// The error page's headline says in words what a person did wrong, on either engine; the
// database's own text follows as the details.
TEST_F(Groups, ErrorPageHeadlineNamesTheFailure) {
    // Provides the existing word for the third case, which posts it as "DARN"; like the login
    // "admin", it must count as a duplicate despite the different case.
    Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('darn', 'd**n')");
    struct Case {
        const char* what;
        std::string query;
        std::vector<std::pair<std::string, std::string>> form;
        std::string headline;
    } cases[] = {
        {"a group that exists",
         "Action=3520&iAction=3500",
         {{"GroupName", "KELDRIX Users"}, {"GroupDescription", "again"}},
         "A group with this name already exists. Choose another name."},
        {"a login that exists",
         "Action=4020&iAction=4000",
         {{"UserLoginName", "admin"}, {"UserPassword", "pw-of-a-second-admin"}},
         "This login name is already taken. Choose another one."},
        {"a word that exists",
         "Action=6020&iAction=6000",
         {{"FilterName", "DARN"}, {"FilterReplaceBy", "x"}},
         "This word is already in the filter. Change its replacement instead."},
        {"a message that is gone",
         "Action=3230&fid=1&mid=999999&iAction=2505",
         {},
         "What you asked for no longer exists. It may have been deleted meanwhile."},
    };
    // Each case fails for a different reason in a different table, and must be answered with its
    // own headline in the h1 as well as an element for the error number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageResult page = AsAdmin(c.query, c.form);
        EXPECT_NE(page.body.find("<h1>" + c.headline + "</h1>"), std::string::npos) << page.body;
        EXPECT_NE(page.body.find("class=\"kdxerrnum\""), std::string::npos);
    }
}

}  // namespace
}  // namespace kdx::test
