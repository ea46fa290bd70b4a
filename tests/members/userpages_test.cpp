// The user pages and the user tokens.
#include <gtest/gtest.h>

#include "members/cUsersUI.h"
#include "members/members_fixture.h"

namespace kdx::test {
namespace {

// Every user token, in their order, each between bars.
const char* const kAllTokens =
    "[field_selection]|[linenumber]|[userloginname]|[username]|[userfirstname]|[userlastname]|"
    "[useremail]|[usercreateddate]|[userpassword]|[userlastvisit]|[userapproved]|"
    "[userapprovedhtml]|[usersystem]|[usersystemhtml]|[userpreferedmessageviewislinear]|"
    "[userpreferedmessageviewisthreaded]|[userpreferedmessageviewisthreadedexpanded]";

// Adds nothing to the fixture but a name. The tests swap an installed page for a short template of
// tokens, ask for it by query string as a visitor or as Admin, and compare the body as text.
class UserPages : public MembersDb {};

TEST_F(UserPages, BlankFormsShowTheBlankTokens) {
    // Both forms get the same template, so one expected text serves for the registration form and
    // the sign-in form.
    for (const char* page : {"[page_adduser]", "[page_login]"}) AddTemplate(page, kAllTokens);
    for (const char* query : {"Action=4010", "Action=4170"}) {
        PageResult page = AsVisitor(query);
        // rfind with position 0 can match at the very start alone, so this is a prefix test that
        // ignores what the page writes after the template. The first two tokens give 1, the next
        // thirteen are empty, and CHECKED stands in the sixteenth place, the threaded view.
        EXPECT_EQ(page.body.rfind("1|1||||||||||||||CHECKED|", 0), 0u) << query << page.body;
    }
}

TEST_F(UserPages, EditPageShowsTheUserButNeverThePassword) {
    AddTemplate("[page_edituser]", kAllTokens);
    // The password is set to readable text so that a page that printed it would break the
    // comparison.
    Exec(
        "UPDATE KDXTUsers SET Password='visible?', PreferedView=4, LastVisit='2026-01-02 "
        "03:04:05' WHERE LoginName='Admin'");
    PageResult page = AsAdmin("Action=4040&uid=admin");
    // The ninth place, the password, is empty between the creation date and the last visit. View 4
    // puts SELECTED in the last place, the expanded threaded view, where the blank forms write
    // CHECKED. The uid "admin" finds the login "Admin".
    EXPECT_EQ(page.body.rfind("1|1|Admin|Admin|Forum|Administrator||2024-01-01||2026-01-02 "
                              "03:04:05|True|CHECKED|True|CHECKED|||SELECTED",
                              0),
              0u)
        << page.body;
}

// The radio buttons of the view preference take "CHECKED": the blank forms check the threaded
// view, the edit page the member's own, whatever the installed page shows around them.
TEST_F(UserPages, ViewRadioTokensCheckTheMembersView) {
    // Each token is followed by its own bar, so an expected text has three bars and the place of
    // CHECKED tells which button is set: "||CHECKED|" is the third one, the expanded view.
    const char* radios =
        "[userpreferedmessageviewislinearhtmlcheck]|[userpreferedmessageviewisthreadedhtmlcheck]|"
        "[userpreferedmessageviewisthreadedexpandedhtmlcheck]|";
    struct Case {
        // The text goes into the UPDATE without quotes, so "NULL" arrives as the SQL keyword and
        // not as a word.
        const char* view;  // PreferedView of the user edited; nullptr: the registration form
        // A view of NULL or 3 matches none of the three buttons, and then none is checked; the
        // edit page does not fall back to the threaded view of the blank form.
        const char* expected;
    } cases[] = {{nullptr, "|CHECKED||"},
                 {"1", "CHECKED|||"},
                 {"4", "||CHECKED|"},
                 {"NULL", "|||"},
                 {"3", "|||"}};
    // One row serves all the edit cases, because its PreferedView is written again before each
    // page is asked for.
    AddUserRow("ivy");
    for (const auto& c : cases) {
        AddTemplate(c.view ? "[page_edituser]" : "[page_adduser]", radios);
        if (c.view)
            Exec(std::string("UPDATE KDXTUsers SET PreferedView=") + c.view +
                 " WHERE LoginName='ivy'");
        PageResult page = c.view ? AsAdmin("Action=4040&uid=ivy") : AsVisitor("Action=4010");
        EXPECT_EQ(page.body.rfind(c.expected, 0), 0u) << (c.view ? c.view : "blank") << page.body;
    }
}

TEST_F(UserPages, UpdateThroughTheEditForm) {
    AddUserRow("ivy");
    // Action 4050 saves the posted fields; iAction names the page to show afterwards, here the
    // user list.
    AsAdmin("Action=4050&iAction=4000", {{"uid", "ivy"},
                                         {"UserFirstName", "Ivy"},
                                         {"UserLastName", "Green"},
                                         {"UserEMail", "ivy@example.org"},
                                         {"UserPassword", ""},
                                         {"UserMessageView", "2"}});
    EXPECT_EQ(Value("SELECT LastName FROM KDXTUsers WHERE LoginName='ivy'").AsString(), "Green");
    // An empty password field means no change. If it were hashed like any other value, the column
    // would hold a hash here.
    EXPECT_EQ(Value("SELECT Password FROM KDXTUsers WHERE LoginName='ivy'").AsString(), "");
    EXPECT_EQ(Value("SELECT PreferedView FROM KDXTUsers WHERE LoginName='ivy'").AsLong(), 2);
}

// A date never set (a member who never visited) is empty, as the html and view tokens are.
TEST_F(UserPages, NullColumnsKeepTheirTokensButDatesHtmlAndViewTokensEmpty) {
    AddTemplate("[page_edituser]",
                "[userfirstname]|[userapprovedhtml]|[userpreferedmessageviewisthreaded]|"
                "[userlastvisit]");
    AddUserRow("nul");
    Exec(
        "UPDATE KDXTUsers SET FirstName=NULL, Approved=NULL, PreferedView=NULL, LastVisit=NULL "
        "WHERE LoginName='nul'");
    PageResult page = AsAdmin("Action=4040&uid=nul");
    // The first name keeps its token text because its column is NULL. The three bars then follow
    // with nothing between them, and the "<" is the start of what the page writes after the
    // template, which shows that the last visit is empty too.
    EXPECT_EQ(page.body.rfind("[userfirstname]|||<", 0), 0u) << page.body;
}

// A stamp never set is empty in every date token, whether it is stored as NULL, stored as the
// zero date, or is the connected visitor's (Anonymous has never visited).
TEST_F(UserPages, DatesNeverSetAreEmptyInEveryDateToken) {
    // The angle brackets fence the dates, so an empty value can be told from a missing one.
    AddTemplate("[page_edituser]", "<[usercreateddate]|[userlastvisit]>");
    AddTemplate("[page_login]", "<[userconnectedelastvisit]>");
    AddUserRow("zero");
    AddUserRow("none");
    // 1899-12-30 is day zero of the OLE Automation date, the value an unset date takes when it is
    // stored as a number.
    Exec("UPDATE KDXTUsers SET LastVisit='1899-12-30 00:00:00' WHERE LoginName='zero'");
    Exec("UPDATE KDXTUsers SET LastVisit=NULL, DateCreated=NULL WHERE LoginName='none'");
    // A request without a sign-in runs as Anonymous, so this row supplies the connected visitor's
    // last visit.
    Exec("UPDATE KDXTUsers SET LastVisit=NULL WHERE LoginName='Anonymous'");
    struct Case {
        const char* name;
        // The pages are rendered while the array is being built, so every row and template must be
        // in place before it.
        PageResult page;
        const char* expected;
    } cases[] = {
        {"stored zero date", AsAdmin("Action=4040&uid=zero"), "<2026-05-01 10:00:00|>"},
        {"stored NULL", AsAdmin("Action=4040&uid=none"), "<|>"},
        {"the visitor's own", AsVisitor("Action=4170"), "<>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.page.body.rfind(c.expected, 0), 0u) << c.name << ": " << c.page.body;
}

TEST_F(UserPages, UserListPageNumbersRowsFromFrm) {
    // The leading zero makes the order of the texts that of the numbers; without it "u10" would
    // sort before "u2".
    for (int i = 1; i <= 23; ++i)
        AddUserRow("u" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    // The arguments after the layout number are the header, the row, the footer and the number of
    // rows on a page.
    SetLayout(-4000, "[userloginname]{", "<[linenumber]:[userloginname]>", "}", 10);
    PageResult page = AsAdmin("Action=4000&sb=LoginName&frm=11");
    // Admin, Anonymous, u01...: the 11th row is u09.
    EXPECT_NE(page.body.find("{<11:u09><12:u10><13:u11><14:u12><15:u13><16:u14><17:u15><18:u16>"
                             "<19:u17><20:u18>}"),
              std::string::npos)
        << page.body;
}

TEST_F(UserPages, GroupListsOfAUserFillGroupRowsAndUserHeader) {
    // A layout number need not be the action number: action 4060 draws with layout -4100 and
    // action 4070 with -4200.
    SetLayout(-4100, "Groups of [userloginname]:", "<[linenumber] [groupname] [usersystem]>", ".",
              0);
    SetLayout(-4200, "Not in:", "<[groupname] [userloginname]>", ".", 0);
    PageResult page = AsAdmin("Action=4060&uid=Anonymous");
    EXPECT_NE(page.body.find("Groups of Anonymous:<1 KELDRIX Users True>."), std::string::npos)
        << page.body;
    page = AsAdmin("Action=4070&uid=Anonymous");
    // Only the header of the first list is given the user. A group row has no login name, so the
    // token stays there as its own text.
    EXPECT_NE(page.body.find("Not in:<KELDRIX Administrators [userloginname]>."), std::string::npos)
        << page.body;
}

TEST_F(UserPages, SelectionHandlersGoOnPastPredefinedUsers) {
    AddUserRow("jay");
    // The last two arguments are the System and Approved columns; kim starts unapproved and so
    // waits for approval.
    AddUserRow("kim", "F", "L", 0, 0);
    SetLayout(-4300, "Waiting:", "<[userloginname]>", ".", 0);
    SetLayout(-4000, "All:", "<[userloginname]>", ".", 0);
    // Each posted field names one selected user. Anonymous is predefined and is passed over
    // without an error, so jay, who comes after, is still deleted.
    PageResult page =
        AsAdmin("Action=4030&iAction=4000&sb=LoginName", {{"u1", "Anonymous"}, {"u2", "jay"}});
    EXPECT_NE(page.body.find("All:<Admin><Anonymous><kim>."), std::string::npos) << page.body;

    page = AsAdmin("Action=4110&iAction=4100", {{"u1", "kim"}});
    // The header meets the footer with no row between them: kim was the only one waiting.
    EXPECT_NE(page.body.find("Waiting:."), std::string::npos) << page.body;
    // Admin is predefined and stays approved, while kim in the same selection loses the approval.
    AsAdmin("Action=4120&iAction=4100", {{"u1", "kim"}, {"u2", "Admin"}});
    EXPECT_EQ(Value("SELECT Approved FROM KDXTUsers WHERE LoginName='kim'").AsLong(), 0);
    EXPECT_EQ(Value("SELECT Approved FROM KDXTUsers WHERE LoginName='Admin'").AsLong(), 1);

    // Here uid names the user and the posted fields name the groups, the other way round from the
    // selections above.
    AsAdmin("Action=4080&uid=kim&iAction=4060", {{"g1", "KELDRIX Administrators"}});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE UserID='kim'"), 1);
    AsAdmin("Action=4090&uid=kim&iAction=4060", {{"g1", "KELDRIX Administrators"}});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTGroupMembers WHERE UserID='kim'"), 0);
}

TEST_F(UserPages, MemberTextsAreEncodedOnPages) {
    AddUserRow("mal", "<script>alert(1)</script>", "[page_login]");
    SetLayout(-4000, "", "<[userfirstname]|[userlastname]>", "", 0);
    PageResult page = AsAdmin("Action=4000&sb=LoginName");
    // The square brackets are encoded as well as the angle brackets. Otherwise a last name of
    // "[page_login]" could be taken for a token and replaced by that page.
    EXPECT_NE(page.body.find("<&lt;script&gt;alert(1)&lt;/script&gt;|&#91;page_login&#93;>"),
              std::string::npos)
        << page.body;
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
}

TEST_F(UserPages, NumbersOutsideTheCasesWriteNothing) {
    // The numbers lie between and beyond the handled ones. They are asked for as Admin, so an
    // empty result cannot come from missing rights.
    for (const char* query : {"Action=4015", "Action=4499", "Action=4180"}) {
        PageResult page = AsAdmin(query);
        // The body starts at once with the comment that closes each page, so nothing was written
        // before it.
        EXPECT_EQ(page.body.rfind("<!-- Generated by", 0), 0u) << query << page.body;
    }
}

TEST_F(UserPages, UserPagesNeedTheAdministrationRuleOnEveryPage) {
    AddTemplate("[page_login]", "LOGIN PAGE");
    for (const char* page : {kForumPage, kAdminPage}) {
        // The list is replaced by the sign-in page, whether the request comes through the forum
        // page or the administration page.
        EXPECT_NE(AsVisitor("Action=4000", {}, page).body.find("LOGIN PAGE"), std::string::npos)
            << page;
    }
}

}  // namespace
}  // namespace kdx::test
