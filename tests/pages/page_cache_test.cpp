// Pages kept for visitors, through the real host: a visitor's second view of a page is served
// from the cache, every change of the database (through the pages or by another writer on
// the database) is on the next page, and nobody gets a page made for someone else.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "frame/PageCache.h"
#include "pages/HostForum.h"
#include "platform/variant/variant.h"

namespace kdx::test {
namespace {

using keldrix::PageCache;

class PageCacheTest : public HostPagesTest {
  protected:
    void SetUp() override {
        HostPagesTest::SetUp();
        PageCache::Clear();
        first = Post(1, "First subject", 1);
    }
    void TearDown() override { vb::SetProcessNowOverride(std::nullopt); }
    // The page's requests with an Origin header.
    RequestOptions From(const std::string& origin, RequestOptions options = {}) {
        options.headers.emplace_back("Origin", origin);
        return options;
    }
    // The page, fetched twice: the second is served from the cache and is the same page.
    std::string Kept(const std::string& path) {
        const HttpResult made = host.Get(path);
        const uint64_t before = PageCache::ServedCount();
        const HttpResult again = host.Get(path);
        EXPECT_EQ(PageCache::ServedCount(), before + 1) << path << " was not kept";
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, made.body);
        return again.body;
    }
    int32_t first = 0;
};

const char* const kFolderPage = "/f1/keldrix.asp?Action=2506&fid=1&MVT=1";

std::string MessagePage(int32_t id) {
    return "/f1/keldrix.asp?Action=3250&fid=1&mid=" + std::to_string(id);
}

TEST_F(PageCacheTest, EveryChangeIsOnTheNextPage) {
    const std::string message = MessagePage(first);
    const std::string id = std::to_string(first);
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> change;
        std::string shows, hides;
    } cases[] = {
        {"a post through the pages", kFolderPage, [&] { Post(1, "Second subject", 2); },
         "Second subject", ""},
        {"a subject edited on the database", kFolderPage,
         [&] { db.Exec("UPDATE KDXTMessages SET Subject='Edited subject' WHERE ID=" + id); },
         "Edited subject", "First subject</a>"},
        {"a folder renamed", kFolderPage,
         [&] { db.Exec("UPDATE KDXTFolders SET Title='Renamed root' WHERE ID=1"); }, "Renamed root",
         ""},
        {"a whole-page row", message,
         [&] {
             db.Exec(
                 "UPDATE KDXTConfigs SET Body='<p>kdx-marker</p>' || Body "
                 "WHERE Name='[page_message]'");
         },
         "kdx-marker", ""},
        {"an attachment", message,
         [&] {
             db.Exec(
                 "INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) "
                 "VALUES (" +
                 id + ", 0, 'kdx-file.txt')");
         },
         "upload/kdx-file.txt", ""},
        {"the message withheld", kFolderPage,
         [&] { db.Exec("UPDATE KDXTMessages SET Approved=0 WHERE ID=" + id); }, "",
         "Edited subject</a>"},
        {"the visitors' rights withdrawn", kFolderPage,
         [&] { db.Exec("DELETE FROM KDXTGroupMembers WHERE UserID='Anonymous'"); }, "",
         "Second subject</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Kept(c.path);
        c.change();
        const HttpResult after = host.Get(c.path);
        EXPECT_NE(after.body, before);
        if (!c.shows.empty()) {
            EXPECT_NE(after.body.find(c.shows), std::string::npos) << after.body;
        }
        if (!c.hides.empty()) {
            EXPECT_EQ(after.body.find(c.hides), std::string::npos) << after.body;
        }
    }
}

// A page is served only to a request that would have made it: a member never gets the
// visitor's copy, and a value the page read (here a cookie that picks the view) must match.
TEST_F(PageCacheTest, OnlyTheSameRequestGetsAKeptPage) {
    const std::string visitor = Kept(kFolderPage);
    const std::string plain = "/f1/keldrix.asp?Action=2506&fid=1";
    Kept(plain);

    uint64_t served = PageCache::ServedCount();
    const HttpResult member = host.Get(kFolderPage, As("Admin"));
    EXPECT_EQ(PageCache::ServedCount(), served);
    EXPECT_NE(member.body, visitor);
    EXPECT_NE(member.body.find("Admin"), std::string::npos);

    RequestOptions outline;
    outline.cookies = {{"MVT", "2"}};
    const HttpResult other = host.Get(plain, outline);
    EXPECT_EQ(PageCache::ServedCount(), served);
    EXPECT_NE(other.body, host.Get(plain).body);

    // Forms are never served from the cache, and neither are pages that are not views.
    served = PageCache::ServedCount();
    host.PostForm(kFolderPage, {{"x", "1"}});
    for (int k = 0; k < 2; ++k) host.Get("/f1/keldrix.asp?Action=3010&fid=1");
    EXPECT_EQ(PageCache::ServedCount(), served);
}

// A database without the counter row (made before it existed) keeps nothing.
TEST_F(PageCacheTest, DatabaseWithoutTheCounterKeepsNothing) {
    db.Exec("DELETE FROM KDXTConfigs WHERE Name='[datacounter]'");
    const uint64_t served = PageCache::ServedCount();
    host.Get(kFolderPage);
    host.Get(kFolderPage);
    EXPECT_EQ(PageCache::ServedCount(), served);
    db.Exec("UPDATE KDXTMessages SET Subject='Edited subject' WHERE ID=" + std::to_string(first));
    EXPECT_NE(host.Get(kFolderPage).body.find("Edited subject"), std::string::npos);
}

// A page that a sign-in window let through is never served once that window would refuse it:
// the forum page's code 8192 (a kept page for visitors) and the administration's stamp. The
// host's clock is moved; nothing in the database changes in between.
TEST_F(PageCacheTest, ClockBoundRuleEndsWhatItLetThrough) {
    const DateTime t0{2031, 3, 4, 10, 20, 30};
    const std::string stamp = t0.Iso();
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::string path;
        RequestOptions options;
        bool kept;  // the page let in is served again from the kept pages
    } cases[] = {
        {"code 8192 on the forum page",
         [&] {
             db.Exec(
                 "UPDATE KDXTFolderAccess SET Permission=8192 WHERE FolderID=1 AND "
                 "Permission=2048 AND GroupName='KELDRIX Users'");
             db.Exec("UPDATE KDXTUsers SET LastVisit='" + stamp + "' WHERE LoginName='Anonymous'");
         },
         kFolderPage,
         {},
         true},
        {"the administration stamp",
         [&] {
             db.Exec("UPDATE KDXTUsers SET LastVisitAdmin='" + stamp + "' WHERE LoginName='Admin'");
         },
         "/f1/kdxadmin.asp?Action=2000", As("Admin"), false},
    };
    const std::string login = "name=\"UserPassword\"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageCache::Clear();
        vb::SetProcessNowOverride(std::nullopt);
        c.setup();
        // Inside the window: let in (and, for visitors, kept).
        vb::SetProcessNowOverride(vb::DateAddMinutes(t0, 9));
        const HttpResult in = host.Get(c.path, c.options);
        EXPECT_EQ(in.body.find(login), std::string::npos) << in.body;
        if (c.kept) Kept(c.path);
        // The window has passed (for the administration, also since the stamp this page set).
        vb::SetProcessNowOverride(vb::DateAddMinutes(t0, 9 + 11));
        const HttpResult out = host.Get(c.path, c.options);
        EXPECT_NE(out.body.find(login), std::string::npos) << out.body;
        EXPECT_EQ(out.body.find("First subject</a>"), std::string::npos);
    }
}

// What a request shows after its own write is read after that write: the folder page after
// its page size was set, the folder preview after its footer was saved.
TEST_F(PageCacheTest, AWriteIsOnTheSameRequestsPage) {
    Post(1, "Second subject", 2);
    db.Exec("UPDATE KDXTFolders SET Footer='<p>kdx-old-footer</p>' WHERE ID=1");
    const std::string folderPage = "/f1/keldrix.asp?Action=2506&fid=1";
    // The layouts and templates are kept for this state.
    for (int k = 0; k < 2; ++k) host.Get(folderPage, As("Admin"));

    const HttpResult sized = host.PostForm("/f1/keldrix.asp?Action=2600&fid=1&iAction=2506",
                                           {{"FolderID", "1"},
                                            {"FolderName", "Root"},
                                            {"FolderDescription", ""},
                                            {"FolderMaxMsgAge", "0"},
                                            {"FolderMaxMsgPerPage", "1"},
                                            {"FolderApproved", "1"}},
                                           As("Admin"));
    ASSERT_EQ(db.Value("SELECT MsgPerPage FROM KDXTFolders WHERE ID=1").AsLong(), 1);
    EXPECT_EQ(Count(sized.body, "First subject</a>") + Count(sized.body, "Second subject</a>"), 1u)
        << sized.body;

    const HttpResult preview = host.PostForm(
        "/f1/keldrix.asp?Action=2910&fid=1",
        {{"FieldName", "Footer"}, {"FolderPart", "<p>kdx-new-footer</p>"}}, As("Admin"));
    ASSERT_NE(
        db.Value("SELECT Footer FROM KDXTFolders WHERE ID=1").AsString().find("kdx-new-footer"),
        std::string::npos);
    EXPECT_NE(preview.body.find("kdx-new-footer"), std::string::npos) << preview.body;
    EXPECT_EQ(preview.body.find("kdx-old-footer"), std::string::npos) << preview.body;
}

// A rights row holding -1 is a code like any other: it makes nobody an administrator (here
// Anonymous, who may read the folder but not add folders to it).
TEST_F(PageCacheTest, RightsRowOfMinusOneGrantsNothing) {
    db.Exec(
        "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
        "Permission) VALUES (1, 'KELDRIX Users', 0, '', -1)");
    host.PostForm("/f1/keldrix.asp?Action=2520&fid=1&iAction=2506",
                  {{"FolderName", "kdx-anonymous-folder"}, {"FolderDescription", "x"}});
    EXPECT_EQ(
        db.Value("SELECT COUNT(*) FROM KDXTFolders WHERE Title='kdx-anonymous-folder'").AsLong(),
        0);
    EXPECT_EQ(host.Get("/f1/kdxadmin.asp?Action=5000&fid=1").body.find("kdx-anonymous-folder"),
              std::string::npos);
}

// Pages under made-up query strings stay within the bound, counting what each holds (its
// key included), and do not push out a page visitors read again.
TEST_F(PageCacheTest, JunkQueriesStayWithinTheBound) {
    Kept(kFolderPage);
    Kept(kFolderPage);  // served again: it stays
    const std::string junk(40 * 1024, 'x');
    for (int k = 0; k < 2000; ++k) {
        const HttpResult r =
            host.Get(std::string(kFolderPage) + "&junk" + std::to_string(k) + "=" + junk);
        ASSERT_EQ(r.status, 200);
        EXPECT_LE(PageCache::Bytes(), PageCache::kMaxBytes);
    }
    EXPECT_GT(PageCache::Bytes(), PageCache::kMaxBytes / 2);  // the junk was kept, to the bound
    const uint64_t served = PageCache::ServedCount();
    host.Get(kFolderPage);
    EXPECT_EQ(PageCache::ServedCount(), served + 1);
}

// Every changing form is taken only from a page of the request's own origin: scheme, host and
// port. Refused, it changes nothing and says why.
TEST_F(PageCacheTest, FormsFromAnotherOriginChangeNothing) {
    const std::string own = host.BaseUrl();
    const std::string port = std::to_string(host.Port());
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(host.Port() + 1);
    struct Form {
        const char* what;
        std::string path;
        std::vector<std::pair<std::string, std::string>> fields;
        bool admin;
        std::string count;  // SQL counting what the form adds
    } forms[] = {
        {"post a message",
         "/f1/keldrix.asp?Action=3020&fid=1&iAction=2506",
         {{"MessageSubject", "kdx-mark"},
          {"MessageBody", "b"},
          {"MessageSenderName", "Ann"},
          {"MessageSenderEmail", "ann@example.org"}},
         false,
         "SELECT COUNT(*) FROM KDXTMessages WHERE Subject='kdx-mark'"},
        {"add a folder",
         "/f1/keldrix.asp?Action=2520&fid=1&iAction=2506",
         {{"FolderName", "kdx-mark"}, {"FolderDescription", "d"}},
         true,
         "SELECT COUNT(*) FROM KDXTFolders WHERE Title='kdx-mark'"},
        {"rename a folder in the administration",
         "/f1/kdxadmin.asp?Action=2600&fid=1&iAction=2505",
         {{"FolderID", "1"},
          {"FolderName", "kdx-renamed"},
          {"FolderDescription", ""},
          {"FolderMaxMsgAge", "0"},
          {"FolderMaxMsgPerPage", "25"},
          {"FolderApproved", "1"}},
         true,
         "SELECT COUNT(*) FROM KDXTFolders WHERE Title='kdx-renamed'"},
        {"add a word filter",
         "/f1/kdxadmin.asp?Action=6020&iAction=6000",
         {{"FilterName", "kdx-mark"}, {"FilterReplaceBy", "x"}},
         true,
         "SELECT COUNT(*) FROM KDXTFilters WHERE Word='kdx-mark'"},
    };
    struct Source {
        const char* what;
        std::string header, value;
    } others[] = {
        {"another port", "Origin", otherPort},
        {"a sibling site", "Origin", "http://sibling.example"},
        {"another scheme", "Origin", "https://127.0.0.1:" + port},
        {"an opaque origin", "Origin", "null"},
        {"a referer of another port", "Referer", otherPort + "/f1/keldrix.asp"},
    };
    const RequestOptions admin = RunningHost::ForumAdmin(db.ConnectionString());
    for (const Form& f : forms) {
        SCOPED_TRACE(f.what);
        for (const Source& o : others) {
            SCOPED_TRACE(o.what);
            RequestOptions options = f.admin ? admin : RequestOptions{};
            options.headers.emplace_back(o.header, o.value);
            const HttpResult r = host.PostForm(f.path, f.fields, options);
            EXPECT_NE(r.body.find("came from another site and was refused"), std::string::npos)
                << r.body;
            EXPECT_EQ(db.Value(f.count).AsLong(), 0);
        }
        const HttpResult same =
            host.PostForm(f.path, f.fields, From(own, f.admin ? admin : RequestOptions{}));
        EXPECT_EQ(same.body.find("was refused"), std::string::npos) << same.body;
        EXPECT_EQ(db.Value(f.count).AsLong(), 1);
    }
    // The new-forum page compares the port too.
    RequestOptions installer = RequestOptions::AsAdmin();
    installer.headers.emplace_back("Origin", otherPort);
    host.PostForm("/kdx/kdnewfrm.asp?Action=1020", {{"forumname", "f9"}, {"forumwebalias", "f9"}},
                  installer);
    EXPECT_EQ(host.Get("/f9/keldrix.asp").status, 404);
}

}  // namespace
}  // namespace kdx::test

namespace kdx::test {
namespace {

// A server database made before TRUNCATE moved the counters gets those triggers, and every
// counter trigger fires always, once a host first opens it.
TEST_F(HostPagesTest, OlderServerDatabaseGetsTheCounterTriggers) {
    if (db.engine() != Engine::PostgreSQL) GTEST_SKIP() << "a server's triggers";
    const std::string triggers =
        "SELECT COUNT(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN "
        "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND "
        "NOT t.tgisinternal AND t.tgname LIKE 'kdxt%'";
    const int32_t all = db.Value(triggers).AsLong();
    // As an older database stands: no TRUNCATE triggers, triggers that replication turns off,
    // a change counter that counts up.
    for (const char* table :
         {"KDXTConfigs", "KDXTFolders", "KDXTMessages", "KDXTArchiveMessages", "KDXTUsers",
          "KDXTGroups", "KDXTGroupMembers", "KDXTFolderAccess", "KDXTFilters", "KDXTTokenRules",
          "KDXTFilesAttachment", "KDXTEmailNotifications"})
        db.Exec("DROP TRIGGER " + std::string(table) + "Truncated ON " + table);
    db.Exec("DROP TRIGGER KDXTConfigsTruncatedChange ON KDXTConfigs");
    db.Exec("DROP TRIGGER KDXTFoldersTruncatedChange ON KDXTFolders");
    db.Exec("ALTER TABLE KDXTMessages ENABLE TRIGGER KDXTMessagesChanged");
    db.Exec("ALTER TABLE KDXTFolders ENABLE TRIGGER KDXTFoldersUpdated");
    db.Exec(
        "CREATE OR REPLACE FUNCTION KDXFCountChange() RETURNS trigger AS $$ BEGIN UPDATE "
        "KDXTConfigs SET Body = (CAST(Body AS bigint) + 1)::text WHERE Name = "
        "'[changecounter]'; RETURN NULL; END $$ LANGUAGE plpgsql");
    ASSERT_EQ(db.Value(triggers).AsLong(), all - 14);

    EXPECT_EQ(host.Get("/f1/keldrix.asp?Action=2506&fid=1").status, 200);
    EXPECT_EQ(db.Value(triggers).AsLong(), all);
    EXPECT_EQ(db.Value(triggers + " AND t.tgenabled <> 'A'").AsLong(), 0);
    const Variant data = db.Value("SELECT Body FROM KDXTConfigs WHERE Name='[datacounter]'");
    db.Exec("TRUNCATE KDXTFilters");
    EXPECT_NE(db.Value("SELECT Body FROM KDXTConfigs WHERE Name='[datacounter]'").AsString(),
              data.AsString());
    db.Exec("UPDATE KDXTConfigs SET Body='0' WHERE Name='[changecounter]'");
    db.Exec("UPDATE KDXTFolders SET Title='x' WHERE ID=1");
    EXPECT_NE(db.Value("SELECT Body FROM KDXTConfigs WHERE Name='[changecounter]'").AsString(),
              "1");
}

}  // namespace
}  // namespace kdx::test

namespace kdx::test {
namespace {

// A forum made again in the place of another never starts at counters a host may hold for
// the old one: every new forum's database starts both counters at values of its own.
TEST(NewForumCounters, StartAtValuesOfTheirOwn) {
    RunningHost host;
    std::set<std::string> seen{"0"};
    for (const char* name : {"f7", "f8"}) {
        const std::string cs = host.CreateForum(name);
        for (const char* counter : {"[changecounter]", "[datacounter]"}) {
            const std::string value =
                QueryValue(cs,
                           std::string("SELECT Body FROM KDXTConfigs WHERE Name='") + counter + "'")
                    .AsString();
            EXPECT_TRUE(seen.insert(value).second) << name << " " << counter << " " << value;
        }
    }
}

}  // namespace
}  // namespace kdx::test
