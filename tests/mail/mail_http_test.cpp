// What a visitor may have the forum mail, end to end: the real host on loopback, the real
// kdxmail and a real SMTP server. A reminder never locks a member out, its page says a mail
// was sent only when the mail server took it, and its password never waits in a spool file;
// a subscription holds one address.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "frame/AppError.h"
#include "frame/mglobal.h"
#include "members/cSecurityBL.h"
#include "support/blackhole.h"
#include "support/forumdb.h"
#include "support/host.h"
#include "support/smtpsink.h"

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;

class MailOverHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream out(host_.SiteWebDir() + "/keldrix.asp");
        out << "<%\nSet forum = Server.CreateObject(\"KELDRIX2.Forum\")\n"
               "forum.ConnectionString = \""
            << Db() << "\"\n%>\n";
        out.close();
        Setting("[email_servername]", sink_.Address());
        Setting("[email_senderemail]", "forum@example.org");
        ExecSql(Db(),
                "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, "
                "DateCreated, PreferedView, Approved, System) VALUES ('carol', 'Carol', 'C', "
                "'carol@example.org', " +
                    Q(keldrix::cSecurityBL::HashPassword("own password")) +
                    ", '2026-05-01 10:00:00', 1, 1, 0)");
        ExecSql(Db(),
                "INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', "
                "'carol')");
    }
    std::string Db() const {
        return "Provider=SQLite;Data Source=" + host_.StateDir() + "/site/databases/demo.mdb";
    }
    static std::string Q(const std::string& t) { return "'" + keldrix::mglobal::SqlQuote(t) + "'"; }
    void Setting(const std::string& name, const std::string& body) const {
        ExecSql(Db(), "UPDATE KDXTConfigs SET Body=" + Q(body) + " WHERE Name=" + Q(name));
    }
    RequestOptions Site() const { return RequestOptions::AsAdmin(); }
    // `client`: the visitor's address, as a trusted proxy names it.
    HttpResult Remind(const std::string& login, const std::string& client = "") const {
        RequestOptions options = Site();
        if (!client.empty()) options.headers = {{"X-Forwarded-For", client}};
        return host_.PostForm("/kdx/keldrix.asp?Action=4140", {{"UserLoginName", login}}, options);
    }
    void AddMember(const std::string& login, const std::string& email) const {
        ExecSql(Db(),
                "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, "
                "DateCreated, PreferedView, Approved, System) VALUES (" +
                    Q(login) + ", 'F', 'L', " + Q(email) + ", " +
                    Q(keldrix::cSecurityBL::HashPassword("own password")) +
                    ", '2026-05-01 10:00:00', 1, 1, 0)");
    }
    std::string ReminderPassword(const std::string& login) const {
        return QueryValue(Db(),
                          "SELECT ReminderPassword FROM KDXTUsers WHERE LoginName=" + Q(login))
            .AsString();
    }
    // The reminder's failure page with a sentence, and no error number.
    static void ExpectFailurePage(const HttpResult& page, const std::string& sentence) {
        EXPECT_NE(page.body.find("<h1>Password reminder</h1>"), std::string::npos) << page.body;
        EXPECT_NE(page.body.find("Action=4130"), std::string::npos) << "a way to try again";
        EXPECT_NE(page.body.find(sentence), std::string::npos) << page.body;
        EXPECT_EQ(page.body.find(std::to_string(keldrix::AppErrorNumber)), std::string::npos);
        EXPECT_EQ(page.body.find("A new password has been sent"), std::string::npos);
    }
    // Whether the password signs carol in over HTTP (an identity cookie comes back).
    bool SignsIn(const std::string& password) const {
        HttpResult r =
            host_.PostForm("/kdx/keldrix.asp?Action=4005&iAction=2506",
                           {{"UserLoginName", "carol"}, {"UserPassword", password}}, Site());
        for (const std::string& h : r.Headers("Set-Cookie"))
            if (h.rfind("KELDRIX=", 0) == 0) return true;
        return false;
    }
    // The password line of a reminder mail.
    static std::string MailedPassword(const ReceivedMail& mail) {
        const size_t at = mail.body.find("Password: ");
        if (at == std::string::npos) return "";
        const size_t end = mail.body.find_first_of("\r\n", at);
        return mail.body.substr(at + 10, end - at - 10);
    }
    // Every file left under the mail spool.
    std::vector<std::string> SpoolFiles() const {
        std::vector<std::string> files;
        std::error_code ec;
        for (stdfs::recursive_directory_iterator it(host_.StateDir() + "/mail", ec), end;
             !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path().string());
        return files;
    }

    SmtpSink sink_;
    // The tests' own address stands in for a reverse proxy, so a test can name the
    // visitor's address.
    RunningHost host_{8, {"127.0.0.1"}};
};

TEST_F(MailOverHttp, TheOwnPasswordWorksUntilTheMailedOneIsUsed) {
    HttpResult page = Remind("Carol");
    EXPECT_NE(page.body.find("A new password has been sent"), std::string::npos) << page.body;
    std::vector<ReceivedMail> mails = sink_.WaitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"carol@example.org"});
    const std::string mailed = MailedPassword(mails[0]);
    ASSERT_EQ(mailed.size(), 16u) << mails[0].body;
    EXPECT_TRUE(SpoolFiles().empty());

    // Anyone may ask for a reminder: the member's own password goes on working.
    EXPECT_TRUE(SignsIn("own password"));
    EXPECT_TRUE(SignsIn("own password"));
    // The first sign-in with the mailed password makes it the password.
    EXPECT_TRUE(SignsIn(mailed));
    EXPECT_FALSE(SignsIn("own password"));
    EXPECT_TRUE(SignsIn(mailed));
}

TEST_F(MailOverHttp, ANewReminderReplacesTheMailedPassword) {
    Remind("carol");
    Remind("carol");
    std::vector<ReceivedMail> mails = sink_.WaitForMails(2);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_FALSE(SignsIn(MailedPassword(mails[0])));
    EXPECT_TRUE(SignsIn(MailedPassword(mails[1])));
}

// A mail that does not go changes nothing, says so, and leaves no file with the password.
TEST_F(MailOverHttp, AMailThatDoesNotGoChangesNothingAndSaysSo) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* text;
    };
    const Case cases[] = {
        {"no mail server", [&] { Setting("[email_servername]", " "); }, "mail server is not set"},
        {"server refuses", [&] { sink_.SetRefusing(true); }, "could not be sent"},
        {"no server there", [&] { Setting("[email_servername]", "127.0.0.1:1"); },
         "could not be sent"},
    };
    for (const Case& c : cases) {
        Setting("[email_servername]", sink_.Address());
        sink_.SetRefusing(false);
        c.arrange();
        HttpResult page = Remind("carol");
        SCOPED_TRACE(c.name);
        ExpectFailurePage(page, c.text);
        EXPECT_EQ(page.body.find("carol@example.org"), std::string::npos) << c.name;
        EXPECT_TRUE(SpoolFiles().empty()) << c.name;
        EXPECT_TRUE(QueryValue(Db(),
                               "SELECT ReminderPassword FROM KDXTUsers WHERE "
                               "LoginName='carol'")
                        .AsString()
                        .empty())
            << c.name;
        EXPECT_TRUE(SignsIn("own password")) << c.name;
    }
    EXPECT_TRUE(sink_.Mails().empty());
}

// Posted through the host by a signed-in administrator (who may subscribe to any message): a
// list of addresses is refused with its page, one address is stored.
TEST_F(MailOverHttp, ASubscriptionHoldsOneAddress) {
    HttpResult signedIn = host_.PostForm(
        "/kdx/keldrix.asp?Action=4005&iAction=2506",
        {{"UserLoginName", "Admin"}, {"UserPassword", RunningHost::kAdminPassword}}, Site());
    RequestOptions admin = Site();
    for (const std::string& h : signedIn.Headers("Set-Cookie"))
        if (h.rfind("KELDRIX=", 0) == 0)
            admin.cookies = {{"KELDRIX", h.substr(8, h.find(';') - 8)}};
    ASSERT_FALSE(admin.cookies.empty()) << signedIn.body;
    auto subscriptions = [&] {
        return QueryValue(Db(), "SELECT COUNT(*) FROM KDXTEmailNotifications").AsLong();
    };
    const int32_t before = subscriptions();
    for (const char* typed : {"a@example.org;b@example.org", "a@example.org, b@example.org",
                              "a@example.org\r\nBcc: b@example.org"}) {
        HttpResult r = host_.PostForm("/kdx/keldrix.asp?Action=6530&iAction=2506&mid=1",
                                      {{"UserEMail", typed}}, admin);
        EXPECT_NE(r.body.find("A subscription needs one e-mail address"), std::string::npos)
            << typed << r.body;
        EXPECT_EQ(subscriptions(), before) << typed;
    }
    host_.PostForm("/kdx/keldrix.asp?Action=6530&iAction=2506&mid=1",
                   {{"UserEMail", "a@example.org"}}, admin);
    EXPECT_EQ(subscriptions(), before + 1);
}

// A mail server that takes the connection and never answers holds the reminder's page for a
// moment only; the mail is followed after the page has answered, and when it fails in the
// end its password is taken back and no copy of it stays in the spool.
TEST_F(MailOverHttp, ASilentMailServerHoldsTheReminderOnlyBriefly) {
    BlackholeServer hole;
    Setting("[email_servername]", hole.Address());
    const auto start = std::chrono::steady_clock::now();
    HttpResult page = Remind("carol");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(4));
    ExpectFailurePage(page, "has not taken the reminder mail yet");
    EXPECT_FALSE(ReminderPassword("carol").empty()) << "the mail may still arrive";
    EXPECT_TRUE(SignsIn("own password"));

    ASSERT_TRUE(hole.WaitForConnections(1));
    hole.CloseAll();  // the mail fails now, long after its page
    for (int i = 0; i < 200 && !(ReminderPassword("carol").empty() && SpoolFiles().empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ReminderPassword("carol").empty());
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_TRUE(SignsIn("own password"));
}

// At most three reminders an hour reach one member, however many are asked at once; a
// limited request sends nothing and says when to try again. One address (an IPv6 address
// with its /64) asks for at most ten an hour, for whichever members.
TEST_F(MailOverHttp, RemindersAreLimitedPerMemberAndPerAddress) {
    std::vector<std::thread> askers;
    std::mutex mu;
    std::vector<std::string> pages;
    for (int i = 0; i < 8; ++i)
        askers.emplace_back([&, i] {
            HttpResult page = Remind("carol", "192.0.2." + std::to_string(i + 1));
            std::lock_guard lock(mu);
            pages.push_back(page.body);
        });
    for (auto& t : askers) t.join();
    int sent = 0, limited = 0;
    for (const std::string& body : pages) {
        // Beyond the few reminder pages that wait for the mail server, a page answers at once
        // with its mail on the way.
        sent += body.find("A new password has been sent") != std::string::npos ||
                body.find("has not taken the reminder mail yet") != std::string::npos;
        limited += body.find("A reminder was sent to this account recently") != std::string::npos;
    }
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(limited, 5);
    EXPECT_EQ(sink_.WaitForMails(3).size(), 3u);
    HttpResult again = Remind("carol", "192.0.2.99");
    ExpectFailurePage(again, "try again in 60 minutes");
    EXPECT_EQ(sink_.Mails().size(), 3u);

    for (int i = 0; i <= 10; ++i) AddMember("m" + std::to_string(i), "m@example.org");
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(Remind("m" + std::to_string(i), "2001:db8:0:1::" + std::to_string(i + 1))
                      .body.find("A new password has been sent"),
                  std::string::npos)
            << i;
    ExpectFailurePage(Remind("m10", "2001:db8:0:1:abcd::1"),
                      "Several reminders were asked from your address recently");
    EXPECT_NE(Remind("m10", "2001:db8:0:2::1").body.find("A new password has been sent"),
              std::string::npos);
    EXPECT_EQ(sink_.WaitForMails(14).size(), 14u);
}

}  // namespace
}  // namespace kdx::test
