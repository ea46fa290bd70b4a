// Reading the request: conversions, identity, form values, cookies and output.
#include "frame/cContext.h"

#include <gtest/gtest.h>

#include "frame_fixture.h"
#include "members/cUsersBL.h"

namespace keldrix {
namespace {

using kdx::test::FrameDb;

// Feeds requests built in memory to cContext and checks what it makes of them. Serve creates the
// request, gives it and the connection string to a new context, and calls Initialize, which reads
// the request and opens the database; the tests then ask the context for the converted values.
// Output and cookies travel the other way and are inspected on the in-memory request, which the
// fixture keeps alive because the context is handed only a pointer to it.
class ContextRequest : public FrameDb {
  protected:
    // A context initialised on a request built by the given function.
    template <class Build>
    std::unique_ptr<cContext> Serve(Build build) {
        // Replaces the request of the previous call, so a context from an earlier Serve must not
        // be asked for request data after this.
        sc_ = std::make_unique<kdx::asp::MemoryContext>();
        sc_->SetPage("/forum/keldrix.asp");
        build(*sc_);
        auto c = std::make_unique<cContext>();
        c->SetScriptingContext(sc_.get());
        c->SetConnectionString(cs_);
        // A fatal assertion returns without a value and cannot be used in a function that returns
        // one, hence EXPECT.
        EXPECT_TRUE(c->Initialize());
        return c;
    }
    std::unique_ptr<cContext> Query(const std::string& query) {
        return Serve([&](kdx::asp::MemoryContext& sc) {
            // An empty text leaves the query unset, which is the case that the tests for pages
            // without a query need.
            if (!query.empty()) sc.SetQuery(query);
        });
    }
    std::unique_ptr<kdx::asp::MemoryContext> sc_;
};

// The page's reads share one read transaction on either engine, and a query that fails in it
// (a missing table) stops none of the reads after it.
TEST_F(ContextRequest, ReadsGoOnPastAFailedQuery) {
    kdx::ado::Connection page;
    ASSERT_TRUE(page.Open(cs_).ok());
    page.SetReadSnapshot(true);
    // Gives "(failed)" when the query itself fails, so that a broken read differs from an empty or
    // unexpected body.
    auto body = [&](const char* name) {
        kdx::ado::Recordset rs;
        if (!rs.Open(std::string("SELECT Body FROM KDXTConfigs WHERE Name='") + name + "'", page)
                 .ok())
            return std::string("(failed)");
        return rs.Value("Body").AsString();
    };
    EXPECT_EQ(body("[idlastfolderadded]"), "22");
    kdx::ado::Recordset missing;
    EXPECT_FALSE(missing.Open("SELECT * FROM KDXTNoSuchTable", page).ok());
    EXPECT_EQ(body("[idlastfolderadded]"), "22");
    // This change is made outside page, while page may still be holding its snapshot. The new
    // value is expected only after page has done a write of its own.
    Exec("UPDATE KDXTConfigs SET Body='23' WHERE Name='[idlastfolderadded]'");
    EXPECT_EQ(body("[idlastmessageadded]"), "0");
    ASSERT_TRUE(
        page.Execute("UPDATE KDXTConfigs SET Body='1' WHERE Name='[idlastmessageadded]'").ok());
    EXPECT_EQ(body("[idlastfolderadded]"), "23");  // a new read transaction after the write
}

TEST_F(ContextRequest, NumberConversionsOfTheRequestValues) {
    // A missing fid or mid gives 0, but one that is present and unusable gives -1. The other
    // numbers fall back to their defaults, 1 for the starting record and 0 elsewhere, also for -5
    // as iAction and 0 as frm. Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    // 99999999999 is beyond the 32-bit maximum of 2147483647 and counts as unusable.
    struct Case {
        std::string query;
        int32_t folder, message, initial, start, action, forumView;
    } cases[] = {
        {"x=1", 0, 0, 0, 1, 0, 0},
        {"fid=&mid=", -1, -1, 0, 1, 0, 0},
        {"fid=abc&mid=abc&iAction=abc&frm=abc&Action=abc&ForumView=abc", -1, -1, 0, 1, 0, 0},
        {"fid=7&mid=8&iAction=20&frm=21&Action=2505&ForumView=2", 7, 8, 20, 21, 2505, 2},
        {"fid=2.5&mid=3.5", 2, 4, 0, 1, 0, 0},
        {"iAction=-5", 0, 0, 0, 1, 0, 0},
        {"iAction=&frm=0", 0, 0, 0, 1, 0, 0},
        {"fid=99999999999", -1, 0, 0, 1, 0, 0},
    };
    for (const auto& k : cases) {
        auto c = Query(k.query);
        EXPECT_EQ(c->FolderID(), k.folder) << k.query;
        EXPECT_EQ(c->MessageID(), k.message) << k.query;
        EXPECT_EQ(c->InitialAction(), k.initial) << k.query;
        EXPECT_EQ(c->RecordToStartWith(), k.start) << k.query;
        EXPECT_EQ(c->ActionID(), k.action) << k.query;
        EXPECT_EQ(c->ForumView(), k.forumView) << k.query;
        EXPECT_TRUE(c->PagePending());
    }
}

TEST_F(ContextRequest, SortOrderAndSearchText) {
    // Non-zero numbers and the word true in any case switch the order on; an empty, missing or
    // unknown text leaves it off.
    struct Case {
        std::string query;
        bool order;
    } cases[] = {{"so=1", true},  {"so=-1", true}, {"so=true", true}, {"so=TRUE", true},
                 {"so=0", false}, {"so=", false},  {"x=1", false},    {"so=maybe", false}};
    for (const auto& k : cases) EXPECT_EQ(Query(k.query)->SortOrder(), k.order) << k.query;
    auto c = Query("ValueToSearch=it%27s&st=KDXTUsers&sb=LastName&lst=f1@KDXIS@");
    // The query's %27 is decoded to an apostrophe, which is then doubled as an SQL text literal
    // requires.
    EXPECT_EQ(c->ValueToSearch(), "it''s");
    EXPECT_EQ(c->SortTable(), "KDXTUsers");
    EXPECT_EQ(c->SortBy(), "LastName");
    EXPECT_EQ(c->ListItems(), "f1@KDXIS@");
}

TEST_F(ContextRequest, ViewTypesOverrideOnlyWhenValid) {
    // The stored preference is the starting point for both views, so a 4 in the results means that
    // the request changed nothing.
    Exec("UPDATE KDXTUsers SET PreferedView=4 WHERE LoginName='Anonymous'");
    // FVT and MVT act independently of each other. 2 is taken for folders and 1 for messages,
    // while 3, abc and an empty text are ignored.
    struct Case {
        std::string query;
        int32_t folder, message;
    } cases[] = {{"x=1", 4, 4},
                 {"FVT=3", 4, 4},
                 {"FVT=2", 2, 4},
                 {"MVT=1&FVT=abc", 4, 1},
                 {"FVT=&MVT=4", 4, 4}};
    for (const auto& k : cases) {
        auto c = Query(k.query);
        EXPECT_EQ(c->User().FolderViewType(), k.folder) << k.query;
        EXPECT_EQ(c->User().MessageViewType(), k.message) << k.query;
    }
    // The override lasts for the request only; the user's stored preference is untouched.
    EXPECT_EQ(Value("SELECT PreferedView FROM KDXTUsers WHERE LoginName='Anonymous'").AsLong(), 4);
}

TEST_F(ContextRequest, QueryStringWinsOverTheForm) {
    auto c = Serve([](kdx::asp::MemoryContext& sc) {
        sc.SetQuery("Action=2505");
        sc.AddForm("Action", "3000");
    });
    EXPECT_EQ(c->ActionID(), 2505);
}

TEST_F(ContextRequest, IdentityNeedsAValidProof) {
    std::string proof = cUsersBL::IssueLoginProof(connection_, "Admin");
    std::string upper = kdx::vb::UCase(proof);
    // The login name may differ in case and comes back in its stored spelling, but the proof must
    // match exactly. A missing name, a missing or wrong proof, or a proof issued for another name
    // makes the visitor Anonymous without an error.
    struct Case {
        std::string cookie, login;
    } cases[] = {
        {"UID=Admin&PROOF=" + proof, "Admin"},
        {"UID=admin&PROOF=" + proof, "Admin"},
        {"UID=Admin", "Anonymous"},
        {"UID=Admin&PROOF=" + upper, "Anonymous"},
        {"UID=Admin&PROOF=0123", "Anonymous"},
        {"UID=Anonymous&PROOF=" + proof, "Anonymous"},
        {"PROOF=" + proof, "Anonymous"},
    };
    for (const auto& k : cases) {
        auto c = Serve([&](kdx::asp::MemoryContext& sc) { sc.AddCookie("KELDRIX", k.cookie); });
        EXPECT_EQ(c->User().LoginName(), k.login) << k.cookie;
    }
}

TEST_F(ContextRequest, PagesAndQueryTests) {
    auto c = Query("");
    EXPECT_TRUE(c->IsPage("KELDRIX.ASP"));
    EXPECT_FALSE(c->IsPage("kdxadmin.asp"));
    EXPECT_TRUE(c->IsForumPageWithoutQuery());
    EXPECT_FALSE(c->IsAdminPageWithoutQuery());
    EXPECT_FALSE(Query("Action=1")->IsForumPageWithoutQuery());
}

TEST_F(ContextRequest, FormValuesByPrefix) {
    auto c = Serve([](kdx::asp::MemoryContext& sc) {
        sc.AddForm("a", "f12");
        sc.AddForm("b", "m3");
        sc.AddForm("c", "f");
    });
    // The prefix is matched against the values, not the field names, and is cut off: f12 gives 12
    // and a bare f gives "". The order of the form is kept.
    auto folders = c->GetFormValues("f");
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(*folders, (std::vector<std::string>{"12", ""}));
    EXPECT_EQ(*c->GetFormValues(""), (std::vector<std::string>{"f12", "m3", "f"}));
    EXPECT_FALSE(c->GetFormValues("x").has_value());
    // The empty prefix matches every value, yet a request without form values still gives no list.
    EXPECT_FALSE(Query("x=1")->GetFormValues("").has_value());
}

TEST_F(ContextRequest, NotificationSetting) {
    struct Case {
        const char* body;
        bool enabled;
    } cases[] = {{"True", true}, {"false", false}, {"1", true}, {"0", false}, {"yes", false}};
    for (const auto& k : cases) {
        AddTemplate("[email_isenablenotification]", k.body);
        EXPECT_EQ(Query("x=1")->IsNotificationEnabled(), k.enabled) << k.body;
    }
    Exec("DELETE FROM KDXTConfigs WHERE Name='[email_isenablenotification]'");
    // With the row deleted the setting counts as off.
    EXPECT_FALSE(Query("x=1")->IsNotificationEnabled());
}

TEST_F(ContextRequest, CookieKeysExpireInAYearAndWriteFlushesEachCall) {
    // A fixed clock makes the expiry predictable: one year after the current date, with the 15:30
    // dropped to midnight.
    kdx::vb::SetNowOverride(At("2024-03-10 15:30:00"));
    auto c = Query("x=1");
    c->SetCookie("UID", "Ann O'Neil");
    c->SetCookie("PROOF", "abc");
    // Setting a key again replaces its value in place, so UID remains ahead of PROOF.
    c->SetCookie("UID", "Ann");
    const kdx::asp::CookieOut* cookie = sc_->FindCookie("KELDRIX");
    ASSERT_NE(cookie, nullptr);
    EXPECT_EQ(cookie->keys, (std::vector<kdx::asp::NameValue>{{"UID", "Ann"}, {"PROOF", "abc"}}));
    ASSERT_TRUE(cookie->expires.has_value());
    EXPECT_EQ(cookie->expires->Iso(), "2025-03-10 00:00:00");
    EXPECT_TRUE(cookie->httpOnly);
    EXPECT_EQ(cookie->sameSite, "Strict");
    EXPECT_FALSE(cookie->secure);
    EXPECT_EQ(cookie->path, "/forum/");  // the forum's own, not every forum of the host
    // Output reaches the browser at each call; the cookie went with the first one.
    c->Write("one");
    c->Write("two");
    EXPECT_EQ(sc_->Flushes(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ContextRequest, DatabaseThatDoesNotOpen) {
    // Built by hand because Serve expects Initialize to succeed.
    kdx::asp::MemoryContext sc;
    sc.SetPage("/forum/keldrix.asp").SetQuery("fid=7");
    cContext c;
    c.SetScriptingContext(&sc);
    c.SetConnectionString("Provider=SQLite;Data Source=/nonexistent/demo.mdb");
    EXPECT_FALSE(c.Initialize());
    // The request does carry fid=7, so -1 shows that Initialize gave up before converting any
    // request value.
    EXPECT_EQ(c.FolderID(), -1);  // nothing was read
    EXPECT_FALSE(c.PagePending());
    EXPECT_FALSE(c.Connection().IsOpen());
}

}  // namespace
}  // namespace keldrix
