// The folder and message facts a request reads once: another writer's change is seen by the
// next request (folder rows through the change counter, messages always), and the request's
// own write makes it read afresh.
#include "content/ReadMemo.h"

#include <gtest/gtest.h>

#include <string>

#include "ContentForum.h"
#include "frame/mglobal.h"

namespace kdx::test {
namespace {

using keldrix::ReadMemo;

class ReadMemoTest : public ContentTest {
  protected:
    // What one request reads of folder `id`: "none", or "parent approved".
    std::string FolderSeen(int32_t id) {
        RequestFor r(db, "Anonymous", kForumPage);
        auto row = ReadMemo::FolderRow(r.conn(), id);
        if (!row) return "none";
        return std::to_string(row->parentID.AsLong(-1)) + " " +
               (row->approved.AsBool(false) ? "approved" : "unapproved");
    }
    int32_t RootSeen() {
        RequestFor r(db, "Anonymous", kForumPage);
        return ReadMemo::RootFolderID(r.conn());
    }
    int32_t ApprovedChildrenSeen(int32_t parent) {
        RequestFor r(db, "Anonymous", kForumPage);
        return keldrix::cFoldersBL::CountChildFolders(r.conn(), parent, true, "");
    }
};

TEST_F(ReadMemoTest, AnotherWritersFolderChangeIsSeenByTheNextRequest) {
    const int32_t folder = NewFolder(kRoot, "A");
    ASSERT_GT(folder, kRoot);
    const std::string id = std::to_string(folder);
    ASSERT_EQ(FolderSeen(folder), "1 approved");
    ASSERT_EQ(RootSeen(), kRoot);
    struct Case {
        std::string sql;
        std::string seen;
        int32_t root;
        int32_t rootChildren;  // approved children of the seeded root
    } cases[] = {
        {"UPDATE KDXTFolders SET Approved=0 WHERE ID=" + id, "1 unapproved", kRoot, 0},
        {"UPDATE KDXTFolders SET ParentID=-5 WHERE ID=" + id, "-5 unapproved", kRoot, 0},
        {"UPDATE KDXTFolders SET ParentID=1, Approved=1 WHERE ID=" + id, "1 approved", kRoot, 1},
        {"UPDATE KDXTFolders SET ParentID=0 WHERE ID=" + id, "0 approved", kRoot, 0},
        {"UPDATE KDXTFolders SET ParentID=" + id + " WHERE ID=1", "0 approved", folder, 0},
        {"DELETE FROM KDXTFolders WHERE ID=" + id, "none", 0, 0},
    };
    ASSERT_EQ(ApprovedChildrenSeen(kRoot), 1);
    for (const Case& c : cases) {
        FolderSeen(folder);  // the state before, kept
        RootSeen();
        ApprovedChildrenSeen(kRoot);
        db.Exec(c.sql);
        EXPECT_EQ(FolderSeen(folder), c.seen) << c.sql;
        EXPECT_EQ(RootSeen(), c.root) << c.sql;
        EXPECT_EQ(ApprovedChildrenSeen(kRoot), c.rootChildren) << c.sql;
    }
}

// The whole folder row that the folder tokens show is kept across requests like the facts:
// each change of any of its columns, by another writer or by the request itself, is seen.
TEST_F(ReadMemoTest, TheWholeFolderRowFollowsEveryChange) {
    const int32_t folder = NewFolder(kRoot, "A");
    const std::string id = std::to_string(folder);
    auto seen = [&](kdx::ado::Connection& conn) {
        auto row = ReadMemo::FolderColumnsRow(conn, folder);
        if (!row) return std::string("none");
        return row->title + "|" + row->description + "|" + row->header + "|" + row->footer + "|" +
               row->msgPerPage + "|" + (row->approved ? "approved" : "unapproved");
    };
    auto nextRequest = [&] {
        RequestFor r(db, "Anonymous", kForumPage);
        return seen(r.conn());
    };
    ASSERT_EQ(nextRequest().substr(0, 2), "A|");
    const struct {
        std::string sql, seen;
    } cases[] = {
        {"UPDATE KDXTFolders SET Title='B', Description='d' WHERE ID=" + id, "B|d|"},
        {"UPDATE KDXTFolders SET Header='h', Footer='f', MsgPerPage=7 WHERE ID=" + id,
         "B|d|h|f|7|"},
        {"UPDATE KDXTFolders SET Approved=0 WHERE ID=" + id, "B|d|h|f|7|unapproved"},
        {"DELETE FROM KDXTFolders WHERE ID=" + id, "none"},
    };
    for (const auto& c : cases) {
        nextRequest();  // the state before, kept
        db.Exec(c.sql);
        EXPECT_EQ(nextRequest().substr(0, c.seen.size()), c.seen) << c.sql;
    }
    // The request's own write.
    const int32_t other = NewFolder(kRoot, "C");
    RequestFor r(db, "Anonymous", kForumPage);
    auto title = [&] {
        auto row = ReadMemo::FolderColumnsRow(r.conn(), other);
        return row ? row->title : "none";
    };
    ASSERT_EQ(title(), "C");
    keldrix::mglobal::ExecuteSQL(
        r.conn(), "UPDATE KDXTFolders SET Title='D' WHERE ID=" + std::to_string(other));
    EXPECT_EQ(title(), "D");
}

// Message rows move no counter: each request reads its own.
TEST_F(ReadMemoTest, MessageFactsAreReadByEachRequest) {
    const int32_t folder = NewFolder(kRoot, "A");
    const int32_t message = Post(kRoot, "S");
    auto seen = [&] {
        RequestFor r(db, "Anonymous", kForumPage);
        auto row = ReadMemo::MessageRow(r.conn(), message);
        return row ? row->folderID.AsLong(0) : 0;
    };
    ASSERT_EQ(seen(), kRoot);
    db.Exec("UPDATE KDXTMessages SET FolderID=" + std::to_string(folder) +
            " WHERE ID=" + std::to_string(message));
    EXPECT_EQ(seen(), folder);
    db.Exec("DELETE FROM KDXTMessages WHERE ID=" + std::to_string(message));
    EXPECT_EQ(seen(), 0);
}

TEST_F(ReadMemoTest, TheRequestsOwnWriteIsSeenAtOnce) {
    const int32_t folder = NewFolder(kRoot, "A");
    const int32_t message = Post(kRoot, "S");
    const std::string id = std::to_string(folder);
    FolderSeen(folder);  // kept for this state
    RequestFor r(db, "Anonymous", kForumPage);
    ASSERT_TRUE(keldrix::cFoldersBL::IsTreeFolder(r.conn(), folder));
    ASSERT_EQ(keldrix::cMessagesBL::GetMessageFolderID(r.conn(), message), kRoot);
    keldrix::mglobal::ExecuteSQL(r.conn(), "UPDATE KDXTFolders SET ParentID=-5 WHERE ID=" + id);
    keldrix::mglobal::ExecuteSQL(r.conn(), "UPDATE KDXTMessages SET FolderID=" + id +
                                               " WHERE ID=" + std::to_string(message));
    EXPECT_FALSE(keldrix::cFoldersBL::IsTreeFolder(r.conn(), folder));
    EXPECT_EQ(keldrix::cMessagesBL::GetMessageFolderID(r.conn(), message), folder);
    auto row = keldrix::cMessagesBL::GetMessage(r.conn(), message);  // the whole row, afresh
    ASSERT_TRUE(row && !row->EOF());
    EXPECT_EQ(row->Value("FolderID").AsLong(0), folder);
    // A lookup outside any request reads the row itself.
    kdx::ado::Connection plain;
    ASSERT_TRUE(plain.Open(db.ConnectionString()).ok());
    EXPECT_EQ(ReadMemo::FolderRow(plain, folder)->parentID.AsLong(0), -5);
}

}  // namespace
}  // namespace kdx::test
