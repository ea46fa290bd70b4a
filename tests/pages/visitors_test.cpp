// What a visitor may see and do, end to end: a forum published by the real host on a loopback
// port, asked for its pages by Anonymous, a member, a moderator and the administrator, on the
// forum page and on the administration page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/asp/asp.h"
#include "platform/companions/webdir.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kSignInField = "name=\"UserLoginName\"";

// A link found in a page, ready to be requested: character references undone, and the square
// brackets of tokens left in it percent-encoded. A "+" (a blank) is sent as "%20", which the
// test client passes unchanged.
std::string Followed(std::string href) {
    href = vb::Replace(href, "&amp;", "&");
    href = vb::Replace(href, "+", "%20");
    href = vb::Replace(href, "[", "%5B");
    return vb::Replace(href, "]", "%5D");
}

// A forum "f1" in the host over a fresh copy of demo.mdb, with:
//  - in the root folder (1) the approved thread "Open topic", subscribed to by carol, and the
//    unapproved "Hidden draft";
//  - the unapproved sub-folder "Pending folder", open to members like the root;
//  - the sub-folder "Private folder" with no rights for members, holding "Private topic";
//  - the member bob, the moderator mo (code 128 on the root) and the administrator, whose
//    administration window is open;
//  - the mail server setting "smtp.secret.example".
class VisitorsTest : public ::testing::Test {
  protected:
    enum Role { kAnonymous, kMember, kModerator, kAdmin };

    RunningHost host;
    ForumDb db;

    void SetUp() override {
        const stdfs::path webdir = db.Dir() / "webdir";
        stdfs::create_directories(webdir);
        std::stringstream ref;
        ref << std::ifstream(ShareDir() / "refasp.ref", std::ios::binary).rdbuf();
        const std::string page = vb::Replace(ref.str(), "[ConnectionString]",
                                             vb::Replace(db.ConnectionString(), "\"", "\"\""));
        for (const char* name : {"keldrix.asp", "kdxadmin.asp"})
            std::ofstream(webdir / name, std::ios::binary) << page;
        ASSERT_TRUE(com::WebAliases().Create("f1", webdir.string(), "keldrix.asp").ok());

        for (const char* login : {"bob", "carol", "mo"}) AddMember(login);
        db.Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('Mods', '', 0)");
        db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('Mods', 'mo')");
        db.Exec(
            "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
            "Permission) VALUES (1, 'Mods', 0, '', 128)");
        SetVisitStamps(db.ConnectionString(), "Admin", std::nullopt, vb::Now());
        SetVisitStamps(db.ConnectionString(), "mo", std::nullopt, vb::Now());
        for (Role r : {kMember, kModerator, kAdmin})
            cookies_[r] = IdentityCookie(db.ConnectionString(), Login(r));

        open_ = Post(1, "Open topic");
        hidden_ = Post(1, "Hidden draft");
        db.Exec("UPDATE KDXTMessages SET Approved=0 WHERE ID=" + std::to_string(hidden_));
        pending_ = NewFolder("Pending folder");
        db.Exec("UPDATE KDXTFolders SET Approved=0 WHERE ID=" + std::to_string(pending_));
        private_ = NewFolder("Private folder");
        privateTopic_ = Post(private_, "Private topic", kAdmin);
        db.Exec("DELETE FROM KDXTFolderAccess WHERE GroupName='KELDRIX Users' AND FolderID=" +
                std::to_string(private_));
        db.Exec(
            "INSERT INTO KDXTEmailNotifications (UserID, MessageID, UserEmail) VALUES ('carol', " +
            std::to_string(open_) + ", 'carol@example.org')");
        db.Exec(
            "UPDATE KDXTConfigs SET Body='smtp.secret.example' WHERE Name='[email_servername]'");
    }

    static const char* Login(Role r) {
        switch (r) {
            case kMember:
                return "bob";
            case kModerator:
                return "mo";
            case kAdmin:
                return "Admin";
            default:
                return "Anonymous";
        }
    }
    RequestOptions As(Role r) const {
        RequestOptions o;
        if (r != kAnonymous) o.cookies = {{"KELDRIX", cookies_[r]}};
        return o;
    }
    void AddMember(const std::string& login) {
        db.Exec(
            "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, DateCreated, "
            "PreferedView, Approved, System) VALUES ('" +
            login + "', 'F', 'L', '" + login +
            "@example.org', '', '2024-01-01 00:00:00', 1, 1, 0)");
        db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', '" +
                login + "')");
    }
    int32_t Last(const char* table) const {
        return db.Value(std::string("SELECT MAX(ID) FROM ") + table).AsLong();
    }
    int32_t NewFolder(const std::string& title) {
        host.PostForm("/f1/keldrix.asp?Action=2520&fid=1&iAction=2506",
                      {{"FolderName", title}, {"FolderDescription", "About " + title}}, As(kAdmin));
        return Last("KDXTFolders");
    }
    int32_t Post(int32_t folder, const std::string& subject, Role r = kAnonymous) {
        host.PostForm("/f1/keldrix.asp?Action=3020&fid=" + std::to_string(folder) + "&iAction=2506",
                      {{"MessageSubject", subject}, {"MessageBody", "Text of " + subject}}, As(r));
        return Last("KDXTMessages");
    }
    int64_t Count(const std::string& sql) const { return db.Value(sql).AsLong(); }

    std::string cookies_[4];
    int32_t open_ = 0, hidden_ = 0, pending_ = 0, private_ = 0, privateTopic_ = 0;
};

// Unapproved messages and folders, subscribers' addresses, tags and settings reach only those
// who meet the administration rule; what the message page would not show, the subscription
// form does not show either.
TEST_F(VisitorsTest, AdminOnlyPagesOverRolesAndPages) {
    const std::string mid = "&mid=";
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::pair<std::string, std::string>> form;  // posted when not empty
        const char* shown;
        bool anonymous, member, admin;  // who gets it
    } cases[] = {
        {"the public view off the forum page: approved messages",
         "kdxadmin.asp?Action=1200&fid=1",
         {},
         ">Open topic<",
         true,
         true,
         true},
        {"the public view off the forum page: an unapproved message",
         "kdxadmin.asp?Action=1200&fid=1",
         {},
         "Hidden draft",
         false,
         false,
         true},
        {"the public view off the forum page: an unapproved folder",
         "kdxadmin.asp?Action=1200&fid=1",
         {},
         "Pending folder",
         false,
         false,
         true},
        {"the view on the forum page keeps to approved messages",
         "keldrix.asp?Action=1200&fid=1",
         {},
         "Hidden draft",
         false,
         false,
         false},
        {"the subscription list on the forum page",
         "keldrix.asp?Action=6500&fid=1",
         {},
         "carol@example.org",
         false,
         false,
         true},
        {"the subscription list on the administration page",
         "kdxadmin.asp?Action=6500&fid=1",
         {},
         "carol@example.org",
         false,
         false,
         true},
        {"the tag list", "keldrix.asp?Action=2010", {}, ">Tags</h1>", false, false, true},
        {"the tag editor",
         "keldrix.asp?Action=2020&tid=%5Bemail_servername%5D",
         {},
         "smtp.secret.example",
         false,
         false,
         true},
        {"the preview of a stored tag",
         "keldrix.asp?Action=2050&tid=%5Bemail_servername%5D",
         {},
         "smtp.secret.example",
         false,
         false,
         true},
        {"the preview of a posted tag",
         "keldrix.asp?Action=2040",
         {{"TagBody", "<p>posted preview</p>"}},
         "<p>posted preview</p>",
         false,
         false,
         true},
        {"the template sets",
         "keldrix.asp?Action=2060",
         {},
         "<h1>Template sets</h1>",
         false,
         false,
         true},
        {"the subscription form of an approved message",
         "keldrix.asp?Action=6520&fid=1" + mid + std::to_string(open_),
         {},
         "Open topic",
         true,
         true,
         true},
        {"the subscription form of an unapproved message on the forum page",
         "keldrix.asp?Action=6520&fid=1" + mid + std::to_string(hidden_),
         {},
         "Hidden draft",
         false,
         false,
         false},
        {"the subscription form of an unapproved message on the administration page",
         "kdxadmin.asp?Action=6520&fid=1" + mid + std::to_string(hidden_),
         {},
         "Hidden draft",
         false,
         false,
         true},
        {"the subscription form of a message outside \"fid\"",
         "keldrix.asp?Action=6520&fid=1" + mid + std::to_string(privateTopic_),
         {},
         "Private topic",
         false,
         false,
         false},
        {"the subscription form of a message in a folder closed to members",
         "keldrix.asp?Action=6520&fid=" + std::to_string(private_) + mid +
             std::to_string(privateTopic_),
         {},
         "Private topic",
         false,
         false,
         true},
    };
    for (const Case& c : cases) {
        for (Role r : {kAnonymous, kMember, kAdmin}) {
            SCOPED_TRACE(std::string(c.what) + ", as " + Login(r));
            const std::string path = "/f1/" + c.path;
            HttpResult page =
                c.form.empty() ? host.Get(path, As(r)) : host.PostForm(path, c.form, As(r));
            ASSERT_EQ(page.status, 200);
            const bool expected = r == kAnonymous ? c.anonymous : r == kMember ? c.member : c.admin;
            EXPECT_EQ(page.body.find(c.shown) != std::string::npos, expected) << page.body;
        }
    }
}

// On the forum page an unapproved folder opens, and takes posts, only for those who may
// approve it; the others meet the sign-in page, and nothing is stored for them.
TEST_F(VisitorsTest, UnapprovedFolderOpensOnlyForItsModerators) {
    const std::string folder = std::to_string(pending_);
    struct Case {
        Role role;
        bool opens;
    } cases[] = {{kAnonymous, false}, {kMember, false}, {kModerator, true}, {kAdmin, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Login(c.role));
        for (const char* action : {"2506", "1200"}) {
            HttpResult page = host.Get(
                "/f1/keldrix.asp?Action=" + std::string(action) + "&fid=" + folder, As(c.role));
            EXPECT_EQ(page.body.find("Pending folder") != std::string::npos, c.opens)
                << action << ": " << page.body;
        }
        // Whatever the page, a message for the folder lands in it only when it opens.
        const int64_t before = Count("SELECT COUNT(*) FROM KDXTMessages WHERE FolderID=" + folder);
        host.PostForm("/f1/keldrix.asp?Action=3020&fid=" + folder + "&iAction=2506",
                      {{"MessageSubject", "Into the pending folder"}, {"MessageBody", "text"}},
                      As(c.role));
        EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages WHERE FolderID=" + folder),
                  before + (c.opens ? 1 : 0));
    }
    // Approved, it opens for members as before.
    db.Exec("UPDATE KDXTFolders SET Approved=1 WHERE ID=" + folder);
    EXPECT_NE(host.Get("/f1/keldrix.asp?Action=2506&fid=" + folder).body.find("Pending folder"),
              std::string::npos);
}

// A search on the forum page finds nothing in an unapproved folder, for anyone; on the
// administration page the administrator still finds it.
TEST_F(VisitorsTest, SearchOnTheForumPageSkipsUnapprovedFolders) {
    Post(pending_, "Pendingneedle topic", kAdmin);
    Post(1, "Openneedle topic");
    for (Role r : {kAnonymous, kMember, kModerator, kAdmin}) {
        SCOPED_TRACE(Login(r));
        HttpResult page = host.Get("/f1/keldrix.asp?Action=2950&ValueToSearch=needle", As(r));
        EXPECT_NE(page.body.find("Openneedle topic"), std::string::npos) << page.body;
        EXPECT_EQ(page.body.find("Pendingneedle topic"), std::string::npos) << page.body;
    }
    EXPECT_NE(host.Get("/f1/kdxadmin.asp?Action=2950&ValueToSearch=needle", As(kAdmin))
                  .body.find("Pendingneedle topic"),
              std::string::npos);
}

// The lists of a group's members, of the users outside it and of the groups a user is not in
// keep their group or user on every page, and their forms act on it from every page.
TEST_F(VisitorsTest, MemberListsKeepTheirSubjectWhenPaged) {
    db.Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('R&D Crew', '', 0)");
    for (int k = 1; k <= 25; ++k) {
        const std::string n = (k < 10 ? "0" : "") + std::to_string(k);
        AddMember("in" + n);
        AddMember("out" + n);
        db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('R&D Crew', 'in" + n +
                "')");
        db.Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('Team " + n +
                "', '', 0)");
    }
    const std::string crew = asp::UrlEncode("R&D Crew");  // as the pages write it
    const std::string sent = "R%26D%20Crew";
    struct Case {
        const char* what;
        std::string first;    // the first page of the list
        const char* heading;  // page 2 still names the subject
        std::string form;     // page 2's form still acts on it
    } cases[] = {
        {"members of a group", "Action=3580&gid=" + sent, "Members of R&amp;D Crew",
         "Action=3610&gid=" + crew},
        {"users outside a group", "Action=3590&iAction=3580&gid=" + sent,
         "Add members to R&amp;D Crew", "Action=3600&gid=" + crew},
        {"groups a user is not in", "Action=4070&iAction=4060&uid=out01", "Add out01 to groups",
         "Action=4080&uid=out01"},
        {"groups of a user", "Action=4060&uid=in01", "Groups of in01", "Action=4090&uid=in01"},
    };
    db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) SELECT ID, 'in01' FROM KDXTGroups");
    const std::regex next("href=\"([^\"]*frm=21[^\"]*)\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResult first = host.Get("/f1/kdxadmin.asp?" + c.first, As(kAdmin));
        std::smatch link;
        ASSERT_TRUE(std::regex_search(first.body, link, next)) << first.body;
        HttpResult second = host.Get(Followed(link[1]), As(kAdmin));
        EXPECT_NE(second.body.find(c.heading), std::string::npos) << second.body;
        EXPECT_NE(second.body.find(c.form + "&"), std::string::npos) << second.body;
        EXPECT_NE(second.body.find("<td class=\"kdxnum\">21</td>"), std::string::npos)
            << second.body;
    }
}

// Adding memberships stores nothing for a group or a user that does not exist: not for the
// raw token of a page that lost its subject, nor for a posted name nobody holds.
TEST_F(VisitorsTest, MembershipsNeedAnExistingGroupAndUser) {
    struct Case {
        const char* what;
        std::string path;
        std::string posted;
    } cases[] = {
        {"a group named by a raw token", "Action=3600&gid=%5Bgroupnameurl%5D&iAction=3580", "bob"},
        {"a group nobody made", "Action=3600&gid=Ghosts&iAction=3580", "bob"},
        {"a login nobody holds", "Action=3600&gid=Mods&iAction=3580", "newcomer"},
        {"a user named by a raw token", "Action=4080&uid=%5Buserloginnameurl%5D&iAction=4060",
         "Mods"},
        {"a group posted that nobody made", "Action=4080&uid=bob&iAction=4060", "Ghosts"},
    };
    const std::string rows = "SELECT COUNT(*) FROM KDXTGroupMembers";
    const int64_t before = Count(rows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResult page =
            host.PostForm("/f1/kdxadmin.asp?" + c.path, {{"x1", c.posted}}, As(kAdmin));
        EXPECT_NE(page.body.find("does not exist"), std::string::npos) << page.body;
        EXPECT_EQ(Count(rows), before);
    }
    // An existing pair is stored as before.
    host.PostForm("/f1/kdxadmin.asp?Action=3600&gid=Mods&iAction=3580", {{"u1", "bob"}},
                  As(kAdmin));
    EXPECT_EQ(Count(rows + " WHERE GroupID='Mods' AND UserID='bob'"), 1);
}

}  // namespace
}  // namespace kdx::test
