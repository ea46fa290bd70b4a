// The login proof: issued as 32 lower-case hex digits, kept only as its digest, honoured
// only while it is the member's current one.
#include <gtest/gtest.h>

#include "../frame/frame_fixture.h"
#include "frame/AppError.h"
#include "members/cUsersBL.h"
#include "platform/crypto/crypto.h"
#include "support/forum.h"

namespace keldrix {
namespace {

class LoginProof : public kdx::test::FrameDb {};

TEST_F(LoginProof, IssuedProofIsStoredOnlyAsItsDigest) {
    std::string proof = cUsersBL::IssueLoginProof(connection_, "Admin");
    ASSERT_EQ(proof.size(), 32u);
    EXPECT_EQ(proof.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Value("SELECT LoginProof FROM KDXTUsers WHERE LoginName='Admin'").AsString(),
              kdx::crypto::Sha256Hex(proof));
    EXPECT_TRUE(cUsersBL::IsValidLoginProof(connection_, "Admin", proof));
}

TEST_F(LoginProof, OnlyTheCurrentWellFormedProofHolds) {
    std::string first = cUsersBL::IssueLoginProof(connection_, "Admin");
    std::string second = cUsersBL::IssueLoginProof(connection_, "Admin");
    struct Case {
        std::string login, proof;
        bool valid;
    } cases[] = {
        {"Admin", second, true},
        {"Admin", first, false},  // replaced by the later login
        {"Admin", kdx::vb::UCase(second), false},
        {"Admin", second.substr(0, 31), false},
        {"Admin", second + "0", false},
        {"Admin", "", false},
        {"Anonymous", second, false},  // no proof stored
        {"Nobody", second, false},
        {"x' OR '1'='1", second, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(cUsersBL::IsValidLoginProof(connection_, k.login, k.proof), k.valid)
            << k.login << " / " << k.proof;
}

TEST_F(LoginProof, MissingColumnIsAddedByTheFirstLogin) {
    Exec("ALTER TABLE KDXTUsers DROP COLUMN LoginProof");
    EXPECT_FALSE(cUsersBL::IsValidLoginProof(connection_, "Admin", std::string(32, 'a')));
    std::string proof = cUsersBL::IssueLoginProof(connection_, "Admin");
    EXPECT_TRUE(cUsersBL::IsValidLoginProof(connection_, "Admin", proof));
}

TEST_F(LoginProof, StoreFailureIsReportedByTheConvention) {
    Exec("DROP TABLE KDXTUsers");
    try {
        cUsersBL::IssueLoginProof(connection_, "Admin");
        FAIL() << "no error raised";
    } catch (const AppError& e) {
        EXPECT_EQ(e.Number(), AppErrorNumber);
        EXPECT_EQ(e.Text().rfind("-2147216504 - -2147216504 - ", 0), 0u) << e.Text();
    }
}

TEST_F(LoginProof, CookieServesTheMemberOrAnonymous) {
    std::string proof = cUsersBL::IssueLoginProof(connection_, "Admin");
    std::string stale = kdx::test::IdentityCookie(cs_, "Admin");  // replaced below
    std::string current = kdx::test::IdentityCookie(cs_, "Admin");
    struct Case {
        std::string cookie, shown;
    } cases[] = {
        {current, "Forum"},
        {stale, "Anonymous"},
        {"UID=Admin&PROOF=" + proof, "Anonymous"},
        {"UID=Admin&PROOF=" + kdx::vb::UCase(current.substr(current.size() - 32)), "Anonymous"},
        {"UID=Admin", "Anonymous"},
    };
    AddTemplate("[page_keldrixadmin]", "<p>[userconnectedfirstname]</p>", 1);
    for (const auto& k : cases) {
        kdx::test::PageRequest r;
        r.page = kdx::test::kAdminPage;
        r.query = "Action=20";
        r.cookies = {{"KELDRIX", k.cookie}};
        r.loginAs = std::nullopt;
        // Action 20 needs the administration rule: open Admin's window for the check.
        kdx::test::SetVisitStamps(cs_, "Admin", std::nullopt, kdx::vb::Now());
        std::string body = kdx::test::RunPage(cs_, r).body;
        bool admin = body.find("<p>Forum</p>") != std::string::npos;
        EXPECT_EQ(admin, k.shown == "Forum") << k.cookie << ": " << body;
        // No request rewrites the identity cookie.
        EXPECT_TRUE(kdx::test::RunPage(cs_, r).cookies.empty());
    }
}

// A forum page asks for the rights of the cookie's login before its proof is checked (they
// travel with the user row): a cookie whose proof does not hold is served exactly the page of
// a visitor, on a folder that only an administrator may read.
TEST_F(LoginProof, RightsAskedAheadServeOnlyAMemberWhoseProofHolds) {
    Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=1");
    const std::string stale = kdx::test::IdentityCookie(cs_, "Admin");
    const std::string current = kdx::test::IdentityCookie(cs_, "Admin");
    auto page = [&](const std::string& cookie) {
        kdx::test::PageRequest r;
        r.page = kdx::test::kForumPage;
        r.query = "Action=2506&fid=1";
        if (!cookie.empty()) r.cookies = {{"KELDRIX", cookie}};
        r.loginAs = std::nullopt;
        return kdx::test::RunPage(cs_, r).body;
    };
    const std::string visitor = page("");
    ASSERT_NE(page(current), visitor) << "the administrator reads the folder";
    for (const std::string& cookie :
         {stale, "UID=Admin&PROOF=" + std::string(32, '0'), std::string("UID=Admin")})
        EXPECT_EQ(page(cookie), visitor) << cookie;
    EXPECT_NE(page(current), visitor) << "and still does after the refusals";
}

}  // namespace
}  // namespace keldrix
