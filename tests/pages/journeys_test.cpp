// Where the forms of a forum end: a change is answered with 303 See Other, the next page says
// in one line what happened (once), and only those with administration rights are offered the
// administration.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HostForum.h"

namespace kdx::test {
namespace {

// The tests find this opening tag byte for byte and read the notice as the text right after it, so
// a change to the tag's class or role must be made here too.
constexpr const char* kNotice = "<p class=\"kdxdone\" role=\"status\">";

class Journeys : public HostPagesTest {
  protected:
    // Stores an approved, non-system user with an empty password and puts it into 'KELDRIX Users'.
    // The login is spliced into the SQL as it stands and must not contain a quote.
    void AddMember(const std::string& login) {
        db.Exec(
            "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, "
            "DateCreated, PreferedView, Approved, System, LoginProof) VALUES ('" +
            login + "', 'F', 'L', '" + login +
            "@example.org', '', '2024-01-01 00:00:00', 1, 1, 0, '')");
        db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', '" +
                login + "')");
    }
    // Counts by exact subject over all folders, so a test needs a subject that nothing else it
    // posts uses.
    int64_t Messages(const std::string& subject) {
        return db.Value("SELECT COUNT(*) FROM KDXTMessages WHERE Subject='" + subject + "'")
            .AsLong();
    }
    // Returns the whole header line, attributes included, so that callers can check HttpOnly and
    // the like. The "=" in the prefix keeps a longer cookie name from matching. The first match
    // wins, and without one the result is empty.
    static std::string Cookie(const HttpResult& r, const std::string& name) {
        for (const std::string& h : r.Headers("Set-Cookie"))
            if (h.rfind(name + "=", 0) == 0) return h;
        return "";
    }
};

TEST_F(Journeys, AChangeIsAnsweredWithSeeOtherAndAReloadRepeatsNothing) {
    const int32_t folder = NewFolder("talk");
    const std::string fid = std::to_string(folder);
    RequestOptions visitor;
    // Without following, the 303 itself comes back, and its status and Location can be checked.
    visitor.follow = false;
    const std::vector<std::pair<std::string, std::string>> post = {
        {"MessageSubject", "once"},
        {"MessageBody", "text"},
        {"MessageSenderName", "Ann"},
        {"MessageSenderEmail", "ann@example.org"}};

    HttpResult posted =
        host.PostForm("/f1/keldrix.asp?Action=3020&fid=" + fid + "&iAction=2506", post, visitor);
    ASSERT_EQ(posted.status, 303) << posted.body;
    const std::string next = posted.Header("Location");
    // The iAction of the posted address becomes the Action of the next page. Just the start is
    // compared, so further parameters may follow the folder id.
    EXPECT_EQ(next.rfind("/f1/keldrix.asp?Action=2506&fid=" + fid, 0), 0u) << next;
    for (int reload = 0; reload < 2; ++reload) {
        HttpResult page = host.Get(next);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find(">once</a>"), std::string::npos) << page.body;
    }
    // Both loads of the next page are done by now. A second row would mean that loading the
    // address posts again.
    EXPECT_EQ(Messages("once"), 1);

    // A reply lands on the folder page the same way.
    const std::string mid =
        std::to_string(db.Value("SELECT ID FROM KDXTMessages WHERE Subject='once'").AsLong());
    // The reply reuses the posted fields; the subject is replaced by position, so MessageSubject
    // must stay first in the list.
    std::vector<std::pair<std::string, std::string>> reply = post;
    reply[0].second = "Re: once";
    HttpResult replied = host.PostForm(
        "/f1/keldrix.asp?Action=3270&fid=" + fid + "&mid=" + mid + "&iAction=2506", reply, visitor);
    EXPECT_EQ(replied.status, 303);
    // The pages themselves are not looked at here. The two loads are made for their effect on the
    // count below.
    host.Get(replied.Header("Location"));
    host.Get(replied.Header("Location"));
    EXPECT_EQ(Messages("Re: once"), 1);

    // A failure shows the error page at once; a form that changed nothing is answered directly.
    HttpResult failed =
        host.PostForm("/f1/keldrix.asp?Action=6530&fid=" + fid + "&mid=" + mid + "&iAction=3250",
                      {{"UserEMail", "not an address"}}, visitor);
    // Status 200 with no Location means the error box is in the answer to the POST itself, with no
    // second request in between.
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(failed.Header("Location"), "");
    EXPECT_NE(failed.body.find("kdxerrorbox"), std::string::npos) << failed.body;
    HttpResult search =
        host.PostForm("/f1/keldrix.asp?Action=2950", {{"ValueToSearch", "once"}}, visitor);
    EXPECT_EQ(search.status, 200);
}

TEST_F(Journeys, EachActionSaysWhatHappenedOnceOnTheNextPage) {
    const int32_t folder = NewFolder("news");
    const std::string fid = std::to_string(folder);
    // Two cases below depend on this thread: its message is the one subscribed to, and it is the
    // one thread there is to archive.
    Post(folder, "thread", 3);
    const std::string mid =
        std::to_string(db.Value("SELECT ID FROM KDXTMessages WHERE Subject='thread'").AsLong());
    host.CreateForum("gone");

    // These options serve the forum's own administration pages; the case that deletes a forum goes
    // to a page under /kdx and uses AsAdmin() instead.
    RequestOptions admin = RunningHost::ForumAdmin(db.ConnectionString());
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::pair<std::string, std::string>> form;
        RequestOptions options;
        std::string notice;
    } cases[] = {
        {"subscribed",
         "/f1/keldrix.asp?Action=6530&fid=" + fid + "&mid=" + mid + "&iAction=3250",
         {{"UserEMail", "ann@example.org"}},
         {},
         "Subscribed: replies to this message will be mailed to ann@example.org."},
        {"right granted",
         "/f1/kdxadmin.asp?Action=5020&iAction=5000&fid=" + fid,
         {{"GroupsList", "KELDRIX Users"}, {"AccessPermissionsList", "1024"}},
         admin,
         "Right granted: "},
        {"nothing to revoke",
         "/f1/kdxadmin.asp?Action=5030&iAction=5000&fid=" + fid,
         {},
         admin,
         "No right was selected: nothing was revoked."},
        {"nothing to approve",
         "/f1/kdxadmin.asp?Action=2570&iAction=2560",
         {},
         admin,
         "Nothing was selected: nothing was approved."},
        {"tag saved",
         "/f1/kdxadmin.asp?Action=2030&tid=%5Bemail_senderemail%5D",
         {{"TagBody", "forum@example.org"}},
         admin,
         "Saved the tag [email_senderemail]."},
        {"archived",
         "/f1/kdxadmin.asp?Action=7010&iAction=7000",
         {},
         admin,
         "Archived 1 thread."},  // the thread of 2024, past its folder's age
        {"archived again",
         "/f1/kdxadmin.asp?Action=7010&iAction=7000",
         {},
         admin,
         "No thread was old enough to archive."},
        {"forum deleted",
         "/kdx/kdnewfrm.asp?Action=1040&iAction=1000",
         {{"forum1", "gone"}},
         RequestOptions::AsAdmin(),
         "Deleted the forum gone."},
    };
    // The cases share one database and must run in this order: the first archiving takes the only
    // old thread, which is why the same request then finds none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResult page = host.PostForm(c.path, c.form, c.options);
        // The client follows the redirect here, so status and body belong to the next page. A
        // non-empty seeOther is the proof that a redirect took place.
        ASSERT_NE(page.seeOther, "") << page.body;
        EXPECT_EQ(page.status, 200);
        const size_t at = page.body.find(kNotice);
        ASSERT_NE(at, std::string::npos) << page.body;
        const std::string line = page.body.substr(at + std::string(kNotice).size());
        // Position 0 means the notice starts with the expected text, so "Right granted: " can
        // leave its ending open. Square brackets arrive as character references:
        // [email_senderemail] is looked for as &#91;email_senderemail&#93;.
        EXPECT_EQ(line.find(vb::Replace(vb::Replace(c.notice, "[", "&#91;"), "]", "&#93;")), 0u)
            << line.substr(0, 200);
        // The line travels in a session cookie of the forum, which the next page clears.
        const std::string passed = Cookie(page, "KDXNOTICE");
        // The result gathers the cookies of both answers. The first KDXNOTICE is the one that
        // carries the line; the one that clears it comes later.
        EXPECT_NE(passed.find("HttpOnly"), std::string::npos) << passed;
        EXPECT_NE(passed.find("SameSite=Strict"), std::string::npos) << passed;
        // A cookie without an expiry date lasts for the browser session.
        EXPECT_EQ(passed.find("expires"), std::string::npos) << passed;
        const auto cleared = page.Headers("Set-Cookie");
        // Clearing means an empty value together with a date in 1970, which makes a browser drop
        // the cookie. Any of the headers may be the one.
        EXPECT_TRUE(std::any_of(cleared.begin(), cleared.end(), [](const std::string& h) {
            return h.rfind("KDXNOTICE=;", 0) == 0 && h.find("1970") != std::string::npos;
        }));
        // A reload of the page shows it no more.
        EXPECT_EQ(host.Get(page.seeOther, c.options).body.find(kNotice), std::string::npos);
    }
    // The notice is only words; this checks that the tag's new body really reached the table.
    EXPECT_EQ(db.Value("SELECT Body FROM KDXTConfigs WHERE Name='[email_senderemail]'").AsString(),
              "forum@example.org");
}

// The address of the next page is the request's own path, whatever bytes it holds, made safe
// for a header.
TEST_F(Journeys, TheNextPageKeepsTheRequestsPathSafely) {
    // The request goes straight to RunPage, so its path can hold a raw CR LF, which an HTTP
    // request line could not carry.
    PageRequest r;
    r.page = "/my forum\r\nSet-Cookie: x=1%/kdxadmin.asp";
    r.query = "Action=3520&iAction=3500";
    r.form = {{"GroupName", "Editors"}, {"GroupDescription", "d"}};
    r.loginAs = "Admin";
    r.adminWindowOpen = true;
    PageResult page = RunPage(db.ConnectionString(), r);
    // The space becomes %20, CR LF becomes %0D%0A and the percent sign %25, while "/", ":" and "="
    // stay. With a raw CR LF the rest of the path would start a header of its own.
    EXPECT_EQ(page.seeOther,
              "/my%20forum%0D%0ASet-Cookie:%20x=1%25/kdxadmin.asp?Action=3500&iAction=3500");
    EXPECT_NE(page.body.find("Editors"), std::string::npos) << page.body;
}

// A moderated post leads its poster to the attach form of the waiting message: the message
// travels in a cookie bound to the poster, which neither another member nor a made-up value
// can use.
TEST_F(Journeys, TheWaitingMessageReachesItsPosterOnly) {
    const int32_t folder = NewFolder("moderated");
    const std::string fid = std::to_string(folder);
    AddMember("slow");
    AddMember("other");
    db.Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('Slow', '', 0)");
    // Both members get the same group and so the same rights, which leaves the cookie's binding to
    // its poster as the reason why the last case is refused.
    for (const char* login : {"slow", "other"})
        db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('Slow', '" +
                std::string(login) + "')");
    for (int code : {16, 64})  // posts moderated, may attach
        db.Exec(
            "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
            "Permission) VALUES (" +
            fid + ", 'Slow', 0, '', " + std::to_string(code) + ")");
    RequestOptions slow = As("slow");
    slow.follow = false;
    HttpResult posted = host.PostForm("/f1/keldrix.asp?Action=3020&fid=" + fid + "&iAction=2506",
                                      {{"MessageSubject", "waiting"},
                                       {"MessageBody", "b"},
                                       {"MessageSenderName", "n"},
                                       {"MessageSenderEmail", "n@example.org"},
                                       {"MessageAttachFile", "1"}},
                                      slow);
    ASSERT_EQ(posted.status, 303) << posted.body;
    const std::string form = posted.Header("Location");
    const std::string mid =
        std::to_string(db.Value("SELECT ID FROM KDXTMessages WHERE Subject='waiting'").AsLong());
    // The ticked attachment box changes the destination: the answer leads to Action 3110 and not
    // to the 2506 named by iAction.
    EXPECT_NE(form.find("Action=3110"), std::string::npos) << form;
    const std::string passed = Cookie(posted, "KDXPOSTED");
    ASSERT_NE(passed, "");
    // "KDXPOSTED=" is 10 characters long, and the value ends before the first semicolon. In
    // "KDXPOSTED=abc; HttpOnly" the semicolon is at 13, so 3 characters are taken: "abc".
    const std::string value = passed.substr(10, passed.find(';') - 10);

    // The made-up value names the right message id and differs in what follows the dot, so knowing
    // the id must not be enough.
    struct Case {
        const char* what;
        std::string login;
        std::string posted;
        bool shown;
    } cases[] = {
        {"the poster", "slow", value, true},
        {"the poster without the cookie", "slow", "", false},
        {"the poster with a made-up value", "slow", "v=" + mid + ".0123", false},
        {"another member with the poster's cookie", "other", value, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestOptions o = As(c.login);
        if (!c.posted.empty()) o.cookies.emplace_back("KDXPOSTED", c.posted);
        HttpResult page = host.Get(form, o);
        // A refusal has to pass both checks: the error box is there, and the subject "waiting"
        // appears nowhere in the page.
        EXPECT_EQ(page.body.find("kdxerrorbox") == std::string::npos, c.shown) << page.body;
        EXPECT_EQ(page.body.find("waiting") != std::string::npos, c.shown) << page.body;
    }
}

TEST_F(Journeys, OnlyThoseWithAdministrationRightsAreOfferedTheAdministration) {
    NewFolder("open");
    AddMember("mia");
    struct Case {
        const char* who;
        RequestOptions options;
        bool offered;
        // Expected for the signed-in member alone: a visitor has no login to be told about, and
        // the administrator does have the rights.
        bool toldNoRights;
    } cases[] = {
        {"a visitor", {}, false, false},
        {"a member", As("mia"), false, true},
        {"the administrator", As("Admin"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        HttpResult forum = host.Get("/f1/keldrix.asp?Action=2502&FVT=2", c.options);
        ASSERT_EQ(forum.status, 200);
        // Finding the folder link first shows that the forum page was really built, so a missing
        // administration link below is not just the result of an empty page.
        EXPECT_EQ(forum.body.find(">open</a>") != std::string::npos, true) << forum.body;
        EXPECT_EQ(forum.body.find("href=\"kdxadmin.asp\">Administration</a>") != std::string::npos,
                  c.offered);
        EXPECT_EQ(forum.body.find(">Manage</a>") != std::string::npos, c.offered);
        // The marker must be gone from the page whether or not the administration is offered.
        EXPECT_EQ(forum.body.find("[ifadmin]"), std::string::npos);

        // The administration's sign-in tells a signed-in member why it asks.
        HttpResult admin = host.Get("/f1/kdxadmin.asp?Action=4000", c.options);
        // The sign-in form is expected in all three cases, the administrator's included: being
        // signed in to the forum does not by itself open the administration.
        EXPECT_NE(admin.body.find("name=\"UserLoginName\""), std::string::npos) << admin.body;
        EXPECT_EQ(admin.body.find("has no administration rights") != std::string::npos,
                  c.toldNoRights)
            << admin.body;
    }
}

}  // namespace
}  // namespace kdx::test
