// The new-posting notification and the mailer call: what the library hands to kdxmail, and
// what the subscribers receive through a real SMTP server.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "content/cEmailsBL.h"
#include "content/cMessagesBL.h"
#include "mail/MailForum.h"
#include "platform/process/process.h"

namespace kdx::test {
namespace {

using keldrix::cEmailsBL;
using keldrix::cMessagesBL;

// Each test posts or approves through cMessagesBL in one folder whose subject and body templates
// are fixed here, then looks at the result in one of two places. Without HoldMails the mail
// travels through the mailer to the SMTP sink. After HoldMails it stays behind, and Held and
// Fields show the exact text the library handed over. Subscriptions must be in place before the
// reply is approved or posted, as that is the moment the recipients are read.
class Notification : public MailTest {
  protected:
    int32_t folder = 0;
    void SetUp() override {
        MailTest::SetUp();
        folder = NewFolder(kRoot, "News");
        // The tests compare whole subjects and bodies built from these two templates. A reply
        // "Answer" in the folder "News" gives "Re: Answer in News", and the BR in the body
        // template becomes a line break in the mail.
        Setting("[email_newpostingsubject]", "Re: [messagesubject] in [foldername]");
        Setting("[email_newpostingbody]", "[messagesendername] wrote:<BR>[messagebody]");
    }
    // A reply by a member whose group holds code 16 on the folder: stored unapproved.
    int32_t ModeratedReply(int32_t replyTo, const std::string& subject) {
        // The member and both grants are made on the first call in a test only; a later call finds
        // the row and reuses it, so the login is not inserted twice.
        if (Count("SELECT COUNT(*) FROM KDXTUsers WHERE LoginName='mod16'") == 0) {
            AddMember("mod16", {"Moderated"});
            Grant("Moderated", folder, 16);
            Grant("Moderated", folder, 1024);
        }
        RequestFor r(db, "mod16");
        r.ctx().SetFolderID(folder);
        return cMessagesBL::AddMessage(r.ctx(), r.user(), r.conn(), folder, subject,
                                       "line one\r\nline <two> & more", "Mo", "mo@example.org",
                                       true, replyTo);
    }
    // The administrator approves (or posts) on a page of the folder, as "fid" names it.
    void Approve(int32_t id) {
        RequestFor admin(db, "Admin");
        admin.ctx().SetFolderID(folder);
        cMessagesBL::ApproveMessage(admin.ctx(), "Admin", admin.conn(), id);
    }
    // The reply flag is derived from replyTo, so 0 starts a new thread and any other ID makes a
    // reply to that message. Being posted by the administrator, a reply notifies at once, without
    // Approve.
    int32_t Post(int32_t in, const std::string& subject, int32_t replyTo = 0) {
        RequestFor admin(db, "Admin");
        admin.ctx().SetFolderID(in);
        return cMessagesBL::AddMessage(admin.ctx(), admin.user(), admin.conn(), in, subject,
                                       "body of " + subject, "Name", "name@example.org",
                                       replyTo != 0, replyTo);
    }
};

TEST_F(Notification, ApprovingAReplyMailsTheSubscribersOfItsParentOnceEach) {
    const int32_t root = Post(folder, "Seven");
    Subscribe("Admin", "a@example.org", root);
    Subscribe("Admin", "b@example.org", root);
    const int32_t reply = ModeratedReply(root, "Answer");
    EXPECT_TRUE(Held().empty());
    EXPECT_EQ(sink.Mails().size(), 0u) << "a reply waiting for moderation mails nobody";

    // The mails are due only now, so both subscribers must already be stored and the two checks
    // above must come before this call.
    Approve(reply);
    auto mails = sink.WaitForMails(2);
    ASSERT_EQ(mails.size(), 2u);
    std::vector<std::string> to;
    for (const auto& m : mails) {
        // Two subscribers give two mails with one recipient each, so neither sees the other's
        // address, although the library hands the mailer a single list.
        ASSERT_EQ(m.to.size(), 1u);
        to.push_back(m.to[0]);
        EXPECT_EQ(m.from, "forum@example.org");
        EXPECT_EQ(m.subject, "Re: Answer in News");
        // Mail texts are not HTML: the body arrives as stored, its line breaks kept.
        EXPECT_EQ(m.body, "Mo wrote:\nline one\nline <two> & more\n");
    }
    // The mails may arrive in either order, so the addresses are sorted before they are compared.
    std::sort(to.begin(), to.end());
    EXPECT_EQ(to, (std::vector<std::string>{"a@example.org", "b@example.org"}));
    // The spool file may outlive the delivery for a moment, so the test waits for the directory to
    // empty and does not check it just once.
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::is_empty(Spool()); }))
        << "a sent mail leaves no spool file";
}

TEST_F(Notification, TheMailerGetsOneMailForAllSubscribersOfTheRepliedMessageOnly) {
    HoldMails();
    const int32_t root = Post(folder, "Seven");
    Subscribe("Admin", "a@example.org", root);
    Subscribe("Admin", "a@example.org", root);  // subscribed twice: listed twice
    Subscribe("Admin", "", root);               // an empty address adds ";" alone
    const int32_t child = Post(folder, "Child", root);
    ASSERT_EQ(Held().size(), 1u);
    // The fields come in the order server, sender, recipients, subject, body. Each address is
    // followed by its own semicolon, so two equal addresses and an empty one end in two
    // semicolons. The body still has CR LF here, before any delivery.
    EXPECT_EQ(Fields(Held()[0]),
              (std::vector<std::string>{sink.Address(), "forum@example.org",
                                        "a@example.org;a@example.org;;", "Re: Child in News",
                                        "Name wrote:\r\nbody of Child"}));

    struct Case {
        const char* name;
        std::function<void()> act;
    };
    // None of these may add to the one mail held for "Child". The grandchild answers a message
    // nobody watches: a subscription covers direct replies and does not pass down the thread.
    const Case nobody[] = {
        {"a new thread", [&] { Post(folder, "Fresh"); }},
        {"a reply to a reply of the watched message", [&] { Post(folder, "Grandchild", child); }},
        {"a reply waiting for moderation", [&] { ModeratedReply(root, "Waiting"); }},
    };
    for (const Case& c : nobody) {
        c.act();
        EXPECT_EQ(Held().size(), 1u) << c.name;
    }
}

// The moderation queue posts no "fid", and a folder page may approve a reply of another
// folder: the mail names the folder the reply is in.
TEST_F(Notification, TheMailNamesTheRepliesOwnFolderWhateverPageApproves) {
    HoldMails();
    const int32_t other = NewFolder(kRoot, "Elsewhere");
    const int32_t root = Post(folder, "Seven");
    Subscribe("Admin", "a@example.org", root);
    const int32_t reply = ModeratedReply(root, "Answer");
    // With 0 the context gets no folder at all, as on the moderation queue; the second round names
    // a wrong one. The same reply is approved both times, and each approval mails, hence two held
    // mails.
    for (int32_t page : {0, other}) {
        RequestFor admin(db, "Admin");
        if (page != 0) admin.ctx().SetFolderID(page);
        cMessagesBL::ApproveMessage(admin.ctx(), "Admin", admin.conn(), reply);
    }
    ASSERT_EQ(Held().size(), 2u);
    for (const std::string& mail : Held()) EXPECT_EQ(Fields(mail)[3], "Re: Answer in News") << mail;
}

TEST_F(Notification, EveryApprovalNotifiesWhileNotificationsAreEnabled) {
    HoldMails();
    const int32_t root = Post(folder, "Seven");
    Subscribe("Admin", "a@example.org", root);
    const int32_t reply = ModeratedReply(root, "Answer");
    Approve(reply);
    Approve(reply);  // approved again: mailed again
    EXPECT_EQ(Held().size(), 2u);

    // The empty optional stands for a setting that is missing, which counts as off just like "0"
    // and "False".
    for (std::optional<std::string> off :
         {std::optional<std::string>("0"), std::optional<std::string>("False"),
          std::optional<std::string>()}) {
        Setting("[email_isenablenotification]", off);
        // Approving this reply again did mail above, so an unchanged count shows that the setting
        // stopped it. The new posting checks the other way a mail can start.
        Approve(reply);
        Post(folder, "Another", root);
        EXPECT_EQ(Held().size(), 2u) << off.value_or("(missing)");
    }
}

TEST_F(Notification, MarkersInTypedTextsNeverAddAField) {
    HoldMails();
    const int32_t root = Post(folder, "Seven");
    Subscribe("Admin", "x@KDXIS@y@example.org", root);
    RequestFor admin(db, "Admin");
    admin.ctx().SetFolderID(folder);
    cMessagesBL::AddMessage(admin.ctx(), admin.user(), admin.conn(), folder, "A @KDXIS@ subject",
                            "a body @KDXIS@ too", "N@KDXIS@", "", true, root);
    ASSERT_EQ(Held().size(), 1u);
    EXPECT_EQ(Fields(Held()[0]),
              (std::vector<std::string>{sink.Address(), "forum@example.org", "xy@example.org;",
                                        "Re: A  subject in News", "N wrote:\r\na body  too"}));
}

TEST_F(Notification, SendMailRemovesTheMarkerFromEveryField) {
    struct Case {
        std::string server, sender, recipients, subject, body;
        std::vector<std::string> fields;
    };
    // One pass is not enough: taking the inner marker out of "@KDX@KDXIS@IS@" leaves "@KDXIS@",
    // which must go too. A field ending in "@KDXIS" would form a marker with the first "@" of the
    // separator, so "a@KDXIS" is cut to "a". The body is last with no separator after it, so there
    // "@KDXIS" may stay.
    const Case cases[] = {
        {"h", "s", "r;", "subj", "b\r\nody", {"h", "s", "r;", "subj", "b\r\nody"}},
        {"h@KDXIS@",
         "@KDXIS@s",
         "r@KDXIS@;",
         "@KDXIS@@KDXIS@",
         "b@KDXIS@",
         {"h", "s", "r;", "", "b"}},
        {"", "", "", "", "", {"", "", "", "", ""}},
        // A removal that joins two halves into a new marker, and a value that would run into
        // the separator after it.
        {"h", "s", "r", "@KDX@KDXIS@IS@", "@KDX@KDXIS@IS@!", {"h", "s", "r", "", "!"}},
        {"h", "s", "r", "a@KDXIS", "@KDXIS", {"h", "s", "r", "a", "@KDXIS"}},
        {"h",
         "s@KDXIS@KDXIS",
         "r",
         "x@KDXIS@KDXIS",
         "KDXIS@",
         {"h", "sKDXIS", "r", "xKDXIS", "KDXIS@"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            Fields(cEmailsBL::BuildMailerText(c.server, c.sender, c.recipients, c.subject, c.body)),
            c.fields)
            << c.subject;
}

TEST_F(Notification, TheSpoolFileIsPrivateAndAMailThatCannotStartWaitsForRetry) {
    HoldMails();
    RequestFor admin(db, "Admin");
    // A mailer that cannot start is no error for the caller: SendMail returns and the mail waits
    // under "failed", with the cause in a ".reason" file beside it.
    cEmailsBL::SendMail(admin.ctx(), "late@example.org;", "Later", "kept");
    ASSERT_EQ(Held().size(), 1u);
    struct stat st {};
    for (const auto& e : std::filesystem::directory_iterator(Spool() / "failed")) {
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions. Both the mail and its
        // reason file must be readable by their owner alone, since a mail can carry a password.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
        if (e.path().extension() == ".reason") {
            std::ifstream in(e.path());
            std::string reason((std::istreambuf_iterator<char>(in)), {});
            EXPECT_NE(reason.find("could not be started"), std::string::npos) << reason;
        }
    }
    ASSERT_EQ(stat(Spool().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The mailer sends it once it runs.
    unsetenv("KELDRIX_BIN_DIR");
    const std::string kdxmail = (BinDir() / "kdxmail").string();
    pid_t pid = 0;
    // The retry run gets the same state directory, so it finds the mail that was left in the spool
    // above.
    ASSERT_TRUE(kdx::process::Spawn(kdxmail, {"--state", state.str(), "--retry"}, &pid).ok());
    auto mails = sink.WaitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Later");
    EXPECT_EQ(mails[0].body, "kept\n");
    EXPECT_TRUE(WaitUntil([&] { return Held().empty(); }));
}

TEST_F(Notification, AMailThatCannotBeSpooledIsReported) {
    // Both the directory set in the process and the environment variable are cleared, leaving
    // nowhere to write the mail. Unlike a mailer that does not start, this loses the mail, so
    // SendMail must fail towards its caller.
    kdx::state::SetDirectory("");
    unsetenv("KELDRIX_STATE_DIR");
    RequestFor admin(db, "Admin");
    EXPECT_NE(FailureOf([&] {
                  cEmailsBL::SendMail(admin.ctx(), "a@example.org", "s", "b");
              }).find("could not be queued"),
              std::string::npos);
}

}  // namespace
}  // namespace kdx::test
