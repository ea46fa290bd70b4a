// The upscale onto the test command's private PostgreSQL server: the installation's scripts run
// as they are, every table is copied, and the forum then runs on the server. Skipped without
// KDX_PG.
#include <gtest/gtest.h>

#include <string>

#include "admin/cDatabasesBL.h"
#include "databases_fixture.h"
#include "platform/variant/variant.h"
#include "support/pgcluster.h"

namespace kdx::test {
namespace {

using keldrix::cDatabasesBL;

// These tests go from the forum's SQLite database to a PostgreSQL database made for each test or
// case. They look at both ends: the rows and catalog on the server, and the registry and entry
// pages that decide where the forum runs.
class UpscalePg : public DatabasesForum {
  protected:
    // The upscale takes server and port as one text, host:port, and the same form is expected back
    // from the registry and in the connection string.
    static std::string Server(const PgDatabase& db) { return db.host() + ":" + db.port(); }
    // The connection string as the entry page hands it to the forum object.
    std::string PageConnectionString(const char* page) const {
        const std::string text = Read(dir_ + "/webdir/" + page);
        // The mark includes the opening quote, so the scan starts at the first character of the
        // value.
        const std::string mark = "objForum.ConnectionString = \"";
        size_t start = text.find(mark);
        // A page without the assignment gives an empty text, which then fails the comparison with
        // the expected connection string.
        if (start == std::string::npos) return "";
        start += mark.size();
        std::string out;
        for (size_t i = start; i < text.size(); ++i) {
            // In a VBScript string a quote is written twice, so a pair stands for one character
            // and a single quote ends the value: a""b" is read as a"b. Stopping at the first quote
            // would cut such a value short.
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    out += '"';
                    // Steps over the second quote of the pair, which would otherwise be taken for
                    // the end.
                    ++i;
                    continue;
                }
                break;
            }
            out += text[i];
        }
        return out;
    }
};

TEST_F(UpscalePg, MovesTheForumOntoTheServerInEitherLayout) {
    // The semicolon and the quote are the characters that split or end a connection string, so a
    // password stored or passed on without care would come back changed. The word "secret" is what
    // the later searches look for.
    const std::string password = "p;w\"x-secret";
    struct Case {
        // Type 2 goes with the dbo schema and type 3 with the role's default schema, for which the
        // page's search path stays empty.
        PgDatabase::Layout layout;
        int32_t type;
        const char* searchPath;
    } cases[] = {
        {PgDatabase::Layout::Dbo, 2, "Search Path=dbo"},
        {PgDatabase::Layout::RoleDefault, 3, "Search Path="},
    };
    // Messages to count: a thread, a held reply and a root of another folder.
    ExecSql(cs_,
            "INSERT INTO KDXTFolders (ID, ParentID, Title, Approved, System, Reserved) VALUES "
            "(500, 1, 'Child', 1, 0, 0);"
            "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Approved, System, "
            "Reserved) VALUES (700, 1, 0, 'Root', 1, 0, 0), (701, 1, 700, 'Held', 0, 0, 0), "
            "(702, 500, 0, 'Other', 1, 0, 0);");
    // In the second round the forum is already registered on the first round's target, but the
    // SQLite database is still the source and still holds all its rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        PgDatabase target(PgDatabase::Contents::Empty, c.layout);
        KDX_REQUIRE_PG(target);
        // Runs against the original SQLite database each time: re-open it as the request would.
        conn_.Close();
        ASSERT_TRUE(conn_.Open(cs_).ok());

        cDatabasesBL::UpscaleDatabase(admin_, conn_, "f1", target.name(), c.type, Server(target),
                                      target.user(), password);

        // The list comes from the code that does the copying, so a table added there is checked
        // here too. Counts are compared with the source and not with fixed numbers.
        for (const std::string& table : cDatabasesBL::UpscaleTableOrder()) {
            EXPECT_EQ(
                QueryValue(target.ConnectionString(), "SELECT COUNT(*) FROM " + table).AsLong(),
                Value("SELECT COUNT(*) FROM " + table).AsLong())
                << table;
        }
        // The copied messages are counted per folder as they arrived.
        {
            const auto [kept, counted] = FolderCountsKeptAndCounted(target.ConnectionString());
            // Guards the next line: two empty texts would be equal without proving anything.
            EXPECT_NE(counted, "");
            EXPECT_EQ(kept, counted);
        }
        EXPECT_EQ(
            QueryValue(target.ConnectionString(), "SELECT Title FROM KDXTFolders WHERE ParentID=0")
                .AsString(),
            "Forum");
        // Visit dates never set stay never set: the upscale time would let every visitor pass
        // the sign-in windows.
        for (const char* column : {"LastVisit", "LastVisitAdmin"}) {
            // The source has to hold Null first, otherwise a Null on the server would not show
            // that the value was carried over.
            ASSERT_TRUE(Value(std::string("SELECT ") + column +
                              " FROM KDXTUsers WHERE LoginName='Anonymous'")
                            .IsNull());
            EXPECT_TRUE(QueryValue(target.ConnectionString(),
                                   std::string("SELECT ") + column +
                                       " FROM KDXTUsers WHERE LoginName='Anonymous'")
                            .IsNull())
                << column;
        }
        // Only type 2 names a fixed schema. PostgreSQL folds unquoted names to lower case, so the
        // catalog lists KDXTUsers as kdxtusers.
        if (c.type == 2) {
            EXPECT_EQ(QueryValue(target.ConnectionString(),
                                 "SELECT COUNT(*) FROM pg_tables WHERE schemaname='dbo' AND "
                                 "tablename='kdxtusers'")
                          .AsLong(),
                      1);
        }

        // Registered with its password protected; the pages carry none.
        const std::string key = DbKey("f1", target.name());
        EXPECT_EQ(RegValue(key, "TypeID"), std::to_string(c.type));
        EXPECT_EQ(RegValue(key, "ServerName"), Server(target));
        EXPECT_EQ(RegValue(key, "UserName"), target.user());
        registry::Value stored;
        // The raw registry value is read here, past the code that decodes it, to see the form in
        // which it is stored.
        ASSERT_TRUE(registry::Machine()->GetValue(key, "Password", stored).ok());
        EXPECT_EQ(stored.type, registry::ValueType::Binary);
        EXPECT_EQ(stored.data.find("secret"), std::string::npos);
        // Reading it back must give the whole password, with its semicolon and quote.
        EXPECT_EQ(cDatabasesBL::ReadDatabasePassword("f1", target.name()), password);
        // The old registration has to go, or the forum would be listed with two databases.
        EXPECT_FALSE(registry::Machine()->KeyExists(DbKey("f1", "demo.mdb")));

        const std::string pageCs = PageConnectionString("keldrix.asp");
        // The expected text has no password part. For type 3 it contains "Search Path=;", with the
        // value left empty.
        EXPECT_EQ(pageCs, "Provider=PostgreSQL;Host=" + Server(target) +
                              ";Database=" + target.name() + ";User ID=" + target.user() + ";" +
                              c.searchPath + ";Forum=f1");
        // Both entry pages carry their own copy of the connection string; one left unchanged would
        // go on opening the SQLite file.
        EXPECT_EQ(PageConnectionString("kdxadmin.asp"), pageCs);
        for (const char* page : {"keldrix.asp", "kdxadmin.asp"})
            EXPECT_EQ(Read(dir_ + "/webdir/" + page).find("secret"), std::string::npos);

        // The forum's next request runs on the server.
        ExecSql(target.ConnectionString(),
                "UPDATE KDXTFolders SET Title='On the server' WHERE "
                "ParentID=0");
        PageRequest r;
        r.page = "/f1/keldrix.asp";
        // The request uses the string taken from the page, not the one the test holds for the
        // target, so it runs as a visitor's request would.
        PageResult forum = RunPage(pageCs, r);
        EXPECT_EQ(forum.body.find("An error occured during the initialisation"), std::string::npos)
            << forum.body;
        // This title was set on the server only. The SQLite root is still called "Forum", so
        // finding the new title shows which database was read.
        EXPECT_NE(forum.body.find("On the server"), std::string::npos) << forum.body;
        // PostgreSQL does not drop a database while sessions are open in it, so pooled connections
        // are closed before target goes out of scope.
        ado::ClearPool();
    }
}

// The script is run twice: first by CreateDatabaseObjects alone, to see the server's own error,
// then through the whole upscale, to see what the administrator is told and that the forum did not
// move.
TEST_F(UpscalePg, TheScriptStopsAtTheFirstErrorThatIsNotAMissingObject) {
    PgDatabase target(PgDatabase::Contents::Empty);
    KDX_REQUIRE_PG(target);
    // This replaces the installation's script. Lines with "go" end a batch. Dropping a view that
    // isn't there is passed over, the next batch makes a table named after the database, and SELEC
    // is the error that must stop the run before kdx_after.
    WriteFile(state_ + "/install/sqlservr.sql",
              "/* a test script\r\n"
              "DROP VIEW kdx_nothere\r\n"
              "go\r\n"
              "CREATE TABLE kdx_[DATABASENAME]\r\n"
              " (x int)\r\n"
              "go\r\n"
              "SELEC 1\r\n"
              "go\r\n"
              "CREATE TABLE kdx_after (x int)\r\n"
              "go\r\n");
    // The search is by table name in every schema, so the answer does not depend on where the
    // script created the table.
    auto tables = [&](const std::string& name) {
        return QueryValue(target.ConnectionString(),
                          "SELECT COUNT(*) FROM pg_tables WHERE tablename='" + name + "'")
            .AsLong();
    };
    std::string inner = Raised([&] {
        cDatabasesBL::CreateDatabaseObjects(2, Server(target), target.name(), target.user(), "");
    });
    EXPECT_NE(inner.find("syntax error"), std::string::npos) << inner;
    // The table exists, so the failed DROP did not stop the run, [DATABASENAME] was replaced, and
    // the later syntax error did not undo this batch.
    EXPECT_EQ(tables("kdx_" + target.name()), 1);
    EXPECT_EQ(tables("kdx_after"), 0);

    // Without this the second run would stop at CREATE TABLE because the table exists, and would
    // never reach the syntax error.
    ExecSql(target.ConnectionString(), "DROP TABLE kdx_" + target.name());
    std::string error = Raised([&] {
        cDatabasesBL::UpscaleDatabase(admin_, conn_, "f1", target.name(), 2, Server(target),
                                      target.user(), "");
    });
    // The server's syntax error is left out of this text; only the general sentence remains.
    EXPECT_EQ(error,
              "-2147216504 - Can't upscale the database because can't create the target database");
    // Nothing copied, the forum stays where it was.
    EXPECT_EQ(RegValue(DbKey("f1", "demo.mdb"), "TypeID"), "1");
    // No forum table was made, so the copying step was not reached.
    EXPECT_EQ(QueryValue(target.ConnectionString(),
                         "SELECT COUNT(*) FROM pg_tables WHERE tablename='kdxtconfigs'")
                  .AsLong(),
              0);
}

// The upscale page says which of the usual connection failures happened, shows no password,
// and leaves the forum where it was.
TEST_F(UpscalePg, ConnectionFailuresSayWhichHappened) {
    // A role with a password of its own is needed here, so that a wrong password can really be
    // refused.
    PgPasswordRole role("the-right-pw");
    KDX_REQUIRE_PG(role);
    PgDatabase target(PgDatabase::Contents::Empty);
    KDX_REQUIRE_PG(target);
    ASSERT_TRUE(role.Own(target.name()).ok());
    const std::string cant =
        "-2147216504 - Can't upscale the database because can't create the target database - ";
    // Each case changes one thing and keeps the others right: the password, then the port, then
    // the database name. The reason shown can then only come from that one.
    struct Case {
        const char* name;
        std::string server, database, password;
        std::string says;
    } cases[] = {
        {"the password refused", Server(target), target.name(), "a-wrong-pw",
         "the server " + Server(target) + " refused the password of the role " + role.name()},
        {"nothing listens", target.host() + ":1", target.name(), "the-right-pw",
         "nothing listens at " + target.host() + ":1"},
        {"no such database", Server(target), "kdx_no_such_database", "the-right-pw",
         "the database kdx_no_such_database does not exist on the server " + Server(target)},
    };
    // The page text is kept to show after each failure that the entry page was not rewritten.
    const std::string keldrix = Read(dir_ + "/webdir/keldrix.asp");
    for (const Case& c : cases) {
        // The form is posted to the administration page instead of calling UpscaleDatabase,
        // because the test is about the text an administrator sees.
        PageResult page = AdminPage("Action=1600&iAction=1500", {{"DatabaseName", c.database},
                                                                 {"DatabaseType", "2"},
                                                                 {"DatabaseServerName", c.server},
                                                                 {"DatabaseUserName", role.name()},
                                                                 {"DatabasePassword", c.password}});
        EXPECT_NE(page.body.find(cant + c.says), std::string::npos) << c.name << ": " << page.body;
        // This also holds in the cases where the password sent was the right one and something
        // else failed.
        EXPECT_EQ(page.body.find(c.password), std::string::npos) << c.name;
        EXPECT_EQ(Read(dir_ + "/webdir/keldrix.asp"), keldrix) << c.name;
        EXPECT_EQ(RegValue(DbKey("f1", "demo.mdb"), "TypeID"), "1") << c.name;
    }
}

// A target that holds a forum's objects, in either layout, is refused before the script runs:
// nothing of it is dropped or emptied, and the forum stays where it was.
TEST_F(UpscalePg, ATargetHoldingAForumsObjectsIsRefusedAndKeepsThem) {
    // The second case has tables but no forum rows, and is refused as well: the objects count, not
    // their contents. The third shows that the check also looks in the role's own schema.
    struct Case {
        const char* what;
        PgDatabase::Contents contents;
        PgDatabase::Layout layout;
        int32_t type;
    } cases[] = {
        {"another forum's database", PgDatabase::Contents::Forum, PgDatabase::Layout::Dbo, 2},
        {"the tables without rows", PgDatabase::Contents::Schema, PgDatabase::Layout::Dbo, 2},
        {"a forum in the role's schema", PgDatabase::Contents::Forum,
         PgDatabase::Layout::RoleDefault, 3},
    };
    const std::string keldrix = Read(dir_ + "/webdir/keldrix.asp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PgDatabase target(c.contents, c.layout);
        KDX_REQUIRE_PG(target);
        const std::string targetCs = target.ConnectionString();
        // A row of the test's own makes an emptied table visible even in the case that starts
        // without rows, where a count of users might be zero before and after.
        ExecSql(targetCs,
                "INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('kept', 'still here')");
        const int64_t users = QueryValue(targetCs, "SELECT COUNT(*) FROM KDXTUsers").AsLong();

        std::string error = Raised([&] {
            cDatabasesBL::UpscaleDatabase(admin_, conn_, "f1", target.name(), c.type,
                                          Server(target), target.user(), "");
        });
        // The text names one object that was found and says how to go on. It is the same for both
        // layouts.
        EXPECT_EQ(error,
                  "-2147216504 - Can't upscale the database because can't create the target "
                  "database - The target database already holds the view KDXQFolders of a forum; "
                  "nothing was changed. Upscale into a database without the forum's tables and "
                  "views");
        EXPECT_EQ(QueryValue(targetCs, "SELECT ReplaceWith FROM KDXTFilters WHERE Word='kept'")
                      .AsString(),
                  "still here");
        EXPECT_EQ(QueryValue(targetCs, "SELECT COUNT(*) FROM KDXTUsers").AsLong(), users);
        EXPECT_EQ(RegValue(DbKey("f1", "demo.mdb"), "TypeID"), "1");
        EXPECT_EQ(Read(dir_ + "/webdir/keldrix.asp"), keldrix);
        // Lets go of the pooled connections before this round's target goes out of scope.
        ado::ClearPool();
    }
}

// A forum that already runs on the server takes a version-1 upgrade the same way.
TEST_F(UpscalePg, AForumOnTheServerTakesTheUpgrade) {
    PgDatabase forum(PgDatabase::Contents::Forum);
    KDX_REQUIRE_PG(forum);
    // The fixture's connection and users belong to the SQLite forum, so the test opens its own
    // connection and loads the administrator from the server.
    ado::Connection server;
    ASSERT_TRUE(server.Open(forum.ConnectionString()).ok());
    keldrix::cUser admin;
    admin.Load(server, "Admin");
    ExecSql(forum.ConnectionString(),
            "INSERT INTO KDXTFolders (ID, ParentID, Title, Approved, System, Reserved) VALUES "
            "(500, 1, 'Old child', 1, 0, 0)");

    // The version-1 file is still a SQLite database; only the connection passed in decides that
    // the copies are written to PostgreSQL.
    cDatabasesBL::UpgradeDatabase(admin, server, "f1", MakeVersion1());

    // The left join keeps the root, which has no parent row and shows an empty parent title, as in
    // "General<;". Titles are compared because the new ids depend on the server's counters.
    auto rows = QueryRows(forum.ConnectionString(),
                          "SELECT f.Title, p.Title FROM KDXTFolders f LEFT JOIN KDXTFolders p ON "
                          "p.ID = f.ParentID WHERE f.ParentID >= 0 ORDER BY f.Title");
    std::string tree;
    for (const auto& r : rows) tree += r[0].AsString() + "<" + r[1].AsString() + ";";
    EXPECT_EQ(tree, "General<;Old child<General;Sub<General;");
    {
        const auto [kept, counted] = FolderCountsKeptAndCounted(forum.ConnectionString());
        // The folders' message counts must also be right when the rows arrive through the server.
        EXPECT_EQ(kept, counted);
    }
    // The four are "In sub", "Hello" and the two replies below it, the same messages that the
    // upgrade of a SQLite forum copies.
    EXPECT_EQ(QueryValue(forum.ConnectionString(),
                         "SELECT COUNT(*) FROM KDXTMessages m JOIN KDXTFolders f ON f.ID = "
                         "m.FolderID WHERE f.Title IN ('General', 'Sub')")
                  .AsLong(),
              4);
    // Closed by hand, so that the session has ended before the forum database goes out of scope.
    server.Close();
}

}  // namespace
}  // namespace kdx::test
