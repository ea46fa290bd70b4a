// Archiving of old threads: the age on the day boundary, threads with replies, folders
// with different limits, what the archive keeps and what leaves the live tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "content/ContentForum.h"
#include "content/cArchivesBL.h"
#include "platform/variant/variant.h"

namespace kdx::test {
namespace {

using keldrix::cArchivesBL;

// The clock stands still at this moment for each Archiving test, and the dates in the tests are
// chosen against it. Midmorning keeps day counting apart from hour counting: a message of
// 2024-06-14 23:59:59 is little more than ten hours old, yet one midnight lies between.
const DateTime kNow{2024, 6, 15, 10, 0, 0};

class Archiving : public ContentTest {
  protected:
    void SetUp() override { vb::SetNowOverride(kNow); }
    // The override lives outside the fixture, so it is cleared here; otherwise later tests in the
    // same process would go on with the frozen clock.
    void TearDown() override { vb::SetNowOverride(std::nullopt); }

    // maxAge goes into the statement as SQL text, not as a number, so a test can pass "NULL" for a
    // folder without a limit as well as "30".
    int32_t FolderWithLimit(const std::string& title, const char* maxAge) {
        const int32_t id = NewFolder(kRoot, title);
        db.Exec(std::string("UPDATE KDXTFolders SET MaxMsgAge=") + maxAge +
                " WHERE ID=" + std::to_string(id));
        return id;
    }
    // Inserts a message directly, with an ID the test picks so that it can name the row later.
    // replyTo 0 makes a root; otherwise it is the ID of the parent. The subject follows from the
    // ID (200 gives 'S200'), and the text holds a CRLF so that a copy has a line break to
    // preserve.
    void Msg(int32_t id, int32_t folder, int32_t replyTo, const std::string& date, int system = 0,
             int approved = 1) {
        db.Exec(
            "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, "
            "UserID, UserName, UserEmail, Approved, System, Reserved) VALUES (" +
            std::to_string(id) + ", " + std::to_string(folder) + ", " + std::to_string(replyTo) +
            ", 'S" + std::to_string(id) + "', 'line\r\nline', '" + date +
            "', 'Admin', 'Name', 'n@example.org', " + std::to_string(approved) + ", " +
            std::to_string(system) + ", 3)");
    }
    bool Live(int32_t id) {
        return Count("SELECT COUNT(*) FROM KDXTMessages WHERE ID=" + std::to_string(id)) == 1;
    }
    // Answers the number of rows, not just whether there is one, so that a message archived twice
    // shows up as 2.
    int64_t Archived(int32_t id) {
        return Count("SELECT COUNT(*) FROM KDXTArchiveMessages WHERE ID=" + std::to_string(id));
    }
    // Archives as the given login, in a request of its own, and answers the failure text; an empty
    // string means that the run went through.
    std::string Run(const std::string& login = "Admin") {
        RequestFor r(db, login);
        return FailureOf([&] { cArchivesBL::ArchiveOldThreads(r.ctx()); });
    }
};

// A thread goes when the midnights since its last message exceed the folder's limit, and an equal
// count keeps it. With kNow on 15 June and a limit of 30, a message of 16 May is 30 midnights old
// and stays, while one of 15 May is 31 old and goes. With limit 0, today's message stays (0 is not
// more than 0) and yesterday's goes.
TEST_F(Archiving, AThreadIsOldWhenMoreMidnightsThanItsFolderAllowsFollowItsLastMessage) {
    const int32_t month = FolderWithLimit("thirty", "30");
    const int32_t day = FolderWithLimit("zero", "0");
    const int32_t keep = FolderWithLimit("null", "NULL");
    struct Case {
        const char* name;
        int32_t folder;
        std::vector<std::pair<int32_t, const char*>>
            thread;  // root first; each replies to the one before
        bool archived;
    };
    // The IDs must differ across the whole table, because the cases are in the database together
    // when the run starts.
    const Case cases[] = {
        {"30 midnights ago, just before midnight", month, {{100, "2024-05-16 23:59:59"}}, false},
        {"31 midnights ago, just after midnight", month, {{110, "2024-05-15 00:00:01"}}, true},
        {"limit 0: yesterday, last second", day, {{120, "2024-06-14 23:59:59"}}, true},
        {"limit 0: today, first second", day, {{130, "2024-06-15 00:00:00"}}, false},
        {"limit 0: old root, reply today",
         day,
         {{140, "2023-01-01 12:00:00"}, {141, "2024-06-15 09:00:00"}},
         false},
        {"old root and reply, recent reply deep down",
         month,
         {{150, "2024-01-01 00:00:00"}, {151, "2024-01-02 00:00:00"}, {152, "2024-06-10 08:00:00"}},
         false},
        {"old root with old replies",
         month,
         {{160, "2024-01-01 00:00:00"}, {161, "2024-02-01 00:00:00"}, {162, "2024-03-01 00:00:00"}},
         true},
        {"no limit", keep, {{170, "2001-01-01 00:00:00"}}, false},
    };
    for (const Case& c : cases) {
        // Starting again from 0 makes the first message of each case a root; each later one hangs
        // below the message before it, so three entries give a thread three levels deep.
        int32_t parent = 0;
        for (const auto& [id, date] : c.thread) {
            Msg(id, c.folder, parent, date);
            parent = id;
        }
    }
    // One run covers all cases, so old and recent threads of the same folder also have to be told
    // apart.
    EXPECT_EQ(Run(), "");
    for (const Case& c : cases)
        for (const auto& [id, date] : c.thread) {
            // Each message is checked, not only the root: in the case of 150 to 152 the reply of
            // 10 June is five midnights old and must keep the two January messages live as well.
            EXPECT_EQ(Live(id), !c.archived) << c.name << ": message " << id;
            EXPECT_EQ(Archived(id), c.archived ? 1 : 0) << c.name << ": message " << id;
        }
}

TEST_F(Archiving, TheArchiveKeepsEveryValueAndTheThreadLeavesTheLiveTables) {
    const int32_t folder = FolderWithLimit("old", "10");
    Msg(200, folder, 0, "2024-01-01 08:00:00");
    Msg(201, folder, 200, "2024-01-02 09:30:00", 0, 0);  // not approved: archived all the same
    Msg(202, folder, 201, "2024-01-03 10:45:15");
    Msg(300, folder, 0, "2024-06-14 08:00:00");  // recent: stays
    RequestFor admin(db, "Admin");
    const auto upload = admin.webdir() / "upload";
    std::ofstream(upload / "a.txt") << "attached";
    std::ofstream(upload / "keep.txt") << "attached";
    db.Exec(
        "INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (202, 0, "
        "'a.txt')");
    db.Exec(
        "INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (300, 0, "
        "'keep.txt')");
    db.Exec(
        "INSERT INTO KDXTEmailNotifications (UserID, MessageID, UserEmail) VALUES ('Admin', "
        "201, 'a@example.org')");
    // Both SELECTs use this one list, so column n means the same in both results. It names 12
    // columns, the bound of the comparing loop below; a column added here needs that bound raised
    // too.
    const std::string columns =
        "ID, FolderID, ReplyToID, Subject, Message, DateCreated, UserID, UserName, UserEmail, "
        "Approved, System, Reserved";
    // Read before the run, since afterwards the rows are gone from the live table. ID<300 leaves
    // out the recent thread, which is one midnight old under a limit of 10.
    const auto before =
        db.Rows("SELECT " + columns + " FROM KDXTMessages WHERE ID<300 ORDER BY ID");

    EXPECT_EQ(FailureOf([&] { cArchivesBL::ArchiveOldThreads(admin.ctx()); }), "");

    const auto after = db.Rows("SELECT " + columns + " FROM KDXTArchiveMessages ORDER BY ID");
    // ASSERT, because the loop indexes three rows and must not start on a shorter result.
    ASSERT_EQ(after.size(), 3u);
    for (size_t row = 0; row < 3; ++row)
        for (size_t col = 0; col < 12; ++col)
            EXPECT_EQ(after[row][col].AsString(), before[row][col].AsString())
                << "row " << row << " column " << col;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages WHERE ID<300"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFilesAttachment WHERE MessageID=202"), 0);
    // Counting the whole table is enough: the only subscription belonged to message 201.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTEmailNotifications"), 0);
    // The file goes with its message, while the one attached to the live message 300 stays in the
    // same directory.
    EXPECT_FALSE(std::filesystem::exists(upload / "a.txt"));
    EXPECT_TRUE(std::filesystem::exists(upload / "keep.txt"));
    EXPECT_TRUE(Live(300));
}

// The root is inserted with System=1, its reply with 0. Both are copied, but only the reply leaves
// the live table.
TEST_F(Archiving, ASystemRootIsCopiedAndStaysLiveRunAfterRun) {
    const int32_t folder = FolderWithLimit("sys", "1");
    Msg(400, folder, 0, "2024-01-01 00:00:00", 1);
    Msg(401, folder, 400, "2024-01-02 00:00:00");
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(Live(400));
    EXPECT_FALSE(Live(401));
    EXPECT_EQ(Archived(400), 1);
    EXPECT_EQ(Archived(401), 1);

    // The root alone is still old enough for the second run. The changed subject tells a refreshed
    // archive row from one left as it was, and the count of 1 rules out a second row beside it.
    db.Exec("UPDATE KDXTMessages SET Subject='changed' WHERE ID=400");
    EXPECT_EQ(Run(), "");  // copied again: the archive row takes its latest values
    EXPECT_TRUE(Live(400));
    EXPECT_EQ(Archived(400), 1);
    EXPECT_EQ(Text("SELECT Subject FROM KDXTArchiveMessages WHERE ID=400"), "changed");
}

TEST_F(Archiving, AThreadWhoseCopyFailsLosesNothingAndTheRunGoesOn) {
    const int32_t folder = FolderWithLimit("fail", "1");
    Msg(500, folder, 0, "2024-01-01 00:00:00");
    Msg(501, folder, 500, "2024-01-02 00:00:00");
    Msg(502, folder, 501, "2024-01-03 00:00:00");
    Msg(600, folder, 0, "2024-01-01 00:00:00");
    {
        // This request only serves to find the upload directory. Run() and the later check build
        // requests of their own, so the test relies on all of them using the same web directory.
        RequestFor admin(db, "Admin");
        std::ofstream(admin.webdir() / "upload" / "b.txt") << "attached";
    }
    db.Exec(
        "INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (501, 0, "
        "'b.txt')");
    // Only the copy of the last reply is refused. That 500 and 501 are not archived either shows
    // that a thread is copied as a whole or not at all.
    db.RefuseInserts("KDXTArchiveMessages", "NEW.ID=502", "copy refused");
    EXPECT_NE(Run().find("copy refused"), std::string::npos);
    {  // the thread's file stays with it
        RequestFor admin(db, "Admin");
        EXPECT_TRUE(std::filesystem::exists(admin.webdir() / "upload" / "b.txt"));
    }
    for (int32_t id : {500, 501, 502}) {
        EXPECT_TRUE(Live(id)) << id;
        EXPECT_EQ(Archived(id), 0) << id;  // the copies of the thread went back too
    }
    // Thread 600 lies in the same folder and is archived although the run reports the failure of
    // the other one.
    EXPECT_FALSE(Live(600));
    EXPECT_EQ(Archived(600), 1);
}

TEST_F(Archiving, OnlyAnAdministratorArchives) {
    const int32_t folder = FolderWithLimit("guarded", "1");
    Msg(700, folder, 0, "2024-01-01 00:00:00");
    AddMember("carol", {"KELDRIX Users"});
    EXPECT_EQ(Run("carol"), kRefused);
    EXPECT_TRUE(Live(700));

    // On the forum page the refusal is not shown: the initial action's page follows.
    PageRequest r;
    r.query = "Action=7010&iAction=7000&fid=" + std::to_string(kRoot);
    r.loginAs = "carol";
    r.serverVariables = {{"REQUEST_METHOD", "POST"}};  // the archive page's bare submit button
    PageResult page = RunPage(db.ConnectionString(), r);
    EXPECT_TRUE(Live(700));
    // Both checks are needed: the page's own text must be there, and the error text must not
    // appear beside it.
    EXPECT_NE(page.body.find("Archive old threads"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("An error occured"), std::string::npos);

    // The query and the POST are kept; page, login and open admin window change together, and now
    // the thread is archived.
    r.page = kAdminPage;
    r.loginAs = "Admin";
    r.adminWindowOpen = true;
    page = RunPage(db.ConnectionString(), r);
    EXPECT_FALSE(Live(700));
    EXPECT_NE(page.body.find("Archive old threads"), std::string::npos) << page.body;
}

// GetLatestReplyDate takes each reply by its own replies if it has some, else by its own date. For
// 800 that gives 1 February through 801 and 15 January for 803, so 1 February. GetThreadLastDate
// then answers the later of this and the message's own date: for 801, 1 March wins over 1
// February.
TEST_F(Archiving, LastActivityIsTheLatestDateAtAnyDepth) {
    Msg(800, kRoot, 0, "2024-01-01 00:00:00");
    Msg(801, kRoot, 800, "2024-03-01 00:00:00");
    Msg(802, kRoot, 801, "2024-02-01 00:00:00");  // a reply with replies counts by theirs only
    Msg(803, kRoot, 800, "2024-01-15 00:00:00");
    RequestFor r(db, "Admin");
    struct Case {
        int32_t id;
        std::optional<std::string> thread, replies;
    };
    // 803 has no replies, so only the thread date exists; 999 is no message at all, so both are
    // empty.
    const Case cases[] = {
        {800, "2024-02-01 00:00:00", "2024-02-01 00:00:00"},
        {801, "2024-03-01 00:00:00", "2024-02-01 00:00:00"},
        {803, "2024-01-15 00:00:00", std::nullopt},
        {999, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto thread = cArchivesBL::GetThreadLastDate(r.conn(), c.id);
        auto replies = cArchivesBL::GetLatestReplyDate(r.conn(), c.id);
        EXPECT_EQ(thread ? std::optional(thread->Iso()) : std::nullopt, c.thread) << c.id;
        EXPECT_EQ(replies ? std::optional(replies->Iso()) : std::nullopt, c.replies) << c.id;
    }
}

}  // namespace
}  // namespace kdx::test
