// Pages kept for visitors, through the real host: a visitor's second view of a page is served
// from the cache, every change of the database (through the pages or by another writer on
// the database) is on the next page, and nobody gets a page made for someone else.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame/PageCache.h"
#include "pages/HostForum.h"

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

}  // namespace
}  // namespace kdx::test
