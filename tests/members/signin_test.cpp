// Sign-in, registration and the password reminder, through whole requests.
#include <gtest/gtest.h>

#include "frame/cContext.h"
#include "members/cSecurityBL.h"
#include "members/cUsersUI.h"
#include "members/members_fixture.h"
#include "platform/crypto/crypto.h"

namespace kdx::test {
namespace {

using keldrix::cSecurityBL;

// Posts the member forms and holds three results against each other: the page written, the cookies
// sent and the row in KDXTUsers. SetUp gives Admin a known password and puts short marker texts
// into two templates, so a search for LOGIN PAGE or ADMIN HOME tells which page came out. The
// first successful sign-in replaces the clear password by its hash, and each one replaces the
// login proof, so the order of sign-ins inside a test matters. The last test sends no request and
// fills the mail texts directly.
class SignIn : public MembersDb {
  protected:
    void SetUp() override {
        MembersDb::SetUp();
        // Admin's password as older data kept it: in clear.
        Exec("UPDATE KDXTUsers SET Password='Secret Word' WHERE LoginName='Admin'");
        // The token shows which action the sign-in page will go on to, so a test can see that
        // iAction was kept.
        AddTemplate("[page_login]", "LOGIN PAGE initial=[initialaction]");
        AddTemplate("[page_keldrixadmin]", "ADMIN HOME of [userconnectedloginname]");
    }
    PageResult Login(const std::string& page, const std::string& query, const std::string& login,
                     const std::string& password,
                     std::vector<std::pair<std::string, std::string>> cookies = {}) {
        // Only the two fields are posted; the query makes it a sign-in with Action=4005, and
        // iAction names the action to open afterwards.
        PageRequest request;
        request.page = page;
        request.query = query;
        request.form = {{"UserLoginName", login}, {"UserPassword", password}};
        request.cookies = std::move(cookies);
        return RunPage(cs_, request);
    }
    std::string StoredPassword(const std::string& login = "Admin") {
        return Value("SELECT Password FROM KDXTUsers WHERE LoginName=" + Q(login)).AsString();
    }
};

TEST_F(SignIn, RightPasswordWritesTheIdentityCookieAndOpensTheNextPage) {
    // Differs from the stored "Secret Word" in letter case and in the blanks around it, and is
    // accepted all the same.
    PageResult page = Login(kAdminPage, "Action=4005&iAction=20", "admin", "  secret word ");
    EXPECT_NE(page.body.find("ADMIN HOME of Admin"), std::string::npos) << page.body;
    EXPECT_EQ(page.CookieKey("KELDRIX", "UID"), "Admin");  // as stored, not as typed
    std::string proof = page.CookieKey("KELDRIX", "PROOF").value_or("");
    ASSERT_EQ(proof.size(), 32u);
    EXPECT_EQ(Value("SELECT LoginProof FROM KDXTUsers WHERE LoginName='Admin'").AsString(),
              crypto::Sha256Hex(proof));
    const asp::CookieOut& cookie = page.cookies.at(0);
    // HttpOnly keeps the cookie from page scripts, and SameSite=Strict keeps browsers from sending
    // it with requests that come from other sites.
    EXPECT_TRUE(cookie.httpOnly);
    EXPECT_EQ(cookie.sameSite, "Strict");
    // This request does not claim HTTPS. A Secure cookie would not come back over plain HTTP, and
    // the member would look signed out.
    EXPECT_FALSE(cookie.secure);
    // With an expiry date the cookie outlasts the browser session.
    ASSERT_TRUE(cookie.expires);

    // The clear password was accepted once and is now kept only as its hash.
    EXPECT_TRUE(crypto::IsPasswordHash(StoredPassword()));
    // This sign-in meets the stored hash and no longer the clear text, so it shows that the hash
    // accepts the same password.
    EXPECT_NE(
        Login(kAdminPage, "Action=4005&iAction=20", "Admin", "Secret Word").body.find("ADMIN HOME"),
        std::string::npos);

    // The cookie identifies the member on the next request.
    PageRequest next;
    next.page = kAdminPage;
    next.query = "Action=20";
    // Signs in once more for a fresh proof: the one read above was replaced by the second sign-in
    // and would be refused.
    next.cookies = {
        {"KELDRIX", "UID=Admin&PROOF=" + Login(kAdminPage, "Action=4005", "Admin", "Secret Word")
                                             .CookieKey("KELDRIX", "PROOF")
                                             .value_or("")}};
    EXPECT_NE(RunPage(cs_, next).body.find("ADMIN HOME of Admin"), std::string::npos);
}

// Signing in from the sign-in page itself (after registering, say) goes on to the forum or
// the administration home, not back to the empty form; the form names its folder as a number.
TEST_F(SignIn, SignInFromTheSignInPageGoesOnAndTheFormCarriesNoRawToken) {
    // Replaces the marker text of SetUp, so in this test a plain LOGIN in the body stands for the
    // sign-in form.
    AddTemplate("[page_login]", "LOGIN fid=[folderid]");
    struct Case {
        const char* page;
        const char* query;
        const char* expected;
    } cases[] = {
        {kAdminPage, "Action=4005&iAction=4170", "ADMIN HOME of Admin"},
        {kAdminPage, "Action=4005", "ADMIN HOME of Admin"},
    };
    for (const Case& c : cases) {
        PageResult page = Login(c.page, c.query, "admin", "secret word");
        EXPECT_NE(page.body.find(c.expected), std::string::npos) << c.query << page.body;
        EXPECT_EQ(page.body.find("LOGIN"), std::string::npos) << c.query;
    }
    // Without a fid the token becomes 0 and is not left standing in the form.
    EXPECT_NE(AsVisitor("Action=4170").body.find("LOGIN fid=0"), std::string::npos);
    EXPECT_NE(AsVisitor("Action=4170&fid=7").body.find("LOGIN fid=7"), std::string::npos);
}

TEST_F(SignIn, CookieIsSecureOverHttps) {
    PageRequest request;
    request.page = kAdminPage;
    request.query = "Action=4005&iAction=20";
    request.form = {{"UserLoginName", "Admin"}, {"UserPassword", "Secret Word"}};
    // ASP tells the scheme by the server variable HTTPS, which is "on" for an encrypted request.
    request.serverVariables = {{"HTTPS", "on"}};
    PageResult page = RunPage(cs_, request);
    ASSERT_FALSE(page.cookies.empty());
    EXPECT_TRUE(page.cookies[0].secure);
}

TEST_F(SignIn, WrongPasswordWritesTheLoginPageAndNoCookie) {
    struct Case {
        const char* login;
        const char* password;
    } cases[] = {{"Admin", "wrong"}, {"Admin", ""}, {"nobody", "Secret Word"}};
    for (const auto& c : cases) {
        // The request already carries a cookie, so the check below also shows that a refused
        // sign-in neither renews nor deletes it.
        PageResult page = Login(kAdminPage, "Action=4005&iAction=20", c.login, c.password,
                                {{"KELDRIX", "UID=Anonymous&PROOF=0123"}});
        // The form keeps iAction 20, so a second try with the right password can still go on to
        // the page first asked for.
        EXPECT_NE(page.body.find("LOGIN PAGE initial=20"), std::string::npos) << page.body;
        EXPECT_TRUE(page.cookies.empty()) << c.login << "/" << c.password;
    }
    // Only a successful sign-in turns the clear password into a hash; three refusals leave it as
    // it was.
    EXPECT_EQ(StoredPassword(), "Secret Word");
    // An unapproved member never signs in.
    Exec("UPDATE KDXTUsers SET Approved=0 WHERE LoginName='Admin'");
    // Login and password are right here, so the refusal can only come from Approved=0.
    EXPECT_TRUE(
        Login(kAdminPage, "Action=4005&iAction=20", "Admin", "Secret Word").cookies.empty());
}

TEST_F(SignIn, AnAccountWithoutPasswordNeverSignsIn) {
    Exec("UPDATE KDXTUsers SET Password='' WHERE LoginName='Admin'");
    // The typed password equals the stored one, both being empty, so a bare comparison would let
    // this through.
    EXPECT_TRUE(Login(kAdminPage, "Action=4005&iAction=20", "Admin", "").cookies.empty());
}

// LastVisit is stored only by a login on the forum page onto a folder where the member's groups
// hold the login-screen right.
TEST_F(SignIn, LastVisitIsStampedOnlyForALoginScreenFolderOnTheForumPage) {
    Exec("UPDATE KDXTUsers SET LastVisit='2020-01-01 00:00:00' WHERE LoginName='Admin'");
    Exec(
        "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
        "Permission) VALUES (77, 'KELDRIX Administrators', 0, '', 8192)");
    // The clock is fixed so that the stamp can be compared to the second.
    vb::SetNowOverride(*DateTime::Parse("2026-07-08 09:10:11"));
    // The first three cases each lack one condition: no folder, a folder without the right, the
    // wrong page. The one that stamps comes last, because its date would stay in the row and spoil
    // a case after it.
    struct Case {
        const char* page;
        const char* query;
        const char* lastVisit;
    } cases[] = {
        {kForumPage, "Action=4005&iAction=4170", "2020-01-01"},
        {kForumPage, "Action=4005&iAction=4170&fid=5", "2020-01-01"},
        {kAdminPage, "Action=4005&iAction=4170&fid=77", "2020-01-01"},
        {kForumPage, "Action=4005&iAction=4170&fid=77", "2026-07-08 09:10:11"},
    };
    for (const auto& c : cases) {
        Login(c.page, c.query, "Admin", "Secret Word");
        // A time of midnight is left out of the text, so the stored 2020-01-01 00:00:00 reads as
        // 2020-01-01.
        EXPECT_EQ(Value("SELECT LastVisit FROM KDXTUsers WHERE LoginName='Admin'").AsString(),
                  c.lastVisit)
            << c.page << "?" << c.query;
    }
}

TEST_F(SignIn, RegistrationThroughTheFormsAndThenSignIn) {
    AddTemplate("[page_adduser]", "FORM [userloginname]|[userpreferedmessageviewisthreaded]");
    // An empty form has no login name and the threaded view already ticked.
    EXPECT_NE(AsVisitor("Action=4010").body.find("FORM |CHECKED"), std::string::npos);

    PageResult page = AsVisitor("Action=4020&iAction=4170", {{"UserLoginName", "newbie"},
                                                             {"UserFirstName", "New"},
                                                             {"UserLastName", "Member"},
                                                             {"UserEmail", "newbie@example.org"},
                                                             {"UserPassword", "Pass Word"},
                                                             {"UserMessageView", "70000"}});
    EXPECT_NE(page.body.find("LOGIN PAGE"), std::string::npos) << page.body;
    EXPECT_TRUE(page.cookies.empty());  // a new member is not signed in
    // The posted view 70000 does not fit a 16-bit integer. The registration goes through even so,
    // and 0 is stored.
    EXPECT_EQ(Value("SELECT PreferedView FROM KDXTUsers WHERE LoginName='newbie'").AsLong(), 0);
    // The sign-in works straight after registering, so the new row is already approved.
    EXPECT_NE(Login(kForumPage, "Action=4005&iAction=4170", "newbie", "Pass Word")
                  .CookieKey("KELDRIX", "UID"),
              std::nullopt);

    // A second registration of the same login, in any letter case, ends on the error page.
    page = AsVisitor("Action=4020&iAction=4170", {{"UserLoginName", " NEWBIE"}});
    EXPECT_NE(page.body.find("-2147216504 - This login name is already taken"), std::string::npos)
        << page.body;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers WHERE LoginName LIKE '%newbie%'"), 1);
}

TEST_F(SignIn, ReminderForAMissingLoginWritesTheFailedPage) {
    AddTemplate("[page_reminduserfailed]", "NO SUCH ACCOUNT");
    PageResult page = AsVisitor("Action=4140", {{"UserLoginName", "ghost"}});
    EXPECT_NE(page.body.find("NO SUCH ACCOUNT"), std::string::npos) << page.body;
}

// A reminder whose mail cannot even be queued (no mail spool here) changes nothing and does
// not say a mail was sent.
TEST_F(SignIn, ReminderThatCannotQueueItsMailChangesNothing) {
    AddTemplate("[page_remindusersuccess]", "SENT");
    // The address is set so that the reminder fails on the mail itself and not on a missing
    // address, which the next test covers.
    Exec("UPDATE KDXTUsers SET EMail='admin@example.org' WHERE LoginName='Admin'");
    std::string before = StoredPassword();
    PageResult page = AsVisitor("Action=4140", {{"UserLoginName", "admin"}});
    EXPECT_EQ(page.body.find("SENT"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("The reminder mail could not be sent"), std::string::npos)
        << page.body;
    EXPECT_EQ(StoredPassword(), before);
    // The new password must not be left in the row either, since no mail has told the member about
    // it.
    EXPECT_EQ(Value("SELECT ReminderPassword FROM KDXTUsers WHERE LoginName='Admin'").AsString(),
              "");
    EXPECT_TRUE(cSecurityBL::IsValidLogin(connection_, "Admin", "Secret Word"));
}

// An account without an address keeps its password: nobody could read the new one.
TEST_F(SignIn, ReminderForAnAccountWithoutAddressChangesNothing) {
    // This is the same template that a missing login gets.
    AddTemplate("[page_reminduserfailed]", "NO ADDRESS");
    Exec("UPDATE KDXTUsers SET EMail='' WHERE LoginName='Admin'");
    std::string before = StoredPassword();
    PageResult page = AsVisitor("Action=4140", {{"UserLoginName", "admin"}});
    EXPECT_NE(page.body.find("NO ADDRESS"), std::string::npos) << page.body;
    EXPECT_EQ(StoredPassword(), before);
}

// The reminder mail's texts: the member's own address, the new password, no HTML encoding.
TEST_F(SignIn, ReminderMailCarriesTheNewPasswordToTheStoredAddress) {
    // Both values hold characters that HTML encoding would change: & would become &amp; and <Al>
    // would become &lt;Al&gt;, which spoils an address.
    Exec("UPDATE KDXTUsers SET EMail='a&b@example.org', FirstName='<Al>' WHERE LoginName='Admin'");
    keldrix::cContext context;
    // The connection string and the scripting context are both in place before Initialize is
    // called.
    context.SetConnectionString(cs_);
    asp::MemoryContext request;
    request.SetPage(kForumPage);
    context.SetScriptingContext(&request);
    ASSERT_TRUE(context.Initialize());
    std::string subject = "For [userloginname]";
    std::string body = "Hi [userfirstname], use [userpassword]";
    std::string recipient = "[useremail]";
    // The texts are filled in place through the pointers. The password comes from the argument,
    // since the row still holds "Secret Word", and the final false turns HTML encoding off.
    keldrix::cUsersUI::FillUserTokens(context, "admin", {&subject, &body, &recipient}, "n3wpass",
                                      false);
    // The login was passed as "admin"; the text shows the name as it is stored.
    EXPECT_EQ(subject, "For Admin");
    EXPECT_EQ(body, "Hi <Al>, use n3wpass");
    EXPECT_EQ(recipient, "a&b@example.org");
}

}  // namespace
}  // namespace kdx::test
