// The installation data: the built demo.mdb (tables, views, seed rows), the installation
// files and the database build tool.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/inifile/inifile.h"
#include "support/forumdb.h"
#include "support/paths.h"

namespace kdx::test {
namespace {

using ado::DataType;

// Column kinds as the library reads them.
enum class Kind { Long, Whole, Flag, Date, Text, LongText };

// One expected column. The name is compared exactly, letter case included, while the kind leaves
// room for the different types a column may report.
struct Column {
    const char* name;
    Kind kind;
};

// One table or view with its columns in select order. The schema test walks by position, so a
// column moved in the database fails even when its name and type are unchanged.
struct Object {
    const char* name;
    std::vector<Column> columns;
};

// Shared by the message table, its view and the archive table, so an edit here changes the
// expectation for all three. MessageViewShowsEveryMessage also depends on the order: it reads
// position 0 as ID and position 3 as Subject.
const std::vector<Column> kMessageColumns = {
    {"ID", Kind::Long},       {"FolderID", Kind::Long},    {"ReplyToID", Kind::Long},
    {"Subject", Kind::Text},  {"Message", Kind::LongText}, {"DateCreated", Kind::Date},
    {"UserID", Kind::Text},   {"UserName", Kind::Text},    {"UserEmail", Kind::Text},
    {"Approved", Kind::Flag}, {"System", Kind::Flag},      {"Reserved", Kind::Whole},
};

// Shared by the folder table and KDXQFolders: the view has to present the same columns in the same
// order as the table behind it.
const std::vector<Column> kFolderColumns = {
    {"ID", Kind::Long},
    {"ParentID", Kind::Long},
    {"Title", Kind::Text},
    {"Description", Kind::Text},
    {"DateCreated", Kind::Date},
    {"MaxMsgAge", Kind::Long},
    {"MsgPerPage", Kind::Long},
    {"Header", Kind::LongText},
    {"BodyFolder", Kind::LongText},
    {"BodyMessage", Kind::LongText},
    {"Footer", Kind::LongText},
    {"Approved", Kind::Flag},
    {"System", Kind::Flag},
    {"Reserved", Kind::Whole},
};

// Must stay below the two column lists: objects in one source file are initialized in order of
// definition, and this list copies the other two while it is built. A new table or view also needs
// the total in HasEveryObjectWithItsColumns raised.
const std::vector<Object> kObjects = {
    {"KDXTConfigs",
     {{"Name", Kind::Text},
      {"Body", Kind::LongText},
      {"TokenType", Kind::Whole},
      {"Description", Kind::Text},
      {"System", Kind::Whole}}},
    {"KDXTFolders", kFolderColumns},
    {"KDXQFolders", kFolderColumns},
    {"KDXTMessages", kMessageColumns},
    {"KDXQMessages", kMessageColumns},
    {"KDXTArchiveMessages", kMessageColumns},
    {"KDXTUsers",
     {{"LoginName", Kind::Text},
      {"FirstName", Kind::Text},
      {"LastName", Kind::Text},
      {"EMail", Kind::Text},
      {"Password", Kind::Text},
      {"DateCreated", Kind::Date},
      {"LastVisit", Kind::Date},
      {"LastVisitAdmin", Kind::Date},
      {"PreferedView", Kind::Whole},
      {"Approved", Kind::Flag},
      {"System", Kind::Flag},
      {"LoginProof", Kind::Text},
      {"ReminderPassword", Kind::Text},
      {"ReminderTimes", Kind::Text}}},
    {"KDXTGroups", {{"ID", Kind::Text}, {"Description", Kind::Text}, {"System", Kind::Flag}}},
    {"KDXTGroupMembers", {{"GroupID", Kind::Text}, {"UserID", Kind::Text}}},
    {"KDXTFolderAccess",
     {{"FolderID", Kind::Long},
      {"GroupName", Kind::Text},
      {"IsExternalGroup", Kind::Flag},
      {"SourceDS", Kind::Text},
      {"Permission", Kind::Long}}},
    {"KDXTFilters", {{"Word", Kind::Text}, {"ReplaceWith", Kind::Text}}},
    {"KDXTFolderCounts",
     {{"FolderID", Kind::Long},
      {"Messages", Kind::Long},
      {"ApprovedMessages", Kind::Long},
      {"Threads", Kind::Long},
      {"ApprovedThreads", Kind::Long}}},
    {"KDXTTokenRules", {{"Parent", Kind::Text}, {"Child", Kind::Text}, {"Context", Kind::Whole}}},
    {"KDXTFilesAttachment",
     {{"MessageID", Kind::Long},
      {"IsBlobFile", Kind::Whole},
      {"PathToFile", Kind::Text},
      {"FileName", Kind::Text}}},
    {"KDXTEmailNotifications",
     {{"UserID", Kind::Text}, {"MessageID", Kind::Long}, {"UserEmail", Kind::Text}}},
};

// Accepts the types that can stand for a kind. Long is strict, because ids need the full 32 bits,
// while Whole and Flag may also be small integers. Text needs a positive defined size: adVarWChar
// with size 50 passes, with size 0 it fails. LongText ignores the size.
bool KindMatches(Kind kind, DataType type, int32_t size) {
    switch (kind) {
        case Kind::Long:
            return type == ado::adInteger;
        case Kind::Whole:
        case Kind::Flag:
            return type == ado::adInteger || type == ado::adSmallInt;
        case Kind::Date:
            return type == ado::adDBTimeStamp || type == ado::adDate;
        case Kind::Text:
            return type == ado::adVarWChar && size > 0;
        case Kind::LongText:
            return type == ado::adLongVarWChar;
    }
    // Reached only by a value outside the enumerators; every listed kind returns from the switch.
    return false;
}

// The test framework builds a new fixture object for each test, so each one gets its own ForumDb.
// Tests may therefore change rows freely and in any order.
class DemoMdb : public ::testing::Test {
  protected:
    ForumDb db;
};

// Every table and view has exactly the columns the library uses, under their exact names,
// with the kinds (and bounded sizes) that its writers and readers rely on.
TEST_F(DemoMdb, HasEveryObjectWithItsColumns) {
    ado::Connection cn;
    ASSERT_TRUE(cn.Open(db.ConnectionString()).ok());
    for (const Object& object : kObjects) {
        // Adds the object's name to any failure in this round, since the checks below print only
        // column details.
        SCOPED_TRACE(object.name);
        ado::Recordset rs;
        // The false condition returns no rows but still delivers the column descriptions, so the
        // check works the same on empty and filled tables.
        Status s = rs.Open(std::string("SELECT * FROM ") + object.name + " WHERE 1=0", cn);
        ASSERT_TRUE(s.ok()) << s.ToString();
        // Stops the test on a mismatch, because the loop below asks for a field at each expected
        // position and must not run past the last one.
        ASSERT_EQ(rs.FieldCount(), object.columns.size());
        for (size_t i = 0; i < object.columns.size(); ++i) {
            const Column& column = object.columns[i];
            ado::Field* field = rs.FieldAt(i);
            EXPECT_EQ(field->Name(), column.name) << "column " << i;
            EXPECT_TRUE(KindMatches(column.kind, field->Type(), field->DefinedSize()))
                << column.name << ": type " << field->Type() << " size " << field->DefinedSize();
        }
    }
    // The loop finds missing objects but cannot notice extra ones. This total closes the gap: 15
    // is the number of entries in kObjects, tables and views together.
    EXPECT_EQ(QueryValue(db.ConnectionString(),
                         "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table','view') "
                         "AND name LIKE 'KDX%'")
                  .AsLong(),
              15);
}

TEST_F(DemoMdb, DefinedSizesOfTheColumnsThatAreCut) {
    struct Case {
        const char* table;
        const char* column;
        int32_t size;
    };
    // The sizes are exact here, whereas the schema test only asks that a text column has some
    // positive size. Changing a column's length in the schema means changing its number here.
    const Case cases[] = {
        {"KDXTUsers", "LoginProof", 64}, {"KDXTUsers", "LoginName", 50},
        {"KDXTGroups", "ID", 50},        {"KDXTGroupMembers", "UserID", 50},
        {"KDXTFolders", "Title", 255},   {"KDXTMessages", "Subject", 255},
        {"KDXTUsers", "EMail", 255},     {"KDXTFolderAccess", "SourceDS", 255},
    };
    ado::Connection cn;
    ASSERT_TRUE(cn.Open(db.ConnectionString()).ok());
    for (const Case& c : cases) {
        ado::Recordset rs;
        ASSERT_TRUE(rs.Open(std::string("SELECT * FROM ") + c.table, cn, ado::adOpenStatic,
                            ado::adLockOptimistic)
                        .ok());
        ado::Field* field = rs.Fields(c.column);
        // Ends the test for an unknown column name, since the next check dereferences the pointer.
        ASSERT_NE(field, nullptr) << c.table << "." << c.column;
        EXPECT_EQ(field->DefinedSize(), c.size) << c.table << "." << c.column;
    }
}

// Text comparisons, keys included, ignore case as on the original engines.
TEST_F(DemoMdb, TextComparisonIgnoresCase) {
    struct Case {
        const char* sql;
        int32_t count;
    };
    // The counts are exact, so a match that is too wide fails as well as one that is missing:
    // 'aDMIN' has to find the single row stored as 'Admin'. The join compares two columns with
    // each other instead of a column with a literal, and the IN list checks that each of its
    // values is matched without regard to case.
    const Case cases[] = {
        {"SELECT COUNT(*) FROM KDXTUsers WHERE LoginName='aDMIN'", 1},
        {"SELECT COUNT(*) FROM KDXTGroups WHERE ID='keldrix administrators'", 1},
        {"SELECT COUNT(*) FROM KDXTConfigs WHERE Name='[IDLASTFOLDERADDED]'", 1},
        {"SELECT COUNT(*) FROM KDXTGroupMembers WHERE UserID='ANONYMOUS' AND "
         "GroupID='keldrix users'",
         1},
        {"SELECT COUNT(*) FROM KDXTGroupMembers m JOIN KDXTFolderAccess a ON "
         "m.GroupID=a.GroupName WHERE m.UserID='anonymous' AND a.Permission=2048",
         1},
        {"SELECT COUNT(*) FROM KDXTUsers WHERE LoginName IN ('ADMIN','anonymous')", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueryValue(db.ConnectionString(), c.sql).AsLong(-1), c.count) << c.sql;

    // A key that differs only in case is the same key.
    Status s = TryExecSql(db.ConnectionString(),
                          "INSERT INTO KDXTUsers (LoginName, Approved, System) "
                          "VALUES ('ADMIN', 0, 0)");
    // The seeded 'Admin' already holds this key, so the insert of 'ADMIN' has to be refused.
    EXPECT_FALSE(s.ok());
    // The kind of error matters too: a refusal for another reason, such as a wrong column name,
    // would also fail the insert but carry a different number.
    EXPECT_EQ(s.number(), ado::kErrIntegrity) << s.ToString();
    // The batch brings its own pair, so it needs no seeded filter word: 'Spam' and 'SPAM' cannot
    // both be stored.
    EXPECT_FALSE(TryExecSql(db.ConnectionString(),
                            "INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('Spam','x'); "
                            "INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('SPAM','y')")
                     .ok());
}

// Rights rows, memberships and subscriptions may be stored twice.
TEST_F(DemoMdb, RowsWithoutKeyMayRepeat) {
    // The membership repeats a row that TextComparisonIgnoresCase finds among the seeds. The last
    // entry inserts the same notification twice in one batch, so it creates its own duplicate. A
    // unique key added to one of these tables would make its statement fail.
    const char* statements[] = {
        "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
        "Permission) VALUES (1, 'KELDRIX Users', 0, '', 2048)",
        "INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', 'Anonymous')",
        "INSERT INTO KDXTEmailNotifications (UserID, MessageID, UserEmail) VALUES "
        "('Admin', 5, 'a@example.org'); INSERT INTO KDXTEmailNotifications (UserID, MessageID, "
        "UserEmail) VALUES ('Admin', 5, 'a@example.org')",
    };
    for (const char* sql : statements) {
        Status s = TryExecSql(db.ConnectionString(), sql);
        EXPECT_TRUE(s.ok()) << s.ToString() << "\n" << sql;
    }
}

TEST_F(DemoMdb, FolderViewWritesThroughToTheTable) {
    // A statement on the view.
    int32_t affected = -1;
    // SQLite itself refuses to write to a view unless an INSTEAD OF trigger handles the statement,
    // so this depends on more than the view's SELECT.
    Status s = TryExecSql(db.ConnectionString(),
                          "UPDATE KDXQFolders SET Header='<h1>[foldername]</h1>', "
                          "Footer='end' WHERE ID=1",
                          &affected);
    ASSERT_TRUE(s.ok()) << s.ToString();
    // Read back from the table and not from the view, which proves that the stored row changed.
    EXPECT_EQ(db.Value("SELECT Header FROM KDXTFolders WHERE ID=1").AsString(),
              "<h1>[foldername]</h1>");
    EXPECT_EQ(db.Value("SELECT Footer FROM KDXTFolders WHERE ID=1").AsString(), "end");

    // An updatable recordset on the view, as the template import opens it.
    db.Exec(
        "INSERT INTO KDXTFolders (ID, ParentID, Title, Approved, System) "
        "VALUES (40, 1, 'Child', 1, 0)");
    ado::Connection cn;
    ASSERT_TRUE(cn.Open(db.ConnectionString()).ok());
    ado::Recordset rs;
    // Chosen before Open, because in ADO the cursor location takes effect when the recordset is
    // opened.
    rs.SetCursorLocation(ado::adUseClient);
    ASSERT_TRUE(
        rs.Open("Select * from KDXQFolders", cn, ado::adOpenStatic, ado::adLockOptimistic).ok());
    int updated = 0;
    for (; !rs.EOF(); rs.MoveNext()) {
        // The new value is only pending until Update writes it, so both calls come before MoveNext
        // leaves the row. A failure ends the test at once instead of repeating for the remaining
        // rows.
        ASSERT_TRUE(rs.SetField("BodyFolder", Variant("row [foldertitle]")).ok());
        s = rs.Update();
        ASSERT_TRUE(s.ok()) << s.ToString();
        ++updated;
    }
    rs.Close();
    cn.Close();
    EXPECT_EQ(updated, 2);  // the root and its child; the layout rows stand outside the view
    // The same number as the rows visited. An update that reached rows beyond the current one, for
    // example by lacking a proper key, would raise this count above 2.
    EXPECT_EQ(
        db.Value("SELECT COUNT(*) FROM KDXTFolders WHERE BodyFolder='row [foldertitle]'").AsLong(),
        2);
    // Layout rows have a negative ParentID. They must keep their own body text even though they
    // live in the same table.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTFolders WHERE ParentID<0 AND "
                       "BodyFolder='row [foldertitle]'")
                  .AsLong(),
              0);

    // Rows added and removed through the view land in the table.
    db.Exec("INSERT INTO KDXQFolders (ID, ParentID, Title) VALUES (41, 1, 'Via view')");
    EXPECT_EQ(db.Value("SELECT Title FROM KDXTFolders WHERE ID=41").AsString(), "Via view");
    // The insert through the view names only three columns, so this shows that the omitted
    // Approved ends up as 0: a folder is not approved unless someone says so.
    EXPECT_EQ(db.Value("SELECT Approved FROM KDXTFolders WHERE ID=41").AsLong(-1), 0);
    db.Exec("DELETE FROM KDXQFolders WHERE ID=41");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTFolders WHERE ID=41").AsLong(), 0);
}

// The message is stored unapproved on purpose: a view that filtered on approval would hide it and
// return no row.
TEST_F(DemoMdb, MessageViewShowsEveryMessage) {
    db.Exec(
        "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, "
        "UserID, UserName, UserEmail, Approved, System, Reserved) VALUES (7, 1, 0, 'Hi', "
        "'Body', '2024-02-03 04:05:06', 'Admin', 'A', 'a@example.org', 0, 0, 0)");
    auto rows = db.Rows("SELECT * FROM KDXQMessages WHERE Approved=0");
    // Guards the indexing below. It also requires that the seed data has no unapproved message of
    // its own, as that would make a second row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].AsLong(), 7);
    EXPECT_EQ(rows[0][3].AsString(), "Hi");
}

// The rows the library relies on, each as a query answering 1 when it holds.
TEST_F(DemoMdb, SeedRowsTheLibraryReliesOn) {
    struct Case {
        const char* what;
        const char* sql;
    };
    // A bare COUNT(*) must find exactly one row, so a duplicate gives 2 and fails. The forms with
    // = or >= yield 1 or 0. Body is text, hence the CAST: with a highest folder id of 25, a
    // counter of '25' gives 1 and '24' gives 0. COALESCE turns the NULL maximum of an empty
    // message table into 0. The visitors' rights are counted with DISTINCT because access rows may
    // repeat: 2048, 32 and 1024 make 3 however often each is stored.
    const Case cases[] = {
        {"Admin: approved, predefined",
         "SELECT COUNT(*) FROM KDXTUsers WHERE LoginName='Admin' AND Approved<>0 AND System<>0 "
         "AND PreferedView=1"},
        {"Anonymous: approved, predefined",
         "SELECT COUNT(*) FROM KDXTUsers WHERE LoginName='Anonymous' AND Approved<>0 AND "
         "System<>0 AND PreferedView=1"},
        {"no login proof is valid yet", "SELECT COUNT(*)=0 FROM KDXTUsers WHERE LoginProof<>''"},
        {"the two predefined groups",
         "SELECT COUNT(*)=2 FROM KDXTGroups WHERE System<>0 AND ID IN "
         "('KELDRIX Administrators','KELDRIX Users')"},
        {"Admin is an administrator",
         "SELECT COUNT(*) FROM KDXTGroupMembers WHERE UserID='Admin' AND "
         "GroupID='KELDRIX Administrators'"},
        {"Anonymous is no administrator",
         "SELECT COUNT(*)=0 FROM KDXTGroupMembers WHERE UserID='Anonymous' AND "
         "GroupID='KELDRIX Administrators'"},
        {"one root folder, approved",
         "SELECT COUNT(*) FROM KDXTFolders WHERE ParentID=0 AND ID=1 AND Approved<>0 AND "
         "MsgPerPage>0 AND MaxMsgAge>0"},
        {"only one root", "SELECT COUNT(*) FROM KDXTFolders WHERE ParentID=0"},
        {"visitors read, post and reply in the root",
         "SELECT COUNT(DISTINCT a.Permission)=3 FROM KDXTGroupMembers m JOIN KDXTFolderAccess a "
         "ON m.GroupID=a.GroupName WHERE m.UserID='Anonymous' AND a.FolderID=1 AND "
         "a.Permission IN (2048,32,1024)"},
        {"nobody's additions in the root are moderated",
         "SELECT COUNT(*)=0 FROM KDXTFolderAccess WHERE FolderID=1 AND Permission IN (1,16)"},
        {"administrators moderate the root",
         "SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=1 AND "
         "GroupName='KELDRIX Administrators' AND Permission=128"},
        {"the folder counter is the last folder id",
         "SELECT (SELECT CAST(Body AS INTEGER) FROM KDXTConfigs WHERE "
         "Name='[idlastfolderadded]') = (SELECT MAX(ID) FROM KDXTFolders)"},
        {"the message counter is at least the last message id",
         "SELECT (SELECT CAST(Body AS INTEGER) FROM KDXTConfigs WHERE "
         "Name='[idlastmessageadded]') >= (SELECT COALESCE(MAX(ID), 0) FROM KDXTMessages)"},
        {"the counters are read by name, never cached",
         "SELECT COUNT(*)=2 FROM KDXTConfigs WHERE System<>0 AND Name IN "
         "('[idlastfolderadded]','[idlastmessageadded]')"},
        {"the auto-accept setting is cached",
         "SELECT COUNT(*) FROM KDXTConfigs WHERE Name='[users_autoacceptnewusers]' AND "
         "System=0"},
        {"every layout row is approved and predefined",
         "SELECT COUNT(*)=0 FROM KDXTFolders WHERE ParentID<0 AND (Approved=0 OR System=0)"},
    };
    // The -1 handed to AsLong can never be taken for the expected 1. The loop goes on after a
    // failure, so one run reports every broken rule.
    for (const Case& c : cases)
        EXPECT_EQ(db.Value(c.sql).AsLong(-1), 1) << c.what << "\n  " << c.sql;
}

// Layout rows are found by a negative ParentID that serves as their key. The loop catches a
// missing or doubled key, and the total after it catches a key that is not in the list.
TEST_F(DemoMdb, EverySystemFolderKeyHasExactlyOneRow) {
    const int32_t keys[] = {-10,   -100,  -1100, -1500, -2000, -2500, -2550,
                            -2600, -2700, -2800, -3100, -3500, -3600, -3700,
                            -4000, -4100, -4200, -4300, -5000, -6000, -6500};
    for (int32_t key : keys)
        EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTFolders WHERE ParentID=" + std::to_string(key))
                      .AsLong(),
                  1)
            << "key " << key;
    // With one row for each of the 21 keys, a total above 21 means an unlisted negative key.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTFolders WHERE ParentID<0").AsLong(),
              static_cast<int32_t>(std::size(keys)));
    // The key that previews use must stay empty.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTFolders WHERE ParentID=-1000").AsLong(), 0);
}

TEST(ForumDbFixture, EachDatabaseIsAFreshCopy) {
    ForumDb first;
    first.Exec("DELETE FROM KDXTUsers WHERE LoginName='Anonymous'");
    // Created only after the first copy was changed. If both shared a file, or the copy were taken
    // from an altered source, the deleted user would be missing here too.
    ForumDb second;
    EXPECT_NE(first.Path(), second.Path());
    // Two users are seeded, Admin and Anonymous, so the delete leaves one here and two in the
    // other copy.
    EXPECT_EQ(first.Value("SELECT COUNT(*) FROM KDXTUsers").AsLong(), 1);
    EXPECT_EQ(second.Value("SELECT COUNT(*) FROM KDXTUsers").AsLong(), 2);
}

// Reads in binary mode so that line ends arrive unchanged. A file that cannot be opened gives an
// empty string and no error, so callers notice it through their own comparisons: a deleted output
// file, for instance, no longer reads as "old".
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The type-1 template, filled the way the library fills it, opens a forum database.
TEST(InstallationFiles, ConnectionStringTemplates) {
    const std::string file = (ShareDir() / "constrng.con").string();
    for (const char* type : {"1", "2", "3"}) {
        std::string value = inifile::GetString(file, "ConnectionString", type);
        EXPECT_FALSE(value.empty()) << "type " << type;
        // Strictly below the limit, so a value that fills it completely, and might have been cut
        // there, fails as well.
        EXPECT_LT(value.size(), inifile::kMaxValueLength) << "type " << type;
        EXPECT_NE(value.find("[DATABASENAME]"), std::string::npos) << "type " << type;
        // A database password never stands in a connection string that pages carry.
        EXPECT_EQ(value.find("[PASSWORD]"), std::string::npos) << "type " << type;
    }
    // Only types 2 and 3 need a server name. Type 1 is filled below with nothing but the path of
    // the database file.
    for (const char* type : {"2", "3"})
        EXPECT_NE(inifile::GetString(file, "ConnectionString", type).find("[SERVERNAME]"),
                  std::string::npos);

    ForumDb db;
    std::string cs = inifile::GetString(file, "ConnectionString", "1");
    // 14 is the length of "[DATABASENAME]", brackets included, and has to follow the placeholder
    // if that is renamed. The path is quoted because a character such as a semicolon would
    // otherwise end the value early. Without the placeholder, replace throws and the test fails
    // here.
    cs.replace(cs.find("[DATABASENAME]"), 14,
               ado::ConnectionProperties::QuoteValue(db.Path().string()));
    // Asks for 'admin' and expects the stored spelling back, so the filled template must lead to a
    // seeded forum database that compares text without case.
    EXPECT_EQ(QueryValue(cs, "SELECT LoginName FROM KDXTUsers WHERE LoginName='admin'").AsString(),
              "Admin");
}

TEST(InstallationFiles, EntryPageTemplate) {
    const std::string text = ReadText(ShareDir() / "refasp.ref");
    EXPECT_NE(text.find("Server.CreateObject(\"KELDRIX2.Forum\")"), std::string::npos);
    EXPECT_NE(text.find("Response.Buffer = True"), std::string::npos);
    // The connection string goes into a double-quoted script string.
    EXPECT_NE(text.find(".ConnectionString = \"[ConnectionString]\""), std::string::npos);
    // Together with the next check this places the placeholder inside the first script block.
    // Outside of it, the filled-in connection string would be sent to the browser as page text.
    EXPECT_LT(text.find("<%"), text.find("[ConnectionString]"));
    EXPECT_GT(text.find("%>"), text.find("[ConnectionString]"));
}

TEST(InstallationFiles, ShareTree) {
    const std::filesystem::path share = ShareDir();
    // Only the listed entries are required; further directories and files in the tree do not fail
    // the test.
    for (const char* dir : {"masterdir/webdir", "masterdir/webdir/images",
                            "masterdir/webdir/upload", "masterdir/databases", "templates"})
        EXPECT_TRUE(std::filesystem::is_directory(share / dir)) << dir;
    for (const char* file : {"masterdir/webdir/keldrix.css", "masterdir/databases/demo.mdb",
                             "constrng.con", "refasp.ref"})
        EXPECT_TRUE(std::filesystem::is_regular_file(share / file)) << file;
    // Placeholders that hold empty folders in the repository are not installed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(share))
        EXPECT_NE(entry.path().filename(), ".keep") << entry.path();
}

// ---- The database build tool. ----

struct ToolRun {
    // Stays -1 when the tool could not be started or did not exit normally. Real exit codes are 0
    // to 255, so -1 never matches one.
    int status = -1;
    std::string output;
};

// Runs the tool through the shell and waits for it to end. The single quotes keep an argument with
// spaces in one piece.
ToolRun RunMkdb(const std::vector<std::string>& args) {
    const std::filesystem::path tool =
        BinDir().parent_path() / "install" / "kdx-mkdb";  // built beside the install rules
    std::string command = tool.string();
    for (const std::string& a : args) command += " '" + a + "'";
    // popen delivers standard output only, so error messages are redirected into it to reach the
    // output that the tests search.
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 512> buffer{};
    size_t n;
    // Reads until the tool closes its end. Stopping earlier could leave it writing to a pipe that
    // nobody reads. The byte count is passed on because the buffer has no terminating zero.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    // pclose returns a wait status and not the exit code itself, so it has to be unpacked. A tool
    // that is missing from its path shows up as 127 from the shell.
    int rc = pclose(pipe);
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return run;
}

// Replaces any earlier content, which lets a loop reuse one file name. The temporary stream is
// closed at the end of the statement, so the text is on disk before a tool started next reads it.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(MakeDatabaseTool, FailingStatementNamesFileAndLineAndKeepsTheOldFile) {
    TempDir dir;
    const auto out = dir.path() / "demo.mdb";
    const auto schema = dir.path() / "schema.sql";
    const auto seed = dir.path() / "20-bad.sql";
    WriteText(out, "old");
    WriteText(schema, "CREATE TABLE T (Name VARCHAR(10) PRIMARY KEY);\n");
    struct Case {
        const char* seed;
        const char* expected;  // in the tool's message
    };
    const Case cases[] = {
        {"INSERT INTO T VALUES ('a');\n\nINSERT INTO T VALUES ('a');\n", "20-bad.sql:3:"},
        {"-- comment\nINSERT INTO Missing VALUES (1);\n", "20-bad.sql:2: error: no such table"},
        {"INSERT INTO T VALUES ('a');\nUPDATE T SET Name='b' WHERE Name='z';\n",
         "20-bad.sql:2: error: the statement changed no row"},
    };
    for (const Case& c : cases) {
        WriteText(seed, c.seed);
        // Each round starts with the same CREATE TABLE. A table left over from the round before
        // would make the schema file fail instead, and the expected seed file name would not
        // appear.
        ToolRun run = RunMkdb({out.string(), schema.string(), seed.string()});
        EXPECT_EQ(run.status, 1) << c.seed;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        EXPECT_EQ(ReadText(out), "old") << c.seed;
    }
    // Nothing is left beside the output.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    // The three are the old output, the schema and the seed. A temporary database or journal left
    // by a failed run would raise the count.
    EXPECT_EQ(files, 3u);
}

TEST(MakeDatabaseTool, RunsTheFilesInTheOrderGiven) {
    TempDir dir;
    const auto out = dir.path() / "demo.mdb";
    // Each file needs the one before it: the insert needs the table, and the update needs the row.
    // Run before the insert, the update would change nothing, which the tool reports as an error.
    WriteText(dir.path() / "a.sql", "CREATE TABLE T (Name VARCHAR(10), Body TEXT);\n");
    // The doubled apostrophe is SQL for a single one, so the stored text is it's, and the update
    // then appends the exclamation mark.
    WriteText(dir.path() / "b.sql", "INSERT INTO T VALUES ('x', 'it''s');\n");
    WriteText(dir.path() / "c.sql", "UPDATE T SET Body = Body || '!' WHERE Name = 'x';\n");
    ToolRun run = RunMkdb({out.string(), (dir.path() / "a.sql").string(),
                           (dir.path() / "b.sql").string(), (dir.path() / "c.sql").string()});
    // Ends the test with the tool's own message when the build fails, since the query below needs
    // the finished database.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(QueryValue("Provider=SQLite;Data Source=" + out.string(),
                         "SELECT Body FROM T WHERE Name='x'")
                  .AsString(),
              "it's!");
}

}  // namespace
}  // namespace kdx::test
