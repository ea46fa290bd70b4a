// What visitors send is stored as clean text on either engine: a forum served by the real
// host, posts, replies, edits, registrations and subscriptions carrying NUL, control
// characters and bytes that are not UTF-8, and the rows they leave behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/companions/webdir.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;

// The replacement character U+FFFD as UTF-8 bytes. It marks where malformed bytes stood in a text,
// whereas control characters are dropped and leave no mark.
const std::string kFffd = "\xEF\xBF\xBD";

// A text as a visitor may send it, and what the forum must store of it.
struct Dirty {
    // May begin with a NUL, so its length has to come from the std::string and not from a
    // terminator.
    std::string sent;
    std::string stored;
};

// "label" with a NUL, an escape, a DEL, a C1 control, a Latin-1 byte and a cut sequence
// around it, and a line break that stays.
Dirty Text(const std::string& label) {
    // The NUL is built with an explicit length because a plain literal would end there. For "Body"
    // the stored text is "Body[1m caf", U+FFFD, the line break, "end " and U+FFFD. Only the escape
    // byte goes, so its "[1m" stays. C2 85 is a valid two-byte control and vanishes whole, the
    // lone E9 becomes one mark, and the cut pair E2 82 becomes one mark together, not two.
    return {std::string("\0", 1) + label + "\x1B[1m\x7F\xC2\x85 caf\xE9\r\nend \xE2\x82",
            label + "[1m caf" + kFffd + "\r\nend " + kFffd};
}

// GoogleTest builds the fixture anew for each test, so rows and filters added by one test are not
// seen by the next.
class StoredTextTest : public ::testing::Test {
  protected:
    RunningHost host;
    ForumDb db;

    void SetUp() override {
        const stdfs::path webdir = db.Dir() / "webdir";
        stdfs::create_directories(webdir);
        stdfs::copy(ShareDir() / "masterdir" / "webdir", webdir,
                    stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
        std::ifstream in(ShareDir() / "refasp.ref", std::ios::binary);
        std::stringstream page;
        page << in.rdbuf();
        // Quotes are doubled as in a VBScript string literal, so a connection string that contains
        // them does not end the literal early.
        const std::string text = vb::Replace(page.str(), "[ConnectionString]",
                                             vb::Replace(db.ConnectionString(), "\"", "\"\""));
        // Both pages get the same text. Each temporary stream is closed at the end of its
        // statement, so the files are complete before the alias is created.
        for (const char* name : {"keldrix.asp", "kdxadmin.asp"})
            std::ofstream(webdir / name, std::ios::binary) << text;
        ASSERT_TRUE(com::WebAliases().Create("f1", webdir.string(), "keldrix.asp").ok());
    }
    // Signs the request in by cookie, with no login form posted first.
    RequestOptions Admin() {
        return RequestOptions::WithCookies(
            {{"KELDRIX", IdentityCookie(db.ConnectionString(), "Admin")}});
    }
    std::string Stored(const std::string& sql) { return db.Value(sql).AsString(); }
    // The highest ID stands for the newest message, which lets the steps tell an added row from an
    // edited one.
    int32_t LastMessage() { return db.Value("SELECT MAX(ID) FROM KDXTMessages").AsLong(); }
};

TEST_F(StoredTextTest, PostsRepliesAndEditsStoreCleanText) {
    // The filter sees the cleaned text: a NUL inside a forbidden word does not hide it.
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('darn', '****')");
    const Dirty subject = Text("Subject"), body = Text("Body"), name = Text("Ann");
    // The length 8 counts the NUL. Without it the string would stop at "da" and the filter would
    // have nothing to find.
    const std::string hidden = std::string("da\0rn it", 8);

    struct Step {
        const char* what;
        std::string url;
        bool admin;
    };
    const int32_t before = LastMessage();
    const Step steps[] = {
        {"post", "/f1/keldrix.asp?Action=3020&fid=1&iAction=2506", false},
        {"reply", "/f1/keldrix.asp?Action=3270&fid=1&iAction=2506&mid=", true},
        {"edit", "/f1/kdxadmin.asp?Action=3240&fid=1&iAction=2505&mid=", true},
    };
    // Zero until the post is stored, so the first URL gets no ID. If the post becomes 5, the reply
    // goes to mid=5 and becomes 6, and the edit goes to mid=6.
    int32_t message = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::vector<std::pair<std::string, std::string>> form = {
            {"MessageSubject", subject.sent},
            {"MessageBody", body.sent + hidden},
            {"MessageSenderName", name.sent},
            {"MessageSenderEmail", "ann\x01@example.org\xFF"}};
        const bool edit = std::string_view(step.what) == "edit";
        if (edit) form.emplace_back("MessageApproved", "1");
        const std::string url = step.url + (message ? std::to_string(message) : "");
        HttpResult r = host.PostForm(url, form, step.admin ? Admin() : RequestOptions());
        ASSERT_EQ(r.status, 200);
        if (edit) {
            EXPECT_EQ(LastMessage(), message);  // edited in place
        } else {
            // On the first step message is still 0, so the ID from before the loop is the bound;
            // for the reply it is the post's ID.
            EXPECT_GT(LastMessage(), std::max(before, message)) << r.body;
            message = LastMessage();
        }
        const std::string row = " FROM KDXTMessages WHERE ID=" + std::to_string(message);
        EXPECT_EQ(Stored("SELECT Subject" + row), subject.stored);
        // The cut sequence at the end of the body must not swallow the "d" that follows it, or the
        // filter would miss the word.
        EXPECT_EQ(Stored("SELECT Message" + row), body.stored + "**** it");
        EXPECT_EQ(Stored("SELECT UserName" + row), name.stored);
        EXPECT_EQ(Stored("SELECT UserEmail" + row), "ann@example.org" + kFffd);
    }
    // Counts on the reply's ID directly following the post's. The edit left message at the reply,
    // so message - 1 is the post.
    EXPECT_EQ(
        db.Value("SELECT COUNT(*) FROM KDXTMessages WHERE ReplyToID=" + std::to_string(message - 1))
            .AsLong(),
        1);

    // The page serves what was stored.
    HttpResult page = host.Get("/f1/keldrix.asp?Action=3250&fid=1&mid=" + std::to_string(message));
    EXPECT_NE(page.body.find("<h1>Subject&#91;1m caf" + kFffd), std::string::npos) << page.body;
    // The explicit length matters here too: an empty search string would be found at position 0
    // and fail the check.
    EXPECT_EQ(page.body.find(std::string("\0", 1)), std::string::npos);
}

TEST_F(StoredTextTest, RegistrationsAndSubscriptionsStoreCleanText) {
    const Dirty first = Text("Jo"), last = Text("Doe");
    HttpResult registered = host.PostForm("/f1/keldrix.asp?Action=4020&iAction=4170",
                                          {{"UserLoginName", "new\x01member\x7F"},
                                           {"UserFirstName", first.sent},
                                           {"UserLastName", last.sent},
                                           {"UserEmail", "jo\x02@example.org"},
                                           {"UserPassword", "pass\x03word"},
                                           {"UserMessageView", "1"}});
    ASSERT_EQ(registered.status, 200);
    // Finding the row by the plain name already shows that the 01 and 7F bytes were taken out of
    // the login name.
    const std::string user = " FROM KDXTUsers WHERE LoginName='newmember'";
    ASSERT_EQ(db.Value("SELECT COUNT(*)" + user).AsLong(), 1) << registered.body;
    EXPECT_EQ(Stored("SELECT FirstName" + user), first.stored);
    EXPECT_EQ(Stored("SELECT LastName" + user), last.stored);
    EXPECT_EQ(Stored("SELECT EMail" + user), "jo@example.org");

    host.PostForm("/f1/keldrix.asp?Action=3020&fid=1&iAction=2506",
                  {{"MessageSubject", "Watched"}, {"MessageBody", "b"}}, Admin());
    const int32_t root = LastMessage();
    ASSERT_GT(root, 0);
    HttpResult subscribed =
        host.PostForm("/f1/keldrix.asp?Action=6530&iAction=6520&fid=1&mid=" + std::to_string(root),
                      {{"UserEMail", "admin\x04@example.org\xC0\xAF"}}, Admin());
    ASSERT_EQ(subscribed.status, 200);
    // C0 can never start a valid UTF-8 sequence, so C0 and AF are replaced one by one and leave
    // two marks, unlike the cut E2 82 above.
    EXPECT_EQ(Stored("SELECT UserEmail FROM KDXTEmailNotifications WHERE MessageID=" +
                     std::to_string(root)),
              "admin@example.org" + kFffd + kFffd)
        << subscribed.body;
}

}  // namespace
}  // namespace kdx::test
