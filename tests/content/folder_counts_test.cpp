// The counts the database's triggers keep per folder (KDXTFolderCounts) against the rows they
// count: after each change of a table of changes, made through the library or by another
// connection, every folder's four plain lists (all or approved rows, messages or threads)
// must count what a COUNT(*) of the same list counts, capped or not. A database made before
// the counts were kept is counted the old way until it gets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "admin/cDatabasesBL.h"
#include "content/ContentForum.h"
#include "content/cArchivesBL.h"
#include "content/cFoldersBL.h"
#include "content/cMessagesBL.h"

namespace kdx::test {
namespace {

using keldrix::cMessagesBL;

class FolderCountsTest : public ContentTest {
  protected:
    void TearDown() override { cMessagesBL::SetPageShortcuts(true); }

    // An approved (or held) message as another connection stores it, dated `date`.
    void Store(int32_t id, int32_t folder, int32_t replyTo, bool approved,
               const std::string& date = "2024-05-01 10:00:00") {
        db.Exec(
            "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, "
            "UserID, UserName, UserEmail, Approved, System, Reserved) VALUES (" +
            std::to_string(id) + ", " + std::to_string(folder) + ", " + std::to_string(replyTo) +
            ", 'S', 'B', '" + date + "', 'Admin', 'N', 'n@x.org', " + (approved ? "1" : "0") +
            ", 0, 0)");
    }

    // The database as one made before the counts were kept: no table, no triggers.
    void DropTheCounts() {
        const bool pg = db.engine() == Engine::PostgreSQL;
        std::vector<std::string> triggers = {"KDXTMessagesCountedInserted",
                                             "KDXTMessagesCountedUpdated",
                                             "KDXTMessagesCountedDeleted"};
        if (pg) triggers.push_back("KDXTMessagesCountedTruncated");
        for (const std::string& trigger : triggers)
            db.Exec("DROP TRIGGER " + trigger + (pg ? " ON KDXTMessages" : ""));
        db.Exec("DROP TABLE KDXTFolderCounts");
    }
    // What a process's first open does to such a database.
    void AddTheCounts() {
        kdx::ado::Connection c;
        ASSERT_TRUE(c.Open(db.ConnectionString()).ok());
        EXPECT_TRUE(keldrix::cDatabasesBL::EnsureFolderCounts(c));
        EXPECT_TRUE(keldrix::cDatabasesBL::EnsureFolderCounts(c)) << "already there";
    }
    void ChangeAndCompare();

    // Each folder's four lists as a page counts them (the kept count, capped or whole) and as
    // the plain walk counts them, against COUNT(*) of the same rows.
    void ExpectCountsMatch(const std::string& step, const std::vector<int32_t>& folders) {
        RequestFor admin(db, "Admin");
        for (int32_t folder : folders) {
            for (bool approvedOnly : {false, true}) {
                for (int32_t view : {1, 2}) {
                    const std::string list = step + ": folder " + std::to_string(folder) +
                                             (approvedOnly ? " approved" : " all") +
                                             (view == 1 ? " messages" : " threads");
                    const int32_t rows = static_cast<int32_t>(
                        Count("SELECT COUNT(*) FROM KDXTMessages WHERE FolderID=" +
                              std::to_string(folder) + (approvedOnly ? " AND Approved <>0" : "") +
                              (view == 1 ? "" : " AND ReplyToID = 0")));
                    const auto kept = cMessagesBL::KeptListedRows(admin.conn(), folder,
                                                                  approvedOnly, false, "", view);
                    ASSERT_TRUE(kept.has_value()) << list;
                    EXPECT_EQ(*kept, rows) << list;
                    for (bool shortcuts : {true, false}) {
                        cMessagesBL::SetPageShortcuts(shortcuts);
                        for (int32_t atMost : {0, 1, 3, 1000}) {
                            EXPECT_EQ(cMessagesBL::CountListedRows(admin.user(), admin.conn(),
                                                                   folder, approvedOnly, "", "",
                                                                   false, false, "", view, atMost),
                                      atMost > 0 ? std::min(rows, atMost) : rows)
                                << list << (shortcuts ? " kept" : " walked") << " at most "
                                << atMost;
                        }
                    }
                    cMessagesBL::SetPageShortcuts(true);
                }
            }
        }
    }
};

// The table of changes, each followed by the comparison of every folder's counts.
void FolderCountsTest::ChangeAndCompare() {
    const int32_t a = NewFolder(kRoot, "a");
    const int32_t b = NewFolder(kRoot, "b");
    const int32_t c = NewFolder(kRoot, "c");
    const std::vector<int32_t> folders = {kRoot, a, b, c};
    const bool pg = db.engine() == Engine::PostgreSQL;
    int32_t root = 0, reply = 0, deep = 0, other = 0;
    auto admin = [&](const std::function<void(RequestFor&)>& change) {
        RequestFor r(db, "Admin");
        change(r);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"posts",
         [&] {
             root = Post(a, "root");
             other = Post(a, "other");
             Post(c, "in c");
         }},
        {"replies",
         [&] {
             reply = Post(a, "reply", root);
             deep = Post(a, "deep", reply);
         }},
        {"unapprove a root and a reply",
         [&] {
             admin([&](RequestFor& r) {
                 cMessagesBL::UnapproveMessage(r.user(), r.conn(), root);
                 cMessagesBL::UnapproveMessage(r.user(), r.conn(), deep);
             });
         }},
        {"approve the root",
         [&] {
             admin([&](RequestFor& r) {
                 cMessagesBL::ApproveMessage(r.ctx(), "Admin", r.conn(), root);
             });
         }},
        {"edit a message",
         [&] {
             admin([&](RequestFor& r) {
                 cMessagesBL::UpdateMessage(r.user(), r.conn(), a, other, "edited", "new body",
                                            "Name", "n@x.org", true);
             });
         }},
        {"move a thread to another folder",
         [&] {
             admin([&](RequestFor& r) { cMessagesBL::MoveMessage(r.user(), r.conn(), root, b); });
         }},
        {"re-parent a reply to a root, by another connection",
         [&] {
             db.Exec("UPDATE KDXTMessages SET ReplyToID = 0 WHERE ID=" + std::to_string(deep));
         }},
        {"delete a message",
         [&] { admin([&](RequestFor& r) { cMessagesBL::DeleteMessage(r.ctx(), deep); }); }},
        {"delete a thread",
         [&] { admin([&](RequestFor& r) { cMessagesBL::DeleteMessage(r.ctx(), root); }); }},
        {"many rows and approvals by another connection",
         [&] {
             for (int32_t i = 0; i < 30; ++i)
                 Store(9000 + i, i % 2 ? a : b, i % 3 == 0 ? 0 : 9000 + i - 1, i % 4 != 1);
             db.Exec("UPDATE KDXTMessages SET Approved = 1 - Approved WHERE ID % 5 = 0");
         }},
        {"one statement moving rows both ways between two folders",
         [&] {
             db.Exec("UPDATE KDXTMessages SET FolderID = CASE WHEN FolderID=" + std::to_string(a) +
                     " THEN " + std::to_string(b) + " ELSE " + std::to_string(a) +
                     " END WHERE FolderID IN (" + std::to_string(a) + ", " + std::to_string(b) +
                     ") AND ID % 2 = 0");
         }},
        {"archive old threads",
         [&] {
             Store(9100, c, 0, true, "2001-01-01 10:00:00");
             Store(9101, c, 9100, false, "2001-01-02 10:00:00");
             admin([&](RequestFor& r) { keldrix::cArchivesBL::ArchiveOldThreads(r.ctx()); });
             ASSERT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages WHERE ID IN (9100, 9101)"), 0);
         }},
        {"delete a folder",
         [&] {
             admin([&](RequestFor& r) { keldrix::cFoldersBL::DeleteFolder(r.ctx(), b); });
             ASSERT_EQ(
                 Count("SELECT COUNT(*) FROM KDXTMessages WHERE FolderID=" + std::to_string(b)), 0);
         }},
        {"empty the table",
         [&] { db.Exec(pg ? "TRUNCATE KDXTMessages" : "DELETE FROM KDXTMessages"); }},
        {"posts after that",
         [&] {
             Post(a, "again");
             Post(c, "again");
         }},
    };
    for (const Step& step : steps) {
        step.change();
        ExpectCountsMatch(step.name, folders);
    }
}

TEST_F(FolderCountsTest, EveryChangeOfTheMessagesReachesTheKeptCounts) {
    ChangeAndCompare();
}

// The same with the table and the triggers a process's first open gives an older database.
TEST_F(FolderCountsTest, CountsAddedToAnOlderDatabaseFollowEveryChangeAlike) {
    DropTheCounts();
    AddTheCounts();
    ChangeAndCompare();
}

// The page counts what its read transaction sees: a post by another connection in between
// reaches the next page, not this one.
TEST_F(FolderCountsTest, APageCountsInItsOwnSnapshot) {
    const int32_t a = NewFolder(kRoot, "a");
    Post(a, "first");
    RequestFor page(db, "Anonymous", kForumPage);
    auto count = [&](RequestFor& r) {
        return cMessagesBL::CountListedRows(r.user(), r.conn(), a, true, "", "", false, false, "",
                                            1, 0);
    };
    ASSERT_EQ(count(page), 1);
    Store(9000, a, 0, true);
    EXPECT_EQ(count(page), 1) << "the same page";
    RequestFor next(db, "Anonymous", kForumPage);
    EXPECT_EQ(count(next), 2) << "the next page";
}

// A database made before the counts were kept is counted by walking its rows; the first open
// of a process gives it the table and the triggers, filled from its messages, and from then on
// the counts follow its changes.
TEST_F(FolderCountsTest, ADatabaseWithoutTheCountsGetsThemFilledFromItsMessages) {
    const int32_t a = NewFolder(kRoot, "a");
    Post(a, "root");
    Store(9000, a, 0, false);
    Store(9001, a, 9000, true);
    DropTheCounts();
    Store(9002, a, 0, true);
    {
        RequestFor r(db, "Admin");
        EXPECT_FALSE(cMessagesBL::KeptListedRows(r.conn(), a, true, false, "", 1).has_value());
        EXPECT_EQ(cMessagesBL::CountListedRows(r.user(), r.conn(), a, true, "", "", false, false,
                                               "", 2, 0),
                  2)
            << "walked";
    }
    {
        // A process's first open of the database (the context keeps which databases it made
        // sure of by their connection string: this spelling is new to it).
        asp::MemoryContext scripting;
        scripting.SetPage(kForumPage);
        keldrix::cContext first;
        first.SetScriptingContext(&scripting);
        first.SetConnectionString(db.ConnectionString() + ";");
        ASSERT_TRUE(first.Initialize());
    }
    ExpectCountsMatch("filled", {kRoot, a});
    Post(a, "after");
    db.Exec("UPDATE KDXTMessages SET Approved = 1 WHERE ID = 9000");
    ExpectCountsMatch("after", {kRoot, a});
}

// Counts that stopped following the messages (their triggers dropped) are filled afresh on a
// process's first open, and the next page counts what the fill counted, not what was kept for
// the state before.
TEST_F(FolderCountsTest, ARefilledCountReachesTheNextPage) {
    const int32_t a = NewFolder(kRoot, "a");
    Post(a, "first");
    const bool pg = db.engine() == Engine::PostgreSQL;
    for (const char* trigger : {"KDXTMessagesCountedInserted", "KDXTMessagesCountedUpdated"})
        db.Exec(std::string("DROP TRIGGER ") + trigger + (pg ? " ON KDXTMessages" : ""));
    Store(9000, a, 0, true);
    auto count = [&] {
        RequestFor page(db, "Anonymous", kForumPage);
        return cMessagesBL::CountListedRows(page.user(), page.conn(), a, true, "", "", false, false,
                                            "", 1, 0);
    };
    EXPECT_EQ(count(), 1) << "not counted";
    EXPECT_EQ(count(), 1) << "not counted, asked again";
    AddTheCounts();
    EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace kdx::test
