// Registration, sign-in and the user pages over HTTP, served by the real host.
#include <gtest/gtest.h>

#include <fstream>

#include "frame/mglobal.h"
#include "members/cSecurityBL.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace kdx::test {
namespace {

class MembersOverHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        // Entry pages of the installation's own site, on its database.
        const std::string db = host_.StateDir() + "/site/databases/demo.mdb";
        for (const char* page : {"keldrix.asp", "kdxadmin.asp"}) {
            std::ofstream out(host_.SiteWebDir() + "/" + page);
            out << "<%\nSet forum = Server.CreateObject(\"KELDRIX2.Forum\")\n"
                   "forum.ConnectionString = \"Provider=SQLite;Data Source="
                << db << "\"\n%>\n";
        }
    }
    // Every request to the site carries the installation administrator's credentials.
    RequestOptions Options(std::string cookie = "") const {
        RequestOptions options;
        options.admin = true;
        if (!cookie.empty()) options.cookies = {{"KELDRIX", cookie}};
        return options;
    }
    // The "KELDRIX" Set-Cookie header, or "".
    static std::string IdentityCookieHeader(const HttpResult& r) {
        for (const std::string& h : r.Headers("Set-Cookie"))
            if (h.rfind("KELDRIX=", 0) == 0) return h;
        return "";
    }

    // The site's own database, where the tests arrange rows.
    std::string SiteDb() const {
        return "Provider=SQLite;Data Source=" + host_.StateDir() + "/site/databases/demo.mdb";
    }
    // An approved member with that password, in "KELDRIX Users".
    void AddMember(const std::string& login, const std::string& password,
                   const std::string& email = "") const {
        auto q = [](const std::string& t) { return "'" + keldrix::mglobal::SqlQuote(t) + "'"; };
        ExecSql(SiteDb(),
                "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, "
                "DateCreated, PreferedView, Approved, System) VALUES (" +
                    q(login) + ", 'F', 'L', " + q(email) + ", " +
                    q(keldrix::cSecurityBL::HashPassword(password)) +
                    ", '2026-05-01 10:00:00', 1, 1, 0)");
        ExecSql(SiteDb(),
                "INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', " +
                    q(login) + ")");
    }
    // The cookie's "name=value" as a browser sends it back, or "".
    static std::string CookieOf(const HttpResult& r) {
        std::string header = IdentityCookieHeader(r);
        return header.empty() ? "" : header.substr(8, header.find(';') - 8);
    }

    RunningHost host_;
};

TEST_F(MembersOverHttp, RegisterSignInAndListTheUsers) {
    HttpResult registered = host_.PostForm("/kdx/keldrix.asp?Action=4020&iAction=4170",
                                           {{"UserLoginName", "webber"},
                                            {"UserFirstName", "Web"},
                                            {"UserLastName", "Member"},
                                            {"UserEmail", "webber@example.org"},
                                            {"UserPassword", "web pass"},
                                            {"UserMessageView", "1"}},
                                           Options());
    ASSERT_EQ(registered.status, 200);
    EXPECT_NE(registered.body.find("name=\"UserPassword\""), std::string::npos)
        << registered.body;  // the sign-in form follows
    EXPECT_EQ(IdentityCookieHeader(registered), "");

    HttpResult refused = host_.PostForm(
        "/kdx/kdxadmin.asp?Action=4005&iAction=20",
        {{"UserLoginName", "Admin"}, {"UserPassword", "not the password"}}, Options());
    EXPECT_EQ(IdentityCookieHeader(refused), "");

    HttpResult signedIn = host_.PostForm(
        "/kdx/kdxadmin.asp?Action=4005&iAction=20",
        {{"UserLoginName", "admin"}, {"UserPassword", RunningHost::kAdminPassword}}, Options());
    ASSERT_EQ(signedIn.status, 200);
    std::string header = IdentityCookieHeader(signedIn);
    EXPECT_NE(header.find("HttpOnly"), std::string::npos) << header;
    EXPECT_NE(header.find("SameSite=Strict"), std::string::npos) << header;
    EXPECT_EQ(header.find("Secure"), std::string::npos) << header;
    std::string cookie = header.substr(8, header.find(';') - 8);
    EXPECT_EQ(cookie.rfind("UID=Admin&PROOF=", 0), 0u) << cookie;

    HttpResult users = host_.Get("/kdx/kdxadmin.asp?Action=4000&sb=LoginName", Options(cookie));
    ASSERT_EQ(users.status, 200);
    EXPECT_NE(users.body.find("value=\"webber\""), std::string::npos) << users.body;
    EXPECT_NE(users.body.find("<h1>Users</h1>"), std::string::npos);

    // Without the identity cookie the same page is the sign-in form.
    HttpResult anonymous = host_.Get("/kdx/kdxadmin.asp?Action=4000", Options());
    EXPECT_EQ(anonymous.body.find("value=\"webber\""), std::string::npos);
    EXPECT_NE(anonymous.body.find("name=\"UserLoginName\""), std::string::npos);
}

TEST_F(MembersOverHttp, GroupsAndRightsPagesWork) {
    HttpResult signedIn = host_.PostForm(
        "/kdx/kdxadmin.asp?Action=4005&iAction=3500",
        {{"UserLoginName", "Admin"}, {"UserPassword", RunningHost::kAdminPassword}}, Options());
    std::string header = IdentityCookieHeader(signedIn);
    std::string cookie = header.substr(8, header.find(';') - 8);
    EXPECT_NE(signedIn.body.find("KELDRIX Administrators"), std::string::npos) << signedIn.body;

    host_.PostForm("/kdx/kdxadmin.asp?Action=3520&iAction=3500",
                   {{"GroupName", "Editors"}, {"GroupDescription", "Edit <things>"}},
                   Options(cookie));
    HttpResult groups = host_.Get("/kdx/kdxadmin.asp?Action=3500", Options(cookie));
    EXPECT_NE(groups.body.find("Edit &lt;things&gt;"), std::string::npos) << groups.body;

    HttpResult granted =
        host_.PostForm("/kdx/kdxadmin.asp?Action=5020&iAction=5000",
                       {{"fid", "1"}, {"GroupsList", "Editors"}, {"AccessPermissionsList", "1024"}},
                       Options(cookie));
    EXPECT_NE(granted.body.find("value=\"Editors@KDXIS@1024@KDXIS@\""), std::string::npos)
        << granted.body;
    HttpResult form =
        host_.Get("/kdx/kdxadmin.asp?Action=5010&fid=1&iAction=5000", Options(cookie));
    EXPECT_NE(form.body.find("<SELECT Name=\"GroupsList\">"), std::string::npos) << form.body;
    EXPECT_NE(form.body.find("<SELECT Name=\"AccessPermissionsList\">"), std::string::npos);
}

// Password guessing over HTTP: after a few wrong passwords for one login the right one is
// answered as a wrong one for a while (the sign-in page again, no cookie); other members
// signing in from the same address go on.
TEST_F(MembersOverHttp, GuessingAPasswordIsRefusedAfterAFewFailures) {
    AddMember("guessed", "right pw");
    AddMember("bystander", "own pw");
    auto signIn = [&](const std::string& login, const std::string& password) {
        return host_.PostForm("/kdx/keldrix.asp?Action=4005&iAction=2506",
                              {{"UserLoginName", login}, {"UserPassword", password}}, Options());
    };
    for (int i = 0; i < 5; ++i) {
        HttpResult wrong = signIn("guessed", "guess " + std::to_string(i));
        ASSERT_EQ(wrong.status, 200);
        EXPECT_EQ(CookieOf(wrong), "");
    }
    HttpResult right = signIn("GUESSED", "right pw");
    EXPECT_EQ(CookieOf(right), "");
    EXPECT_NE(right.body.find("name=\"UserPassword\""), std::string::npos) << right.body;
    EXPECT_NE(CookieOf(signIn("bystander", "own pw")), "");
}

}  // namespace
}  // namespace kdx::test
