// kdxmail against a real SMTP server on loopback: the spool file, the message on the wire,
// passing failures kept in failed/ and sent again with --retry, refusals set aside in refused/.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/paths.h"
#include "support/smtpsink.h"

// Handed to posix_spawn, so that kdxmail sees the environment of the test process, including
// changes a test makes with unsetenv.
extern char** environ;

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;

// Separates the five fields of a spool file: server, sender, recipients, subject and body, in this
// order.
const std::string M = "@KDXIS@";

// Runs kdxmail with the arguments and answers its exit status.
int RunMailer(const std::vector<std::string>& args) {
    // Kept in a variable because argv points into its characters, which must stay alive until
    // posix_spawn has returned.
    const std::string program = (BinDir() / "kdxmail").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    // posix_spawn wants char* but does not write to the strings, so the cast does no harm. The
    // pointers stay good because args outlives the call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 goes to /dev/null, so the messages of runs that are meant to fail do not
    // clutter the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn answers the error number itself; with no child started there is nothing to wait
    // for.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A mailer ended by a signal gives -1, which no test expects, so a crash is not taken for one
    // of the exit codes 0, 1 and 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads without translation, so CRLFs survive the comparison. A missing file reads as an empty
// string: a search for some text in it then fails the test, but a check that a text is absent
// would pass.
std::string ReadFile(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test has its own state directory and its own SMTP server. Tests write spool files by hand
// and run the real program on them, either by file name or with --state and --retry, then look at
// three places: what the sink received, what is left in the spool, and what moved to failed/ or
// refused/.
class MailerTest : public ::testing::Test {
  protected:
    TempDir state;
    SmtpSink sink;
    // The three paths are built from one another, so their order after state matters: members are
    // initialised in the order of declaration. The names are the ones kdxmail itself uses below
    // the directory given with --state.
    stdfs::path spool = state.path() / "mail";
    stdfs::path failed = spool / "failed";
    stdfs::path refused = spool / "refused";

    // Only the spool is made here; kdxmail creates failed/ and refused/ when it needs them.
    void SetUp() override { stdfs::create_directories(spool); }

    // The stream is a temporary, closed at the end of its statement, so the file is complete
    // before a mailer is started on it.
    stdfs::path Spool(const std::string& name, const std::string& text) {
        stdfs::path p = spool / (name + ".mail");
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string Mail(const std::string& recipients, const std::string& subject,
                     const std::string& body) {
        return sink.Address() + M + "forum@example.org" + M + recipients + M + subject + M + body;
    }
    // Counts only the .mail files, since a .reason file lies beside each. The error code keeps a
    // missing failed/ from throwing: the loop then has nothing to visit and the answer is 0.
    size_t FailedCount() {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(failed, ec))
            if (e.path().extension() == ".mail") ++n;
        return n;
    }
};

TEST_F(MailerTest, SendsOneProperMessagePerRecipientAndDeletesTheSpoolFile) {
    const std::string body =
        "Hello,\r\n.a line that starts with a dot\r\nGr\xc3\xbc\xc3\x9f"
        "e aus K\xc3\xb6ln\r\n" +
        std::string(200, 'x');
    // The blank entry between the semicolons and the empty one at the end must not count as
    // recipients, so two mails are expected, not four.
    auto file =
        Spool("a", Mail("one@example.org; ;two@example.org;", "Neue Antwort: \xc3\xa4", body));
    EXPECT_EQ(RunMailer({file.string()}), 0);
    EXPECT_FALSE(stdfs::exists(file));
    EXPECT_EQ(FailedCount(), 0u);

    auto mails = sink.WaitForMails(2);
    ASSERT_EQ(mails.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& m = mails[i];
        const std::string rcpt = i == 0 ? "one@example.org" : "two@example.org";
        // Each mail names only its own recipient, in the envelope and in the header, so
        // subscribers do not see one another's addresses.
        EXPECT_EQ(m.to, std::vector<std::string>{rcpt});
        EXPECT_EQ(m.Header("To"), rcpt);
        EXPECT_EQ(m.from, "forum@example.org");
        EXPECT_EQ(m.Header("From"), "forum@example.org");
        EXPECT_EQ(m.subject, "Neue Antwort: \xc3\xa4");
        // The line with the leading dot must arrive with exactly one dot, although a dot at the
        // start of a line has a meaning of its own in SMTP. Line ends are compared as \n, and the
        // body, which had no line break at its end, comes back with one.
        EXPECT_EQ(m.body,
                  "Hello,\n.a line that starts with a dot\nGr\xc3\xbc\xc3\x9f"
                  "e aus K\xc3\xb6ln\n" +
                      std::string(200, 'x') + "\n");
        EXPECT_NE(m.Header("Date"), "");
        EXPECT_NE(m.Header("Message-ID").find("@example.org>"), std::string::npos);
        EXPECT_NE(m.Header("Content-Type").find("charset=UTF-8"), std::string::npos);
        // Walks over the raw message from CRLF to CRLF; the last piece may lack one and then ends
        // with the text. The 200 x in a row cannot go out as they are within 78 characters, yet
        // the body check above wants them back as one line.
        for (size_t at = 0, end; at < m.raw.size(); at = end + 2) {
            end = m.raw.find("\r\n", at);
            if (end == std::string::npos) end = m.raw.size();
            EXPECT_LE(end - at, 78u) << "line too long in the message";
        }
    }
    EXPECT_NE(mails[0].Header("Message-ID"), mails[1].Header("Message-ID"));
}

// The line break in the subject becomes a single space, so the rest stays part of the subject: no
// Bcc header arises and the envelope has one recipient.
TEST_F(MailerTest, ASubjectWithLineBreaksStaysOneHeader) {
    auto file = Spool("b", Mail("one@example.org;", "first\r\nBcc: evil@example.org", "b"));
    EXPECT_EQ(RunMailer({file.string()}), 0);
    auto mails = sink.WaitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "first Bcc: evil@example.org");
    EXPECT_EQ(mails[0].Header("Bcc"), "");
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"one@example.org"});
}

TEST_F(MailerTest, ADeferredMailIsKeptInFailedAndRetrySendsItOnceAccepted) {
    // From here the sink answers 451, a failure that may pass, so the mail has to be kept for
    // another attempt.
    sink.SetDeferring(true);
    auto file = Spool("c", Mail("one@example.org;", "Your password", "Password: s3cret-reminder"));
    EXPECT_EQ(RunMailer({file.string()}), 1);
    EXPECT_FALSE(stdfs::exists(file));
    ASSERT_TRUE(stdfs::exists(failed / "c.mail"));
    struct stat dir {};
    ASSERT_EQ(stat(failed.c_str(), &dir), 0);
    // The kept mail holds the body in full, here a password, so only the owner may enter the
    // directory.
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    const std::string reason = ReadFile(failed / "c.reason");
    EXPECT_NE(reason.find("one@example.org"), std::string::npos) << reason;
    EXPECT_NE(reason.find("451"), std::string::npos) << reason;
    // Means something only after the two checks above, which show that the reason file exists and
    // has content.
    EXPECT_EQ(reason.find("s3cret"), std::string::npos) << "the reason shows the body";

    // Still deferred: the retry keeps it, and says so.
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 1);
    EXPECT_EQ(FailedCount(), 1u);

    sink.SetDeferring(false);
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 0);
    auto mails = sink.WaitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].body, "Password: s3cret-reminder\n");
    EXPECT_EQ(FailedCount(), 0u);
    // The reason goes together with its mail; left behind, it would tell of a failure that is
    // over.
    EXPECT_FALSE(stdfs::exists(failed / "c.reason"));

    // Nothing is left to send again.
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 0);
    EXPECT_EQ(sink.Mails().size(), 1u);
}

// A mail the server refuses for good (5xx) is set aside in refused/ with its reason: the retry
// neither fails for it nor sends it again. The recipients served or deferred go their ways.
TEST_F(MailerTest, ARecipientRefusedForGoodIsSetAsideAndNeverRetried) {
    // The sink accepts the first address and answers 550 to the second. One recipient not served
    // is enough for exit status 1, even though the other got the mail.
    auto file = Spool("d", Mail("ok@example.org;refused@example.org;", "s", "b"));
    EXPECT_EQ(RunMailer({file.string()}), 1);
    ASSERT_EQ(sink.WaitForMails(1).size(), 1u);
    EXPECT_FALSE(stdfs::exists(file));
    EXPECT_EQ(FailedCount(), 0u);
    // The text is written anew with only the refused address in it; whoever was served is no
    // longer listed.
    EXPECT_EQ(ReadFile(refused / "d.mail"), sink.Address() + M + "forum@example.org" + M +
                                                "refused@example.org;" + M + "s" + M + "b");
    const std::string reason = ReadFile(refused / "d.reason");
    EXPECT_NE(reason.find("refused@example.org"), std::string::npos) << reason;
    EXPECT_NE(reason.find("550"), std::string::npos) << reason;

    // A mail kept in failed/ by an earlier run that the server now refuses for good: the
    // retry sets it aside and succeeds.
    stdfs::create_directories(failed);
    std::ofstream(failed / "old.mail", std::ios::binary)
        << Mail("refused-old@example.org;", "s", "b");
    std::ofstream(failed / "old.reason") << "an earlier reason\n";
    // A final refusal leaves nothing due, so the retry reports success, unlike a direct run on a
    // spool file.
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 0);
    EXPECT_EQ(FailedCount(), 0u);
    EXPECT_FALSE(stdfs::exists(failed / "old.reason"));
    EXPECT_TRUE(stdfs::exists(refused / "old.mail"));
    // The new reason with the 550 replaces the earlier one, which must not stay in failed/ either.
    EXPECT_NE(ReadFile(refused / "old.reason").find("550"), std::string::npos);

    // A mail kept in failed/ by an earlier run: one recipient refused, one deferred.
    sink.SetDeferring(true);
    std::ofstream(failed / "e.mail", std::ios::binary)
        << Mail("refused-too@example.org;later@example.org;", "s", "b");
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 1);  // "later" is still due
    // One mail becomes two files of the same name: failed/ keeps the recipient still due, refused/
    // takes the other. A later retry thus cannot reach the refused address again.
    EXPECT_EQ(ReadFile(failed / "e.mail"), sink.Address() + M + "forum@example.org" + M +
                                               "later@example.org;" + M + "s" + M + "b");
    EXPECT_EQ(ReadFile(refused / "e.mail"), sink.Address() + M + "forum@example.org" + M +
                                                "refused-too@example.org;" + M + "s" + M + "b");

    sink.SetDeferring(false);
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 0);
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 0);
    ASSERT_EQ(sink.WaitForMails(2).size(), 2u);
    EXPECT_EQ(sink.Mails()[1].to, std::vector<std::string>{"later@example.org"});
    EXPECT_EQ(sink.Mails().size(), 2u);
    EXPECT_TRUE(stdfs::exists(refused / "d.mail"));
    EXPECT_TRUE(stdfs::exists(refused / "e.mail"));
}

// A run that died leaves its mail in the spool directory: the retry sends it once it is a
// minute old and no kdxmail holds it; a fresh one may still be on its way and is left alone.
TEST_F(MailerTest, RetrySendsWhatADeadRunLeftInTheSpool) {
    // Moves the file's modification time back, so the test need not wait a minute for the file to
    // count as abandoned.
    auto age = [](const stdfs::path& p, std::chrono::seconds by) {
        stdfs::last_write_time(p, stdfs::file_time_type::clock::now() - by);
    };
    // Three files, one of which is due: f is 120 seconds old and free, g is new, and h is as old
    // as f but locked.
    auto orphan = Spool("f", Mail("orphan@example.org;", "s", "b"));
    age(orphan, std::chrono::seconds(120));
    auto fresh = Spool("g", Mail("fresh@example.org;", "s", "b"));
    auto busy = Spool("h", Mail("busy@example.org;", "s", "b"));
    age(busy, std::chrono::seconds(120));
    // The lock belongs to this open file, so kdxmail, which opens the file for itself, finds it
    // taken. Closing the descriptor further down releases it.
    const int fd = ::open(busy.c_str(), O_RDONLY);  // as a running kdxmail holds it
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    // Files left alone do not count as failures, so the status is 0 with two mails still in the
    // spool.
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 0);
    ::close(fd);
    auto mails = sink.WaitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"orphan@example.org"});
    EXPECT_FALSE(stdfs::exists(orphan));
    EXPECT_TRUE(stdfs::exists(fresh));
    EXPECT_TRUE(stdfs::exists(busy));

    // Once the lock is gone the next retry takes it; a failure moves it to failed/.
    sink.SetDeferring(true);
    // Now h is old and free, so it is tried and deferred, which gives status 1; g is still too new
    // to be touched.
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 1);
    EXPECT_TRUE(stdfs::exists(failed / "h.mail"));
    EXPECT_TRUE(stdfs::exists(fresh));
}

// Each text fails in its own way, and the reason file has to name that cause. What is wrong with
// the mail itself cannot pass and goes to refused/; a server that does not answer may be back
// later, so that mail goes to failed/.
TEST_F(MailerTest, AMailThatCannotBeSentIsSetAsideOrKeptWithItsReason) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
        bool forGood;  // set aside in refused/, else kept in failed/
    };
    const std::string to = "one@example.org;";
    const Case cases[] = {
        {"four fields", sink.Address() + M + "f@example.org" + M + to + M + "s", "five fields",
         true},
        {"six fields", Mail(to, "s", "b") + M + "x", "five fields", true},
        {"no server", M + "f@example.org" + M + to + M + "s" + M + "b", "no mail server", true},
        {"credentials in the server",
         "user:pw@127.0.0.1:25" + M + "f@example.org" + M + to + M + "s" + M + "b",
         "not a mail server", true},
        {"a path in the server", "127.0.0.1/x" + M + "f@example.org" + M + to + M + "s" + M + "b",
         "not a mail server", true},
        {"no sender", sink.Address() + M + "" + M + to + M + "s" + M + "b", "no sender", true},
        {"sender with a line break",
         sink.Address() + M + "f@example.org\r\nRCPT TO:<x@y>" + M + to + M + "s" + M + "b",
         "not a valid sender", true},
        {"no recipient", Mail(" ; ;", "s", "b"), "no recipient", true},
        {"recipient with a line break", Mail("a@example.org\r\nDATA;", "s", "b"),
         "not a valid address", true},
        {"server that does not answer",
         "127.0.0.1:1" + M + "f@example.org" + M + to + M + "s" + M + "b", "not sent to", false},
    };
    // A name for each case (bad0, bad1 and so on) keeps the files of one from overwriting those of
    // another.
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "bad" + std::to_string(n++);
        auto file = Spool(name, c.text);
        // The exit status is 1 for both kinds; only the directory tells them apart.
        EXPECT_EQ(RunMailer({file.string()}), 1) << c.name;
        const stdfs::path kept = c.forGood ? refused : failed;
        // The text is kept byte for byte, even where it does not split into five fields.
        EXPECT_EQ(ReadFile(kept / (name + ".mail")), c.text) << c.name;
        const std::string reason = ReadFile(kept / (name + ".reason"));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
    // Most of the cases name the sink as their server, so this shows that they were turned down
    // before a mail went out.
    EXPECT_EQ(sink.Mails().size(), 0u);
    // Only the one that may pass later is tried again; the retry fails for it alone.
    EXPECT_EQ(RunMailer({"--state", state.str(), "--retry"}), 1);
    EXPECT_EQ(FailedCount(), 1u);
}

// Status 2 means a wrong call, apart from 1 for a mail that was not sent.
TEST_F(MailerTest, UsageErrors) {
    EXPECT_EQ(RunMailer({}), 2);
    // The child inherits the environment, so a state directory set there would make the bare
    // --retry a valid call.
    unsetenv("KELDRIX_STATE_DIR");
    EXPECT_EQ(RunMailer({"--retry"}), 2);  // no state directory
    EXPECT_EQ(RunMailer({"a", "b"}), 2);
    EXPECT_EQ(RunMailer({"--bogus"}), 2);
}

}  // namespace
}  // namespace kdx::test
