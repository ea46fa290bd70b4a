// The upgrade of a version-1 database into the forum: the copied tree, its layouts, rights and
// threads, the root folder put in place, and the refusals that leave the forum unchanged.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "admin/cDatabasesBL.h"
#include "databases_fixture.h"

namespace kdx::test {
namespace {

using keldrix::cDatabasesBL;

// Runs f on a thread of its own with a stack of that many bytes, and waits for it.
void RunWithStack(size_t bytes, const std::function<void()>& f) {
    // std::thread takes no stack size, so the thread is made with pthreads, where the attributes
    // fix the size at creation.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so f travels as the void* argument. The pointer stays valid because the caller waits in the
    // join.
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // ASSERT_EQ leaves only this function when the thread can't be made, so the join never sees an
    // unset thread id. The caller goes on and must notice by itself that f did not run.
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// The helpers read back what an upgrade touches: the id counters, and the folder tree with the
// sizes of the two tables that hang on it. Tests read them before the upgrade and compare
// afterwards.
class Upgrade : public DatabasesForum {
  protected:
    int32_t Counter(const char* name) const {
        return Value(std::string("SELECT Body FROM KDXTConfigs WHERE Name='") + name + "'")
            .AsLong();
    }
    // Every folder row of the tree, one text per row, by id.
    std::string Snapshot() const {
        // A folder 1 titled Forum at the top level reads "1<0:Forum;". The fixed order by ID makes
        // two snapshots comparable as plain text.
        std::string out;
        for (const auto& row :
             Rows("SELECT ID, ParentID, Title FROM KDXTFolders WHERE ParentID >= 0 "
                  "ORDER BY ID"))
            out += row[0].AsString() + "<" + row[1].AsString() + ":" + row[2].AsString() + ";";
        // Messages and rights go in as counts after the last folder, as in "12/6", so rows left
        // behind by a half-done copy would show.
        out += Value("SELECT COUNT(*) FROM KDXTMessages").AsString();
        out += "/" + Value("SELECT COUNT(*) FROM KDXTFolderAccess").AsString();
        return out;
    }
};

// The expected ids are worked out from the counters, while the rows 500 and 700 are put in by hand
// to show what happens to the forum's own contents when its root is replaced.
TEST_F(Upgrade, CopiesTheLiveTreeWithItsThreadsAndPutsItInPlaceOfTheRoot) {
    // The forum: root 1 with a child folder and a message of its own.
    ExecSql(cs_,
            "INSERT INTO KDXTFolders (ID, ParentID, Title, Approved, System, Reserved) VALUES "
            "(500, 1, 'Old child', 1, 0, 0);"
            "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Approved, System, "
            "Reserved) VALUES (700, 1, 0, 'Root message', 1, 0, 0);");
    // Both counters must be read before the upgrade, which moves them: every id expected below is
    // counted from these two values.
    const int32_t folderBase = Counter("[idlastfolderadded]");
    const int32_t messageBase = Counter("[idlastmessageadded]");

    cDatabasesBL::UpgradeDatabase(admin_, conn_, "f1", MakeVersion1());

    // Ids in depth-first order: General, then Sub; the deleted folder and all below it stay.
    const int32_t general = folderBase + 1, sub = folderBase + 2;
    // Ordering by ID puts the hand-made folder 500 last, which holds as long as folderBase is
    // below 498 and the two copies get smaller ids.
    auto folders = Rows(
        "SELECT ID, ParentID, Title, Description, MaxMsgAge, MsgPerPage, "
        "Approved, System, Reserved FROM KDXTFolders WHERE ParentID >= 0 "
        "ORDER BY ID");
    std::string tree;
    // One text for the whole result checks ids, parents, column values and row order in a single
    // comparison, and prints the full tree when it fails.
    for (const auto& f : folders) {
        for (const auto& v : f) tree += v.AsString() + "|";
        tree += "\n";
    }
    const std::string g = std::to_string(general), s = std::to_string(sub);
    // Sub's parent is the new id of General, not the id General had in the version-1 file. General
    // takes ParentID 0 and so becomes the root.
    EXPECT_EQ(tree, g + "|0|General|All about it|30|15|1|0|0|\n" +  //
                        s + "|" + g + "|Sub||0|10|1|0|0|\n" +
                        // The former root's child moves under the new root.
                        "500|" + g + "|Old child||0|0|1|0|0|\n");
    // The old root's row is removed, not just moved: only its child is taken over by the new root.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM KDXTFolders WHERE ID=1").AsLong(), 0);
    {
        const auto [kept, counted] = FolderCountsKeptAndCounted(cs_);
        // Two empty texts would compare equal, so this makes sure there are counts to compare at
        // all.
        EXPECT_NE(counted, "");
        EXPECT_EQ(kept, counted);
    }
    // The creation date comes from the version-1 row; the time of the upgrade must not replace it.
    EXPECT_EQ(
        Value("SELECT DateCreated FROM KDXTFolders WHERE ID=" + std::to_string(general)).AsString(),
        "2001-02-03 04:05:06");

    // Layouts in the table-based form; Null parts count as empty.
    struct Layout {
        // General shows the pieces being wrapped: the header gains an opening TABLE tag, the
        // footer a closing one, and each row a TR with [ExpandType] after its first cell tag. A
        // row without a cell gets the TR only. Sub shows the bare wrapping that is left when the
        // parts are empty.
        int32_t id;
        std::string header, bodyFolder, bodyMessage, footer;
    } layouts[] = {
        {general, "<h1>General</h1>\r\n<TABLE Width=\"100%\">",
         "<TR><td class=\"c1\" width=\"10\">[ExpandType][title]</td><td>[description]</td></TR>",
         "<TR>no cells here</TR>", "</TABLE><p>end</p>"},
        {sub, "\r\n<TABLE Width=\"100%\">", "<TR></TR>", "<TR></TR>", "</TABLE>"},
    };
    for (const auto& l : layouts) {
        auto row =
            Rows("SELECT Header, BodyFolder, BodyMessage, Footer FROM KDXTFolders WHERE ID=" +
                 std::to_string(l.id));
        // This has to stop the test, since the next lines index row[0].
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0][0].AsString(), l.header) << l.id;
        EXPECT_EQ(row[0][1].AsString(), l.bodyFolder) << l.id;
        EXPECT_EQ(row[0][2].AsString(), l.bodyMessage) << l.id;
        EXPECT_EQ(row[0][3].AsString(), l.footer) << l.id;
    }

    // Exactly the six default rights of each copied folder, in their order.
    for (int32_t id : {general, sub}) {
        // SQLite's rowid follows the order of insertion here, so the text checks the order of the
        // rights as well as their values. The two slashes in a row are the empty SourceDS.
        std::string rights;
        for (const auto& r : Rows("SELECT GroupName, IsExternalGroup, SourceDS, Permission FROM "
                                  "KDXTFolderAccess WHERE FolderID=" +
                                  std::to_string(id) + " ORDER BY rowid"))
            rights += r[0].AsString() + "/" + r[1].AsString() + "/" + r[2].AsString() + "/" +
                      r[3].AsString() + ";";
        EXPECT_EQ(rights,
                  "KELDRIX Users/0//2048;KELDRIX Users/0//2;KELDRIX Users/0//32;"
                  "KELDRIX Users/0//64;KELDRIX Users/0//1024;KELDRIX Users/0//256;")
            << id;
    }

    // Threads, depth first; the lost reply and
    // the message of the deleted folder are not copied.
    auto messages = Rows(
        "SELECT ID, FolderID, ReplyToID, Subject, Message, UserID, UserName, "
        "UserEmail, Approved, DateCreated FROM KDXTMessages WHERE ID > " +
        std::to_string(messageBase) + " AND ID <> 700 ORDER BY ID");
    // This has to stop the test: the loop below runs over messages and uses the same index into
    // the four entries of expected.
    ASSERT_EQ(messages.size(), 4u);
    // New ids follow the order of this table. "In sub" takes messageBase + 1 and "Hello"
    // messageBase + 2, so "Re: Hello" answers messageBase + 2 and "Re: Re: Hello" answers
    // messageBase + 3.
    struct Expected {
        int32_t folder, replyTo;
        const char* subject;
        const char* name;
        const char* email;
    } expected[] = {
        // A folder's threads come after every folder below it.
        {sub, 0, "In sub", "Ann", "ann@example.org"},
        {general, 0, "Hello", "Ann", "ann@example.org"},
        {general, messageBase + 2, "Re: Hello", "Bob", "bob@example.org"},
        {general, messageBase + 3, "Re: Re: Hello", nullptr, nullptr},
    };
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        const auto& e = expected[i];
        // The ids run without a gap, from messageBase + 1 for i = 0 to messageBase + 4 for i = 3.
        // Skipped version-1 messages use up no id.
        EXPECT_EQ(m[0].AsLong(), messageBase + 1 + static_cast<int32_t>(i));
        EXPECT_EQ(m[1].AsLong(), e.folder) << e.subject;
        EXPECT_EQ(m[2].AsLong(), e.replyTo) << e.subject;
        EXPECT_EQ(m[3].AsString(), e.subject);
        EXPECT_EQ(m[5].AsString(), "1");
        EXPECT_EQ(m[8].AsLong(), 1);
        // A null name marks the message whose author is missing. The branch is also needed because
        // a std::string can't be compared with a null char pointer.
        if (e.name) {
            EXPECT_EQ(m[6].AsString(), e.name);
            EXPECT_EQ(m[7].AsString(), e.email);
        } else {
            EXPECT_TRUE(m[6].IsNull()) << "a missing author gives a Null name";
            EXPECT_TRUE(m[7].IsNull());
        }
    }
    // Index 1 is "Hello", the second message copied.
    EXPECT_EQ(messages[1][9].AsString(), "2001-03-01 10:00:00");
    // The former root's own message stays in its table, in no folder.
    EXPECT_EQ(Value("SELECT FolderID FROM KDXTMessages WHERE ID=700").AsLong(), 1);
    // The counters moved past the ids taken.
    EXPECT_EQ(Counter("[idlastfolderadded]"), sub);
    // Four messages were copied, so the counter stands at the last id used. If it lagged behind,
    // the next post would be given an id that is already taken.
    EXPECT_EQ(Counter("[idlastmessageadded]"), messageBase + 4);
}

TEST_F(Upgrade, AForumWithoutARootGetsTheCopiedTopFolders) {
    // Only the visible tree is emptied; rows with a negative ParentID stay. The upgrade then finds
    // no root whose place it could take.
    ExecSql(cs_, "DELETE FROM KDXTFolders WHERE ParentID >= 0");
    // The added folder 5 has parent 0 like General, so the version-1 file has two top folders, and
    // both must arrive with ParentID 0.
    cDatabasesBL::UpgradeDatabase(admin_, conn_, "f1",
                                  MakeVersion1("INSERT INTO tblFolders VALUES (5, 0, 'Second top', "
                                               "'', NULL, 0, 10, '', '', '', '', 0);"));
    auto tops = Rows("SELECT Title FROM KDXTFolders WHERE ParentID=0 ORDER BY ID");
    // The next two lines index both rows, so a wrong count has to stop the test here.
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(tops[0][0].AsString(), "General");
    EXPECT_EQ(tops[1][0].AsString(), "Second top");
}

// In version 1, parent 0 means top level and reply-to 0 means the start of a thread. A folder or
// message whose own id is 0 is therefore found again when its children are looked up.
TEST_F(Upgrade, AFolderThatIsItsOwnParentIsCopiedOnce) {
    // Folder 0 lists itself among the top-level folders' children: the walk must end.
    cDatabasesBL::UpgradeDatabase(admin_, conn_, "f1",
                                  MakeVersion1("INSERT INTO tblFolders VALUES (0, 0, 'Loop', '', "
                                               "NULL, 0, 10, '', '', '', '', 0);"
                                               "INSERT INTO tblMessages VALUES (0, 0, 0, 'Self', "
                                               "'', NULL, 1);"));
    // A count of one rules out both a second copy and a row dropped to break the loop.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM KDXTFolders WHERE Title='Loop'").AsLong(), 1);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM KDXTMessages WHERE Subject='Self'").AsLong(), 1);
}

// Deep chains are copied without a call per level: a folder chain and a reply chain arrive
// whole, with each row below the copy of its own parent, on a thread whose stack a copy that
// called itself per level would overrun many times over.
TEST_F(Upgrade, DeepFolderAndReplyChainsAreCopiedWhole) {
    constexpr int kFolders = 1000, kReplies = 4000;
    // Folder i has id 1000 + i and parent 999 + i, so 1002 lies under 1001, and 1001 itself under
    // folder 2, Sub. Replies follow the same pattern: 100002 answers 100001, which starts a thread
    // with reply-to 0. All of them are in folder 2.
    const std::string chains =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kFolders) +
        ") INSERT INTO tblFolders SELECT 1000 + i, CASE i WHEN 1 THEN 2 ELSE 999 + i END, "
        "'Deep ' || i, '', NULL, 0, 10, '', '', '', '', 0 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kReplies) +
        ") INSERT INTO tblMessages SELECT 100000 + i, 2, CASE i WHEN 1 THEN 0 ELSE 99999 + i "
        "END, 'Reply ' || i, '', NULL, 2 FROM n;";
    // The file is built on the test's own thread, so that only the upgrade has to manage with the
    // small stack.
    const std::string old = MakeVersion1(chains);
    // This start value is what remains if the thread could not be made, so the check for an empty
    // text fails then too.
    std::string failure = "not run";
    // 512 KB shared among 4000 reply levels is about 131 bytes each, too little for a call that
    // runs database queries.
    RunWithStack(512 * 1024, [&] {
        // The error is turned into text inside the thread, because an exception leaving a thread's
        // body would end the whole test program.
        failure = Raised([&] { cDatabasesBL::UpgradeDatabase(admin_, conn_, "f1", old); });
    });
    EXPECT_EQ(failure, "");

    EXPECT_EQ(Value("SELECT COUNT(*) FROM KDXTFolders WHERE Title LIKE 'Deep %'").AsLong(),
              kFolders);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM KDXTMessages WHERE Subject LIKE 'Reply %'").AsLong(),
              kReplies);
    // Ids change in the copy, so parents are checked by title. "Deep 7" must lie under "Deep 6",
    // the number being read from the sixth character on, and "Deep 1" under "Sub". A folder with a
    // wrong parent is not counted.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM KDXTFolders c JOIN KDXTFolders p ON p.ID = c.ParentID "
                    "WHERE c.Title LIKE 'Deep %' AND p.Title = CASE c.Title WHEN 'Deep 1' THEN "
                    "'Sub' ELSE 'Deep ' || (CAST(substr(c.Title, 6) AS INTEGER) - 1) END")
                  .AsLong(),
              kFolders);
    // "Reply 1" has ReplyToID 0 and joins no row, which is why one less than kReplies is expected.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM KDXTMessages c JOIN KDXTMessages p ON p.ID = "
                    "c.ReplyToID WHERE c.Subject LIKE 'Reply %' AND p.Subject = 'Reply ' || "
                    "(CAST(substr(c.Subject, 7) AS INTEGER) - 1)")
                  .AsLong(),
              kReplies - 1);
}

// Each case is wrong in a single way, so its text shows which check refused it. All cases run
// against the same forum and must leave it as the first one found it.
TEST_F(Upgrade, RefusalsLeaveTheForumUnchanged) {
    const std::string v1 = MakeVersion1();
    const std::string dir = temp_.str() + "/old";
    const std::string current = dir_ + "/databases/demo.mdb";
    const std::string noTop = temp_.str() + "/notop/forum1.mdb";
    // With no version row the file counts as version 1 and passes that check. Its only folder is
    // marked deleted by the final 1, so no top folder is left to copy.
    MakeDatabase(noTop, std::string(kVersion1Schema) +
                            "INSERT INTO tblFolders VALUES (1, 0, 'Deleted top', '', NULL, 0, 10, "
                            "'', '', '', '', 1);");
    const std::string v2 = temp_.str() + "/v2/forum.mdb";
    // The rows are those of a valid version-1 file and only the version text differs, so nothing
    // but the version can cause the refusal.
    MakeDatabase(
        v2, std::string(kVersion1Schema) + kVersion1Rows + "UPDATE tblConfigs SET Body='2.0';");
    const std::string nullBody = temp_.str() + "/null/forum.mdb";
    MakeDatabase(nullBody,
                 std::string(kVersion1Schema) + kVersion1Rows + "UPDATE tblConfigs SET Body=NULL;");
    // This text comes without the upgrade prefix, and its case uses a valid file, so the user's
    // rights are the only reason left.
    const std::string rights =
        "-2147216504 - You can't perform this task because you don't have sufficient rights";
    const std::string prefix = "-2147216504 - Can't upgrade the database - ";
    // For a file that can't be opened, the message ends in the directory and leaves out the file
    // name: ".../old/missing.mdb" is reported as ".../old".
    struct Case {
        keldrix::cUser* user;
        std::string path, expected;
    } cases[] = {
        {&anonymous_, v1, rights},
        {&admin_, dir + "/missing.mdb", prefix + "Can't open a connection to the database " + dir},
        // No directory part: the text ends in an empty directory name.
        {&admin_, "forum1.mdb", prefix + "Can't open a connection to the database "},
        {&admin_, current, prefix + "It's not a KELDRIX 1 database"},
        {&admin_, v2, prefix + "It's not a KELDRIX 1 database"},
        {&admin_, nullBody, prefix + "It's not a KELDRIX 1 database"},
        {&admin_, noTop, prefix + "It holds no folder to carry over"},
    };
    // Taken once, before the first case, so a change made by any refusal shows from that case on.
    const std::string before = Snapshot();
    for (const auto& c : cases) {
        EXPECT_EQ(Raised([&] { cDatabasesBL::UpgradeDatabase(*c.user, conn_, "f1", c.path); }),
                  c.expected)
            << c.path;
        EXPECT_EQ(Snapshot(), before) << c.path;
    }
    // The version-1 file is only read.
    EXPECT_EQ(
        QueryValue("Provider=SQLite;Data Source=" + v1, "SELECT COUNT(*) FROM tblFolders").AsLong(),
        4);
}

// The version text must begin with 1: "1.5" passes, while " 1" fails because the space is not
// trimmed. A missing row still counts as version 1, but a row holding Null or a missing tblConfigs
// table does not.
TEST_F(Upgrade, TheVersionRowDecides) {
    struct Case {
        std::string sql;
        bool version1;
    } cases[] = {
        {"INSERT INTO tblConfigs VALUES ('[DB_VERSION]', '1');", true},
        {"INSERT INTO tblConfigs VALUES ('[DB_VERSION]', '1.5');", true},
        {"INSERT INTO tblConfigs VALUES ('Other', '2');", true},  // no version row
        {"INSERT INTO tblConfigs VALUES ('[DB_VERSION]', '2');", false},
        {"INSERT INTO tblConfigs VALUES ('[DB_VERSION]', ' 1');", false},
        {"INSERT INTO tblConfigs VALUES ('[DB_VERSION]', NULL);", false},
        {"DROP TABLE tblConfigs;", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a file of its own, v1.mdb, v2.mdb and so on, so no version row is carried
        // over into the next case.
        const std::string path = temp_.str() + "/v" + std::to_string(++n) + ".mdb";
        MakeDatabase(path, std::string(kVersion1Schema) + c.sql);
        ado::Connection source;
        ASSERT_TRUE(source.Open("Provider=SQLite;Data Source=" + path).ok());
        EXPECT_EQ(cDatabasesBL::IsVersion1Database(source), c.version1) << c.sql;
        source.Close();
    }
}

// The tag is found in any mix of case, and the token goes behind its closing bracket, past any
// attributes. Later cells stay as they are. Without a complete cell tag the text is only wrapped
// in TR, and so is an empty one.
TEST(ConvertRowLayout, PutsTheExpandTokenAfterTheFirstCellTag) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<td class=\"x\">a</td><td>b</td>",
         "<TR><td class=\"x\">[ExpandType]a</td><td>b</td></TR>"},
        {"<b>x</b><TD>y</TD>", "<TR><b>x</b><TD>[ExpandType]y</TD></TR>"},
        {"<tD>z", "<TR><tD>[ExpandType]z</TR>"},
        {"no cell", "<TR>no cell</TR>"},
        {"<td never closed", "<TR><td never closed</TR>"},
        {"", "<TR></TR>"},
    };
    for (const auto& c : cases) EXPECT_EQ(cDatabasesBL::ConvertRowLayout(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kdx::test
