// Registration, sign-in and the user pages over HTTP, served by the real host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "frame/mglobal.h"
#include "members/cSecurityBL.h"
#include "platform/asp/asp.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace kdx::test {
namespace {

// One request over a plain socket, so that no HTTP library decodes or re-encodes a header on
// the test's side: the Cookie header goes out and the Set-Cookie header comes back byte for
// byte. Answers the whole response ("" when the host cannot be reached).
// `source`: the loopback address the connection comes from ("": any).
std::string RawRequest(int port, const std::string& request, const char* source = "") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    if (*source) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return "";
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, n);
    }
    ::close(fd);
    return response;
}

std::string Base64(const std::string& in) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? k[v & 63] : '=';
    }
    return out;
}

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

    // The tests' own address stands in for a reverse proxy, so X-Forwarded-For sets the
    // client's address.
    RunningHost host_{8, {"127.0.0.1"}};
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
    EXPECT_NE(form.body.find("name=\"GroupsList\" value=\"Editors@KDXIS@\""), std::string::npos)
        << form.body;
    EXPECT_NE(form.body.find("name=\"AccessPermissionsList\" value=\"1024\""), std::string::npos);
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

// The identity cookie carries any login: characters that mean something in a cookie header
// or in URL encoding travel encoded once and come back unchanged, so the member stays signed
// in after the first page. The browser's side is a plain socket: the cookie goes back exactly
// as the host set it.
// The host's HTTP layer hands the Cookie header on as sent (a header decoded before the page
// sees it would turn "a%26b&PROOF=..." into "a&b&PROOF=...").
TEST_F(MembersOverHttp, AnyLoginStaysSignedInOnTheNextPages) {
    const std::string auth =
        "Authorization: Basic " +
        Base64(std::string(RunningHost::kAdminUser) + ":" + RunningHost::kAdminPassword) + "\r\n";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(host_.Port()) + "\r\n";
    const char* logins[] = {"john+forum@example.com",
                            "a&b",
                            "semi;colon",
                            "x=y",
                            "100%",
                            "two words",
                            "%41+%2B",
                            "\"quoted\""};
    for (const char* login : logins) {
        AddMember(login, "pw of member");
        const std::string form = "UserLoginName=" + asp::UrlEncode(login) +
                                 "&UserPassword=" + asp::UrlEncode("pw of member");
        std::string signedIn =
            RawRequest(host_.Port(),
                       "POST /kdx/keldrix.asp?Action=4005&iAction=2506 HTTP/1.1\r\n" + host + auth +
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: " +
                           std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
        const size_t at = signedIn.find("Set-Cookie: KELDRIX=");
        ASSERT_NE(at, std::string::npos) << login << signedIn;
        const size_t start = at + 12;
        const std::string cookie =
            signedIn.substr(start, signedIn.find_first_of(";\r", start) - start);
        EXPECT_EQ(cookie, "KELDRIX=UID=" + asp::UrlEncode(login) +
                              "&PROOF=" + cookie.substr(cookie.rfind('=') + 1))
            << "encoded once: " << login;
        const std::string shown = "data-login=\"" + keldrix::mglobal::HtmlEncode(login) + "\"";
        for (int i = 0; i < 2; ++i) {
            std::string next = RawRequest(
                host_.Port(), "GET /kdx/keldrix.asp?Action=2506 HTTP/1.1\r\n" + host + auth +
                                  "Cookie: " + cookie + "\r\nConnection: close\r\n\r\n");
            EXPECT_NE(next.find(shown), std::string::npos) << login << ", page " << i;
        }
    }
}

// Failed sign-ins lock only the failing address (an IPv6 address with its /64), for the
// forum's sign-in and for the installation administrator's Basic check; X-Forwarded-For
// names the client only on a connection from a trusted proxy.
TEST_F(MembersOverHttp, FailedSignInsLockOnlyTheFailingAddress) {
    struct Case {
        const char* name;
        const char* failing;  // the client the wrong passwords come from
        const char* refused;  // a client refused afterwards, right password and all
        const char* admitted;
    };
    const Case cases[] = {
        {"IPv4", "192.0.2.1", "192.0.2.1", "192.0.2.2"},
        {"IPv6 by its /64", "2001:db8:5:6::1", "2001:db8:5:6:ffff::9", "2001:db8:5:7::1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string login = "member" + std::to_string(n++);
        AddMember(login, "right");
        auto signIn = [&](const char* client, const std::string& password) {
            RequestOptions options = Options();
            options.headers = {{"X-Forwarded-For", client}};
            return !CookieOf(host_.PostForm("/kdx/keldrix.asp?Action=4005&iAction=2506",
                                            {{"UserLoginName", login}, {"UserPassword", password}},
                                            options))
                        .empty();
        };
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(signIn(c.failing, "wrong"));
        EXPECT_FALSE(signIn(c.refused, "right"));
        EXPECT_TRUE(signIn(c.admitted, "right"));
    }

    // From a peer that is no trusted proxy the header is ignored: its guesses count for the
    // peer, whatever address the header names.
    AddMember("viaother", "right");
    auto rawSignIn = [&](const char* peer, const char* forwarded, const char* password) {
        const std::string body = std::string("UserLoginName=viaother&UserPassword=") + password;
        const std::string response = RawRequest(
            host_.Port(),
            "POST /kdx/keldrix.asp?Action=4005&iAction=2506 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Authorization: Basic " +
                Base64(std::string(RunningHost::kAdminUser) + ":" + RunningHost::kAdminPassword) +
                "\r\nX-Forwarded-For: " + forwarded +
                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            peer);
        EXPECT_NE(response.find("HTTP/1.1"), std::string::npos) << "no answer from " << peer;
        return response.find("Set-Cookie: KELDRIX=") != std::string::npos;
    };
    for (int i = 0; i < 5; ++i)
        rawSignIn("127.0.0.2", ("192.0.2." + std::to_string(100 + i)).c_str(), "wrong");
    EXPECT_FALSE(rawSignIn("127.0.0.2", "192.0.2.200", "right"));
    EXPECT_TRUE(rawSignIn("127.0.0.1", "192.0.2.100", "right"));
}

TEST_F(MembersOverHttp, GuessingTheInstallationPasswordLocksOnlyTheGuessingAddress) {
    auto basic = [&](const char* client, const char* password) {
        RequestOptions options = RequestOptions::WithBasic(RunningHost::kAdminUser, password);
        options.headers = {{"X-Forwarded-For", client}};
        return host_.Get("/kdx/keldrix.css", options).status;
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(basic("198.51.100.1", "guess"), 401);
    EXPECT_EQ(basic("198.51.100.1", RunningHost::kAdminPassword), 401);
    EXPECT_EQ(basic("198.51.100.2", RunningHost::kAdminPassword), 200);
}

}  // namespace
}  // namespace kdx::test
