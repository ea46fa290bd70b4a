// The folder pages' message rows read the short way (a window cut from the far end of a known
// count, the count the database keeps per folder, the threads view's shown rows only, rows
// without bodies) against the same pages read the plain way (every row walked and counted):
// over a table of folders, views, orders, pages and open paths, each page must be the same
// bytes, so no row is dropped, repeated or moved. A search over every folder is one more list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "content/cMessagesBL.h"
#include "frame/PageCache.h"
#include "pages/PagesForum.h"

namespace kdx::test {
namespace {

using keldrix::cMessagesBL;

constexpr int32_t kPerPage = 7;
// A row that shows no body (the short read leaves the bodies out) and one that does.
const std::string kThinRow =
    "M[linenumber]/[field_selection]:[messageid]<[messagereplytomessageid]:[messagesubject]:"
    "[messagedate]:[messagesendername]{[expandtype]}\n";
const std::string kBodyRow =
    "M[linenumber]:[messageid]:[messagesubject]|[messagebody50characters]|[messagebody]"
    "{[expandtype]}\n";

class ListsPagesTest : public PagesTest {
  protected:
    void SetUp() override {
        keldrix::PageCache::SetEnabled(false);  // every page is made, none served kept
        SetFragment("[icon_folderblank]", "_");
        SetFragment("[do_expandmessage]", "<+[messagetoexpand]|[messageid]|[messagesubject]>");
        SetFragment("[do_collapsemessage]", "<-[messagetoexpand]|[messageid]|[messagebody]>");
    }
    void TearDown() override {
        cMessagesBL::SetPageShortcuts(true);
        keldrix::PageCache::SetEnabled(true);
    }
    // A message row as stored: minute is its time after a fixed start (a few share one, and
    // minute < 0 stores no date), approved unless said otherwise.
    void Insert(int32_t id, int32_t folder, int32_t replyTo, const std::string& subject, int minute,
                bool approved = true) {
        char date[32];
        std::snprintf(date, sizeof date, "'2024-05-%02d %02d:%02d:00'", 1 + minute / 1440,
                      minute / 60 % 24, minute % 60);
        db.Exec(
            "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, "
            "UserID, UserName, UserEmail, Approved, System, Reserved) VALUES (" +
            std::to_string(id) + ", " + std::to_string(folder) + ", " + std::to_string(replyTo) +
            ", '" + subject + "', 'body of " + std::to_string(id) + "\r\nline two', " +
            (minute < 0 ? std::string("NULL") : date) + ", 'Admin', 'u" + std::to_string(id % 5) +
            "', 'a@example.org', " + (approved ? "1" : "0") + ", 0, 0)");
    }
    static std::string Path(const std::vector<int32_t>& ids) {
        std::string p;
        for (int32_t id : ids) p += std::to_string(id) + "@KDXIS@";
        return p;
    }
};

TEST_F(ListsPagesTest, ShortReadsGiveThePlainPages) {
    struct Folder {
        const char* name;
        int32_t id = 0;
        std::vector<std::string> openPaths;  // the threads view's "mte" values
        const char* search = "";             // a search over every folder in place of a folder
        bool blankThreads = false;  // the threaded views show no row: a reply leads the list
    };
    std::vector<Folder> folders = {
        {"empty"},       {"one page"},          {"many pages"},
        {"big thread"},  {"deep replies"},      {"search", 0, {}, "body"},
        {"damaged"},     {"damaged elsewhere"}, {"negative ids", 0, {}, "", true},
        {"long threads"}};
    for (Folder& f : folders)
        if (!*f.search) f.id = NewFolder(kRoot, f.name);
    SetSystemLayout(-10, kPerPage, "", "", kThinRow, "");
    SetLayout(folders[0].id, kPerPage, "", "", kThinRow, "");
    SetLayout(folders[1].id, kPerPage, "", "", kBodyRow, "");
    SetLayout(folders[2].id, kPerPage, "", "", kThinRow, "");
    SetLayout(folders[3].id, kPerPage, "", "", kThinRow, "");
    SetLayout(folders[4].id, kPerPage, "", "", kBodyRow, "");
    for (size_t i = 6; i < folders.size(); ++i)
        SetLayout(folders[i].id, kPerPage, "", "", i % 2 ? kThinRow : kBodyRow, "");
    // The administration page lists every row, approved or not, on its own layout.
    SetSystemLayout(-2550, kPerPage, "", "", kThinRow, "");

    // One page: a thread of three and two roots.
    Insert(1000, folders[1].id, 0, "root", 10);
    Insert(1001, folders[1].id, 1000, "reply", 11);
    Insert(1002, folders[1].id, 1001, "reply", 12);
    Insert(1003, folders[1].id, 0, "other", 10);
    folders[1].openPaths = {Path({1000}), Path({1000, 1001})};
    // Many pages: 60 rows whose dates and subjects are shared by a few (ties fall to the id),
    // one without a date, some held back, short threads, and a subject that names a body token.
    for (int32_t i = 0; i < 60; ++i) {
        const int32_t replyTo = i % 4 == 3 ? 2000 + i - 1 : 0;
        Insert(2000 + i, folders[2].id, replyTo, "s" + std::to_string(i % 7), i / 3 * 5,
               i % 11 != 5);
    }
    Insert(2060, folders[2].id, 0, "[messagebody] in a subject", 400);
    Insert(2061, folders[2].id, 0, "undated", -1);
    folders[2].openPaths = {Path({2002}), Path({2006, 2007}), "x@KDXIS@0@KDXIS@-3@KDXIS@"};
    // A big thread: a root with 40 replies (some with replies of their own) among 15 roots.
    Insert(3000, folders[3].id, 0, "big", 500);
    for (int32_t i = 1; i <= 40; ++i)
        Insert(3000 + i, folders[3].id, i % 5 == 0 ? 3000 + i - 1 : 3000, "r" + std::to_string(i),
               500 + i);
    for (int32_t i = 0; i < 14; ++i)
        Insert(3100 + i, folders[3].id, 0, "t" + std::to_string(i), i * 50);
    folders[3].openPaths = {Path({3000}), Path({3000, 3004})};
    // Deep replies: a chain of 30 below one root, a branch halfway, and other roots.
    Insert(4000, folders[4].id, 0, "chain", 100);
    for (int32_t i = 1; i <= 30; ++i) Insert(4000 + i, folders[4].id, 4000 + i - 1, "c", 100 + i);
    Insert(4100, folders[4].id, 4015, "branch", 200);
    for (int32_t i = 0; i < 9; ++i)
        Insert(4200 + i, folders[4].id, 0, "d" + std::to_string(i), i * 20);
    folders[4].openPaths = {Path({4000, 4001, 4002, 4003}),
                            Path({4000, 4001, 4002, 4003, 4004, 4005, 4006, 4007, 4008, 4009, 4010,
                                  4011, 4012, 4013, 4014})};
    // Damaged trees, with few enough threads for one page: a reply whose parent is missing, a
    // loop of replies (and a reply below it), a reply to itself, an approved reply to a held
    // root, replies to and from another folder, a reply to a negative id that no row holds.
    const int32_t damaged = folders[6].id, elsewhere = folders[7].id;
    struct Row {
        int32_t id, folder, replyTo;
        const char* subject;
        bool approved = true;
    };
    const Row damagedRows[] = {
        {5000, damaged, 0, "root a"},
        {5001, damaged, 5000, "r"},
        {5002, damaged, 5001, "r"},
        {5003, damaged, 4999, "parent missing"},
        {5004, damaged, 5005, "loop"},
        {5005, damaged, 5004, "loop"},
        {5006, damaged, 5005, "below the loop"},
        {5007, damaged, 5007, "to itself"},
        {5008, damaged, 0, "held root", false},
        {5009, damaged, 5008, "approved below held"},
        {5010, damaged, 0, "root b"},
        {5011, elsewhere, 5010, "reply from elsewhere"},
        {5012, damaged, 5011, "parent elsewhere"},
        {5020, elsewhere, 0, "root elsewhere"},
        {5013, damaged, 5020, "parent elsewhere"},
        {5014, damaged, -100, "negative parent"},
    };
    int minute = 10;
    for (const Row& row : damagedRows)
        Insert(row.id, row.folder, row.replyTo, row.subject, minute++, row.approved);
    folders[6].openPaths = {Path({5000}), Path({5000, 5001}), Path({5004}), Path({5008})};
    folders[7].openPaths = {Path({5020})};
    // A root with a negative id and a reply to it, which the list then puts before the roots.
    Insert(-7, folders[8].id, 0, "negative root", 30);
    Insert(-6, folders[8].id, -7, "reply to it", 31);
    Insert(6000, folders[8].id, 0, "root", 32);
    folders[8].openPaths = {Path({-7})};
    // Threads on one page with more rows than the page reads whole.
    for (int32_t i = 0; i < 3; ++i) Insert(7000 + i, folders[9].id, 0, "t", 40 + i);
    for (int32_t i = 0; i < 70; ++i)
        Insert(7100 + i, folders[9].id, i < 3 ? 7000 + i : 7100 + i - 3, "l", 50 + i);
    folders[9].openPaths = {Path({7000, 7100})};

    // The orders the paging bar's links offer, both ways, and one meant for another list.
    const std::vector<std::string> orders = {
        "",
        "&st=KDXTMessages&sb=DateCreated&so=1",
        "&st=KDXTMessages&sb=DateCreated&so=0",
        "&st=KDXTMessages&sb=Subject&so=1",
        "&st=KDXTMessages&sb=Subject&so=0",
        "&st=KDXTMessages&sb=ID&so=1",
        "&st=KDXTMessages&sb=ID&so=0",
        "&st=KDXTMessages&sb=UserName&so=1",
        "&st=KDXTMessages&sb=Message&so=0",
        "&st=KDXTFolders&sb=Title&so=1",
    };
    struct Reader {
        bool admin;  // the administration page: every row
        const char* login;
    };
    const Reader readers[] = {{false, "Anonymous"}, {true, "Admin"}};

    int compared = 0;
    for (const Folder& f : folders) {
        for (const Reader& reader : readers) {
            for (int32_t view : {1, 2, 4}) {
                // The first, second, middle, three-quarters (past the middle, short of the end:
                // read from the far end only with the count the database keeps), last and a
                // past-the-end page of what the view pages through.
                RequestFor r(db, reader.login, reader.admin ? kAdminPage : kForumPage);
                const int64_t listed =
                    cMessagesBL::CountListedRows(r.user(), r.conn(), f.id, !reader.admin, "", "",
                                                 false, false, f.search, view, 0);
                EXPECT_EQ(listed == 0, f.id == folders[0].id) << f.name << " view " << view;
                const int64_t pages = std::max<int64_t>(1, (listed + kPerPage - 1) / kPerPage);
                const std::vector<int64_t> firsts = {1,
                                                     1 + kPerPage,
                                                     pages / 2 * kPerPage + 1,
                                                     pages * 3 / 4 * kPerPage + 1,
                                                     (pages - 1) * kPerPage + 1,
                                                     pages * kPerPage + 1};
                std::vector<std::string> paths = {""};
                if (view == 2) paths.insert(paths.end(), f.openPaths.begin(), f.openPaths.end());
                for (const std::string& order : orders) {
                    for (int64_t first : firsts) {
                        for (const std::string& path : paths) {
                            const std::string list =
                                *f.search
                                    ? std::string("Action=2950&ValueToSearch=") + f.search
                                    : std::string("Action=") + (reader.admin ? "2505" : "2506") +
                                          "&fid=" + std::to_string(f.id);
                            const std::string query = list + "&MVT=" + std::to_string(view) +
                                                      "&frm=" + std::to_string(first) + order +
                                                      (path.empty() ? "" : "&mte=" + path);
                            const Call call{query, {}, reader.admin ? "Admin" : "", reader.admin};
                            cMessagesBL::SetPageShortcuts(false);
                            const Page plain = Run(call);
                            cMessagesBL::SetPageShortcuts(true);
                            const Page fast = Run(call);
                            ASSERT_EQ(fast.body, plain.body) << f.name << ": " << query;
                            // A page that shows rows shows them in both reads.
                            if (listed > 0 && first == 1 && !(view != 1 && f.blankThreads)) {
                                EXPECT_FALSE(plain.All("(?:^|\\n)(M[^\\n]*)").empty())
                                    << f.name << ": " << query;
                            }
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace kdx::test
