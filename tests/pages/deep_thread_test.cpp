// A reply chain far deeper than any stack: every page over it answers, it is archived and
// deleted whole, on either engine. The chain is made by SQL, so that building it takes no
// request per message.
#include <gtest/gtest.h>

#include <string>

#include "HostForum.h"

namespace kdx::test {
namespace {

constexpr int32_t kDepth = 150000;

class DeepThreadTest : public HostPagesTest {
  protected:
    // A thread of kDepth messages in the folder, each replying to the one before; the ids
    // are first .. first + kDepth - 1. Dates rise by a minute per level from the given day.
    int32_t MakeChain(int32_t folder, const std::string& day) {
        const int32_t first = static_cast<int32_t>(
            db.Value("SELECT COALESCE(MAX(ID), 0) + 1 FROM KDXTMessages").AsLong());
        const std::string base = std::to_string(first - 1);
        const bool pg = db.engine() == Engine::PostgreSQL;
        const std::string date = pg ? "TIMESTAMP '" + day + " 08:00:00' + (i * INTERVAL '1 minute')"
                                    : "datetime('" + day + " 08:00:00', '+' || i || ' minutes')";
        db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kDepth) +
                ") INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, "
                "DateCreated, UserID, UserName, UserEmail, Approved, System, Reserved) SELECT " +
                base + " + i, " + std::to_string(folder) + ", CASE WHEN i = 1 THEN 0 ELSE " + base +
                " + i - 1 END, 'Level ' || i, 'Text', " + date +
                ", 'Anonymous', 'Ann', 'ann@example.org', 1, 0, 0 FROM n");
        // The server's planner learns of the new rows, as it would of rows posted over time.
        if (pg) db.Exec("ANALYZE KDXTMessages");
        db.Exec("UPDATE KDXTConfigs SET Body='" + std::to_string(first + kDepth) +
                "' WHERE Name='[idlastmessageadded]'");
        return first;
    }
    int64_t Live(int32_t folder) {
        return db
            .Value("SELECT COUNT(*) FROM KDXTMessages WHERE FolderID=" + std::to_string(folder))
            .AsLong();
    }
};

TEST_F(DeepThreadTest, EveryPageArchivesAndDeletesAChainOf150000) {
    const int32_t deepFolder = NewFolder("Deep");
    const int32_t first = MakeChain(deepFolder, "2020-01-01");
    const int32_t deepest = first + kDepth - 1;
    const std::string fid = "&fid=" + std::to_string(deepFolder);

    // The message page of the deepest message and of one in the middle, in every view: the
    // threaded neighbours are the levels above and below.
    struct Case {
        const char* name;
        int32_t message;
        const char* view;
        int32_t previous;  // 0: no link to a previous message
        int32_t next;
    };
    const Case cases[] = {
        {"deepest, outline", deepest, "2", deepest - 1, 0},
        {"deepest, tree", deepest, "4", deepest - 1, 0},
        {"deepest, linear", deepest, "1", 0, deepest - 1},
        {"middle, outline", first + kDepth / 2, "2", first + kDepth / 2 - 1,
         first + kDepth / 2 + 1},
        {"root, tree", first, "4", 0, first + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult page = host.Get("/f1/keldrix.asp?Action=3250" + fid +
                                   "&mid=" + std::to_string(c.message) + "&MVT=" + c.view);
        ASSERT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("Level " + std::to_string(c.message - first + 1)),
                  std::string::npos);
        for (int32_t neighbour : {c.previous, c.next}) {
            if (neighbour == 0) continue;
            EXPECT_NE(page.body.find("mid=" + std::to_string(neighbour) + "&"), std::string::npos)
                << neighbour;
        }
    }

    // The folder page in the tree: the chain down to the deepest level a tree writes.
    HttpResult tree = host.Get("/f1/keldrix.asp?Action=2506" + fid + "&MVT=4");
    ASSERT_EQ(tree.status, 200);
    EXPECT_NE(tree.body.find("Level 1001<"), std::string::npos);
    EXPECT_EQ(tree.body.find("Level 1002<"), std::string::npos);

    // The folder page in the outline, with the chain opened a few levels down, and the list.
    for (const std::string view : {"2", "1"}) {
        SCOPED_TRACE("folder page MVT=" + view);
        const std::string open =
            std::to_string(first) + "%40KDXIS%40" + std::to_string(first + 1) + "%40KDXIS%40";
        HttpResult page =
            host.Get("/f1/keldrix.asp?Action=2506" + fid + "&MVT=" + view + "&mte=" + open);
        ASSERT_EQ(page.status, 200);
        EXPECT_NE(page.body.find(view == "1" ? "Level 150000<" : "Level 2<"), std::string::npos);
    }

    // A second chain is moved whole into another folder, then deleted through the folder
    // page's selection; a third goes with its folder.
    const int32_t doomedFolder = NewFolder("Doomed");
    const int32_t movedFolder = NewFolder("Moved");
    const int32_t doomed = MakeChain(doomedFolder, "2030-01-01");
    HttpResult move =
        host.PostForm("/f1/keldrix.asp?Action=2620&fid=" + std::to_string(doomedFolder) + "&lst=m" +
                          std::to_string(doomed) + "%40KDXIS%40",
                      {{"target", std::to_string(movedFolder)}}, As("Admin"));
    EXPECT_EQ(move.status, 200);
    EXPECT_EQ(Live(doomedFolder), 0);
    EXPECT_EQ(Live(movedFolder), kDepth);
    HttpResult del = host.PostForm(
        "/f1/keldrix.asp?Action=2550&fid=" + std::to_string(movedFolder) + "&iAction=2506",
        {{"s1", "m" + std::to_string(doomed)}}, As("Admin"));
    EXPECT_EQ(del.status, 200);
    EXPECT_EQ(Live(movedFolder), 0);
    MakeChain(doomedFolder, "2030-01-01");
    HttpResult gone = host.PostForm("/f1/keldrix.asp?Action=2550&fid=1&iAction=2506",
                                    {{"s1", "f" + std::to_string(doomedFolder)}}, As("Admin"));
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(Live(doomedFolder), 0);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTFolders WHERE ID=" + std::to_string(doomedFolder))
                  .AsLong(),
              0);

    // The archive: the old chain goes whole into the archive table; a young thread stays.
    db.Exec("UPDATE KDXTFolders SET MaxMsgAge=1");
    const int32_t young = Post(deepFolder, "Young", 1);
    db.Exec("UPDATE KDXTMessages SET DateCreated=" +
            std::string(db.engine() == Engine::PostgreSQL ? "CURRENT_TIMESTAMP"
                                                          : "datetime('now', 'localtime')") +
            " WHERE ID=" + std::to_string(young));
    HttpResult archive =
        host.PostForm("/f1/keldrix.asp?Action=7010&iAction=2506&fid=" + std::to_string(deepFolder),
                      {}, As("Admin"));
    EXPECT_EQ(archive.status, 200);
    EXPECT_EQ(Live(deepFolder), 1);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTArchiveMessages WHERE ID BETWEEN " +
                       std::to_string(first) + " AND " + std::to_string(deepest))
                  .AsLong(),
              kDepth);
}

}  // namespace
}  // namespace kdx::test
