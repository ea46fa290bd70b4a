// Subscriptions: adding and deleting them with their rights, the folder's list, the pages
// 6500-6530, and the password reminder mailed through a real SMTP server.
#include <gtest/gtest.h>

#include "content/cEmailsBL.h"
#include "mail/MailForum.h"
#include "members/cSecurityBL.h"

namespace kdx::test {
namespace {

using keldrix::cEmailsBL;

// The tests work on two watched threads, one in a folder where carol may subscribe and one in a
// folder where she may not. They either call cEmailsBL directly through a RequestFor or run a
// whole page through Page, and then compare the rows left in KDXTEmailNotifications with what the
// page or the failure said. Mails are held from SetUp on, so a test that wants a real delivery has
// to undo that first.
class Subscribing : public MailTest {
  protected:
    int32_t folder = 0;
    int32_t closed = 0;  // a folder where the members hold only 256 (and access)
    int32_t root = 0;
    int32_t closedRoot = 0;

    void SetUp() override {
        MailTest::SetUp();
        HoldMails();
        folder = NewFolder(kRoot, "News");
        closed = NewFolder(kRoot, "Closed");
        // Rows the new folder already has could give carol further rights through KELDRIX Users.
        // They are removed before the grants below, which leaves Only256 as her one way into this
        // folder.
        db.Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(closed));
        AddMember("carol", {"KELDRIX Users", "Only256"});
        Grant("Only256", closed, 2048);
        Grant("Only256", closed, 256);
        root = Post(folder, "Watched");
        closedRoot = Post(closed, "Closed thread");
    }
    // Runs one page as the given login; without a form it only asks for the page. The admin window
    // is open for every login alike, so a difference between two members comes from their rights.
    PageResult Page(const std::string& login, const std::string& page, const std::string& query,
                    std::vector<std::pair<std::string, std::string>> form = {}) {
        PageRequest r;
        r.page = page;
        r.query = query;
        r.form = std::move(form);
        r.loginAs = login;
        r.adminWindowOpen = true;
        return RunPage(db.ConnectionString(), r);
    }
};

TEST_F(Subscribing, SubscribingNeedsTheRequestRightOnTheMessagesFolder) {
    struct Case {
        const char* login;
        bool closedFolder;
        bool stored;
    };
    const Case cases[] = {
        {"carol", false, true},  // 512 through KELDRIX Users
        {"carol", true, false},  // 256 only
        {"Admin", true, true},   // administrators may always
    };
    for (const Case& c : cases) {
        const int32_t message = c.closedFolder ? closedRoot : root;
        // The count is taken afresh for each case because rows stay from one case to the next;
        // only the difference tells whether this call stored something.
        const int64_t before = Subscriptions(message);
        RequestFor r(db, c.login);
        std::string failure = FailureOf([&] {
            cEmailsBL::AddEmailNotification(r.conn(), c.login, "typed@example.org", message);
        });
        // FailureOf gives an empty text when nothing was thrown, so a stored subscription is
        // expected to be silent and a refused one to carry the rights message.
        EXPECT_EQ(failure, c.stored ? "" : kRefused) << c.login;
        EXPECT_EQ(Subscriptions(message), before + (c.stored ? 1 : 0)) << c.login;
    }
    // A second subscription of the same pair is a second row; the address is kept as typed.
    RequestFor r(db, "carol");
    // Called directly, the operation keeps the blanks around the address, whereas the subscription
    // page trims them before it stores.
    cEmailsBL::AddEmailNotification(r.conn(), "carol", "  Other@Example.org ", root);
    // One row comes from carol's case in the loop and one from the call above; the administrator's
    // row belongs to the closed thread.
    EXPECT_EQ(Subscriptions(root), 2);
    EXPECT_EQ(Text("SELECT UserEmail FROM KDXTEmailNotifications WHERE UserEmail LIKE '%Other%'"),
              "  Other@Example.org ");
}

TEST_F(Subscribing, OnlyAnAdministratorDeletesAndOnlyTheNamedPair) {
    // The quote is doubled because this text goes into an SQL literal, so the stored login is
    // o'brien. The deletion below passes the plain name and must do its own quoting.
    Subscribe("o''brien", "o@example.org", root);
    Subscribe("carol", "c@example.org", root);
    RequestFor member(db, "carol");
    EXPECT_EQ(FailureOf([&] {
                  cEmailsBL::DeleteEmailNotification(member.user(), member.conn(), "carol", root);
              }),
              kRefused);
    // The pair named in the refused call does exist, so two remaining rows show that the rights
    // are checked before anything is deleted.
    EXPECT_EQ(Subscriptions(root), 2);

    RequestFor admin(db, "Admin");
    cEmailsBL::DeleteEmailNotification(admin.user(), admin.conn(), "o'brien", root);
    cEmailsBL::DeleteEmailNotification(admin.user(), admin.conn(), "nobody", root);  // silent
    EXPECT_EQ(Subscriptions(root), 1);
    EXPECT_EQ(Text("SELECT UserID FROM KDXTEmailNotifications"), "carol");
}

TEST_F(Subscribing, TheFolderListKeepsToTheFolderAndToRealSortColumns) {
    AddMember("dave", {"KELDRIX Users"});
    // The reply lies in the same folder as its parent, so its subscription must be listed too: the
    // list goes by folder and not by thread.
    const int32_t reply = Post(folder, "Reply", root);
    // This message is in the folder above News, and its subscription must stay out of the list.
    const int32_t elsewhere = Post(kRoot, "Elsewhere");
    Subscribe("dave", "d@example.org", root);
    Subscribe("carol", "c@example.org", reply);
    Subscribe("ghost", "g@example.org", root);  // no such member: not listed
    Subscribe("carol", "c@example.org", elsewhere);

    struct Case {
        const char* sort;
        bool descending;
        std::vector<std::string> logins;  // in order; empty: any order
    };
    // Column names match in any letter case. A name that is unknown, ambiguous or not allowed must
    // still give the full list, in no promised order, and never an SQL error or a sort by
    // password, which would reveal something about its value.
    const Case cases[] = {
        {"", false, {}},
        {"userid", false, {"carol", "dave"}},
        {"UserID", true, {"dave", "carol"}},
        {"LoginName", true, {"dave", "carol"}},
        {"DateCreated", false, {}},  // shared by two tables: still a valid query
        {"Password", true, {}},      // never a sort column
        {"Subject; DROP TABLE KDXTUsers", false, {}},
        {"KDXTUsers.Password", false, {}},
    };
    RequestFor admin(db, "Admin");
    for (const Case& c : cases) {
        auto rs = cEmailsBL::GetFolderNotifications(admin.conn(), folder, c.sort, c.descending);
        ASSERT_NE(rs, nullptr) << c.sort;
        std::vector<std::string> logins;
        for (; !rs->EOF(); rs->MoveNext()) logins.push_back(rs->Value("LoginName").AsString());
        // Where no order is promised the logins are sorted first, so that only the set of listed
        // members is compared.
        if (c.logins.empty()) {
            std::sort(logins.begin(), logins.end());
            EXPECT_EQ(logins, (std::vector<std::string>{"carol", "dave"})) << c.sort;
        } else {
            EXPECT_EQ(logins, c.logins) << c.sort;
        }
    }
    // This query works only while the table exists, so it also shows that the sort text with DROP
    // TABLE was never run.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers WHERE LoginName='Admin'"), 1);
}

TEST_F(Subscribing, TheListPageFillsTheFolderIdInEveryPart) {
    Subscribe("carol", "c@example.org", root);
    // The page layout is kept in folder rows with this parent: header, one body per subscription,
    // and footer. The header writes the marker in another letter case, which must be filled in
    // just the same.
    db.Exec(
        "UPDATE KDXTFolders SET Header='H[FolderID]|', BodyFolder='R[folderid]:[linenumber]:"
        "[userloginname]:[messagesubject]:[userpassword]|', Footer='F[folderid]' WHERE "
        "ParentID=-6500");
    PageResult page = Page("Admin", kAdminPage, "Action=6500&fid=" + std::to_string(folder));
    const std::string f = std::to_string(folder);
    // For a folder with ID 7 the page holds "H7|R7:1:carol:Watched:|F7". Nothing stands between
    // the last colon and the bar, because the password marker is replaced by an empty text.
    EXPECT_NE(page.body.find("H" + f + "|R" + f + ":1:carol:Watched:|F" + f), std::string::npos)
        << page.body;
}

// The heading names the folder, and the choice of another folder lists the tree by name in
// tree order, the listed folder selected; names are HTML-escaped.
TEST_F(Subscribing, TheListPageNamesItsFolderAndOffersTheFoldersByName) {
    const std::string f = std::to_string(folder);
    // The title holds an ampersand and angle brackets, so a heading that did not escape it would
    // fail the comparison below.
    db.Exec("UPDATE KDXTFolders SET Title='Q&A <1>' WHERE ID=" + f);
    db.Exec(
        "UPDATE KDXTFolders SET Header='[foldername]|[html_comboboxfolders]|', "
        "BodyFolder='', Footer='' WHERE ParentID=-6500");
    PageResult page = Page("Admin", kAdminPage, "Action=6500&fid=" + f);
    EXPECT_NE(page.body.find("Q&amp;A &lt;1&gt;|<select name=\"fid\">"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<option value=\"" + f + "\" selected>"), std::string::npos);
    const std::string parent =
        db.Value("SELECT ParentID FROM KDXTFolders WHERE ID=" + f).AsString();
    const size_t parentAt = page.body.find("<option value=\"" + parent + "\"");
    ASSERT_NE(parentAt, std::string::npos);
    // Tree order puts a folder after its parent, so the parent's option must stand earlier in the
    // page.
    EXPECT_LT(parentAt, page.body.find("<option value=\"" + f + "\""));
    EXPECT_EQ(page.body.find("value=\"-"), std::string::npos);  // no layout rows

    // Without a folder the page is about the root folder.
    const std::string top = db.Value("SELECT ID FROM KDXTFolders WHERE ParentID=0").AsString();
    page = Page("Admin", kAdminPage, "Action=6500");
    EXPECT_NE(page.body.find("<option value=\"" + top + "\" selected>"), std::string::npos)
        << page.body;
}

// The list shows the address a subscription stores, the one its mails go to, not the
// member's registered one.
TEST_F(Subscribing, TheListShowsTheAddressEachSubscriptionStores) {
    Subscribe("carol", "typed@example.org", root);
    db.Exec(
        "UPDATE KDXTFolders SET BodyFolder='R[userloginname]:[useremail]|' WHERE "
        "ParentID=-6500");
    PageResult page = Page("Admin", kAdminPage, "Action=6500&fid=" + std::to_string(folder));
    EXPECT_NE(page.body.find("Rcarol:typed@example.org|"), std::string::npos) << page.body;
}

TEST_F(Subscribing, TheDeleteFormDeletesOnlyPairsThatNameASubscription) {
    Subscribe("carol", "c@example.org", root);
    Subscribe("carol", "c@example.org", closedRoot);
    const std::string r = std::to_string(root), c = std::to_string(closedRoot);
    // Each form value is a login and a message ID, each closed by the marker. The first three must
    // be ignored: reading "5.5" as 5, or pasting "5 OR 1=1" into the SQL, would delete the row of
    // the closed thread. The fourth is well formed and deletes its pair, so a bad value does not
    // stop the ones after it.
    PageResult page =
        Page("Admin", kAdminPage, "Action=6510&iAction=6500&fid=" + std::to_string(folder),
             {{"n1", "carol@KDXIS@" + c + ".5@KDXIS@"},
              {"n2", "carol@KDXIS@" + c + " OR 1=1@KDXIS@"},
              {"n3", "carol@KDXIS@@KDXIS@"},
              {"n4", "carol@KDXIS@" + r + "@KDXIS@"}});
    EXPECT_EQ(Subscriptions(root), 0);
    EXPECT_EQ(Subscriptions(closedRoot), 1);
    EXPECT_EQ(page.body.find("-2147216504"), std::string::npos) << page.body;
}

TEST_F(Subscribing, AMemberWhoIsNoAdministratorCannotDelete) {
    Subscribe("carol", "c@example.org", root);
    // The pair is well formed and names carol's own subscription, so only the missing
    // administrator right can be the reason for the refusal.
    PageResult page =
        Page("carol", kForumPage, "Action=6510&iAction=6520&fid=" + std::to_string(folder),
             {{"n1", "carol@KDXIS@" + std::to_string(root) + "@KDXIS@"}});
    EXPECT_EQ(Subscriptions(root), 1);
    EXPECT_NE(page.body.find("An error occured"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("you don't have sufficient rights"), std::string::npos);
}

TEST_F(Subscribing, TheFormOffersTheMembersAddressAndSubscribingIsSilent) {
    PageResult form =
        Page("carol", kForumPage,
             "Action=6520&fid=" + std::to_string(folder) + "&mid=" + std::to_string(root));
    EXPECT_NE(form.body.find("value=\"carol@example.org\""), std::string::npos) << form.body;
    EXPECT_NE(form.body.find("Follow the replies to &ldquo;Watched&rdquo;"), std::string::npos);

    // Only a message the message page would show, in "fid": not a held one, not one of
    // another folder.
    const int32_t held = Post(folder, "Held");
    // A posting by this helper is approved at once, so the row is changed directly to make a
    // message that still waits for moderation.
    db.Exec("UPDATE KDXTMessages SET Approved=0 WHERE ID=" + std::to_string(held));
    struct Case {
        int32_t folder, message;
        int64_t stored;
        bool visible;  // the form of the initial action shows the message
    };
    // In the second case carol can see the message but lacks the right to subscribe, so its form
    // still follows. In the last two the message is held or belongs to another folder than "fid"
    // names, so nothing is stored and the form is not checked.
    const Case cases[] = {{folder, root, 1, true},
                          {closed, closedRoot, 0, true},
                          {folder, held, 0, false},
                          {folder, closedRoot, 0, false}};
    for (const Case& c : cases) {
        PageResult page = Page("carol", kForumPage,
                               "Action=6530&iAction=6520&fid=" + std::to_string(c.folder) +
                                   "&mid=" + std::to_string(c.message),
                               {{"UserEMail", "typed@example.org"}});
        EXPECT_EQ(Subscriptions(c.message), c.stored);
        // Refused or not, the initial action's page follows.
        if (!c.visible) continue;
        EXPECT_NE(page.body.find("Follow the replies to"), std::string::npos) << page.body;
        // A subscription refused for want of rights shows no error here; the missing row is the
        // only sign of it. A bad address, by contrast, does get an error page.
        EXPECT_EQ(page.body.find("An error occured"), std::string::npos);
    }
    // The typed address is stored, not the registered one that the form offered.
    EXPECT_EQ(Text("SELECT UserEmail FROM KDXTEmailNotifications"), "typed@example.org");
}

// A subscription holds one plain address: a list, or anything a mailer could read as more
// than one recipient or as a header, is refused with a page that says so, and nothing is
// stored.
TEST_F(Subscribing, OnlyOnePlainAddressIsStored) {
    struct Case {
        const char* typed;
        const char* stored;  // nullptr: refused
    };
    // The third address has a quote, which is valid and must survive the SQL. The refused ones
    // fail through a separator, a blank, a line break, angle brackets, a second "@", or an empty
    // part, as between the two dots of "example..org".
    const Case cases[] = {
        {"carol@example.org", "carol@example.org"},
        {"  carol@example.org ", "carol@example.org"},
        {"o'brien+tag@sub.example.org", "o'brien+tag@sub.example.org"},
        {"a@x;b@y", nullptr},
        {"a@x,b@y", nullptr},
        {"a@x b@y", nullptr},
        {"a@x\r\nBcc: b@y", nullptr},
        {"a@x\nb@y", nullptr},
        {"Carol <carol@example.org>", nullptr},
        {"a@b@c", nullptr},
        {"nobody", nullptr},
        {"@example.org", nullptr},
        {"carol@", nullptr},
        {"carol@example..org", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // The table is emptied for each case, so the single value and the count read below can
        // only come from this case's address.
        db.Exec("DELETE FROM KDXTEmailNotifications");
        PageResult page = Page("carol", kForumPage,
                               "Action=6530&iAction=6520&fid=" + std::to_string(folder) +
                                   "&mid=" + std::to_string(root),
                               {{"UserEMail", c.typed}});
        if (c.stored) {
            EXPECT_EQ(Text("SELECT UserEmail FROM KDXTEmailNotifications"), c.stored) << c.typed;
            EXPECT_EQ(page.body.find("An error occured"), std::string::npos) << c.typed;
        } else {
            EXPECT_EQ(Subscriptions(root), 0) << c.typed;
            EXPECT_NE(page.body.find("An error occured"), std::string::npos) << c.typed;
            EXPECT_NE(page.body.find(cEmailsBL::kNotAMailAddress), std::string::npos)
                << c.typed << page.body;
        }
        // The business operation refuses the same texts, whoever calls it.
        RequestFor r(db, "Admin");
        // The administrator may subscribe to any message, so a failure here can only come from the
        // address. For a valid one this adds a second row, which the next round deletes.
        EXPECT_EQ(FailureOf([&] {
                      cEmailsBL::AddEmailNotification(r.conn(), "Admin", c.typed, root);
                  }).empty(),
                  c.stored != nullptr)
            << c.typed;
    }
}

TEST_F(Subscribing, TheReminderIsMailedWithANewPasswordThatSignsIn) {
    unsetenv("KELDRIX_BIN_DIR");  // the real mailer
    // The registered address is changed after the member was made, so the mail must go to what the
    // row holds at the time of the request.
    db.Exec("UPDATE KDXTUsers SET EMail='carol.real@example.org' WHERE LoginName='carol'");
    PageRequest r;
    r.query = "Action=4140";
    // Only the login name is sent, with no one signed in: the reminder is for members who cannot
    // sign in.
    r.form = {{"UserLoginName", "carol"}};
    RunPage(db.ConnectionString(), r);
    auto mails = sink.WaitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"carol.real@example.org"});
    const size_t at = mails[0].body.find("Password: ");
    ASSERT_NE(at, std::string::npos) << mails[0].body;
    const size_t end = mails[0].body.find('\n', at);
    // "Password: " is 10 characters long, so the password starts at at + 10 and has end - at - 10
    // characters. With the label at 40 and the line end at 66 that is 16 characters from position
    // 50.
    const std::string password = mails[0].body.substr(at + 10, end - at - 10);
    RequestFor check(db, "Admin");
    EXPECT_TRUE(keldrix::cSecurityBL::IsValidLogin(check.conn(), "carol", password)) << password;
}

}  // namespace
}  // namespace kdx::test
