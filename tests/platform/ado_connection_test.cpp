// Connection strings, opening and pooling, statements, errors and transactions.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <thread>

#include "platform/ado/ado.h"
#include "support/paths.h"

namespace kdx::ado {
namespace {

// A database file of the given statements, and its connection string.
std::string MakeDatabase(const std::filesystem::path& file, const char* sql) {
    // Built with the plain SQLite calls, so the data does not depend on the connection class being
    // tested. The checks are EXPECT, not ASSERT, because a fatal assertion needs a function that
    // returns void.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    // SQLite allocates the message when a statement fails; on success it stays null, and freeing
    // null does nothing.
    sqlite3_free(msg);
    sqlite3_close(db);
    // The string goes through the property class instead of being joined by hand, so a temporary
    // path holding a semicolon or a quote would still parse back as one value.
    ConnectionProperties props;
    props.Set("Provider", "SQLite");
    props.Set("Data Source", file.string());
    return props.ToString();
}

// Two rows, which the tests below count on. The NOCASE primary key makes names match whatever
// their case and turns a second '[page_login]' into an integrity error. The counter is kept as
// text, so its readers convert it.
const char kCounterSchema[] =
    "CREATE TABLE KDXTConfigs (Name VARCHAR(100) NOT NULL COLLATE NOCASE PRIMARY KEY, "
    "Body TEXT);"
    "INSERT INTO KDXTConfigs VALUES ('[idlastfolderadded]', '0');"
    "INSERT INTO KDXTConfigs VALUES ('[page_login]', 'login page');";

TEST(AdoConnectionProperties, ParsesPairsQuotesAndBlanks) {
    struct Case {
        const char* text;
        const char* key;
        // No value means the key is absent; an empty string means it is there with nothing after
        // the equals sign.
        std::optional<std::string> value;
    };
    // Blanks around keys and unquoted values are dropped, blanks inside quotes are kept. A doubled
    // quote inside a quoted value stands for one, so "say ""hi""" gives say "hi". Empty segments
    // and one without an equals sign, such as novalue, must not stop the later pairs from being
    // read.
    const Case cases[] = {
        {"Provider=SQLite;Data Source=/a/b.mdb", "data source", "/a/b.mdb"},
        {"Provider=SQLite;Data Source=/a/b.mdb", "PROVIDER", "SQLite"},
        {"  Provider = SQLite ; Data Source =  /a/b.mdb  ;", "Data Source", "/a/b.mdb"},
        {"Data Source=\"/x;y/it's.db\";Provider=SQLite", "Data Source", "/x;y/it's.db"},
        {"Data Source=\"say \"\"hi\"\"\"", "Data Source", "say \"hi\""},
        {"Data Source=\"  padded  \"", "Data Source", "  padded  "},
        {"Data Source='single;quoted'", "Data Source", "single;quoted"},
        {"Provider=SQLite;Empty=;", "Empty", ""},
        {"Provider=SQLite", "Data Source", std::nullopt},
        {";;novalue;Provider=SQLite", "Provider", "SQLite"},
    };
    for (const Case& c : cases) {
        ConnectionProperties p = ConnectionProperties::Parse(c.text);
        EXPECT_EQ(p.Get(c.key), c.value) << c.text << " / " << c.key;
    }
}

TEST(AdoConnectionProperties, QuotedValuesRoundTrip) {
    const char* values[] = {
        "/plain/path.mdb", "/x;y/it's.db", "say \"hi\"", " lead", "trail ", "", "a=b"};
    for (const char* v : values) {
        ConnectionProperties p;
        p.Set("Provider", "SQLite");
        p.Set("Data Source", v);
        std::string text = p.ToString();
        // The comparison is with an optional, so the empty value has to come back as present and
        // empty; a missing key would fail here.
        EXPECT_EQ(ConnectionProperties::Parse(text).Get("data source"), std::string(v)) << text;
    }
    // Quotes are added when the value needs them: a plain path stays bare, an apostrophe gets
    // double quotes around it, and a double quote inside is doubled as well.
    EXPECT_EQ(ConnectionProperties::QuoteValue("/a/b.mdb"), "/a/b.mdb");
    EXPECT_EQ(ConnectionProperties::QuoteValue("it's"), "\"it's\"");
    EXPECT_EQ(ConnectionProperties::QuoteValue("a\"b"), "\"a\"\"b\"");
}

TEST(AdoConnection, OpenFailsClearlyForBadStrings) {
    test::TempDir dir;
    // This file is never made. The default mode of sqlite3_open creates a missing file, which the
    // emptiness check at the end of the test rules out for Open.
    const std::string missing = (dir.path() / "missing.mdb").string();
    struct Case {
        std::string text;
        std::string inDescription;
    };
    // In turn: no provider, an unknown provider, no data source, a file that is not there, and a
    // directory in place of a file. All give the same error number, so the description has to name
    // the part that is wrong.
    const Case cases[] = {
        {"Data Source=" + missing, "Provider"},
        {"Provider=Jet.OLEDB.4.0;Data Source=" + missing, "Jet.OLEDB.4.0"},
        {"Provider=SQLite", "Data Source"},
        {"Provider=SQLite;Data Source=" + missing, "missing.mdb"},
        {"Provider=SQLite;Data Source=" + dir.str(), dir.str()},
    };
    for (const Case& c : cases) {
        Connection conn;
        Status s = conn.Open(c.text);
        EXPECT_FALSE(s.ok()) << c.text;
        EXPECT_EQ(s.number(), kErrConnection) << c.text;
        EXPECT_NE(s.description().find(c.inDescription), std::string::npos) << s.description();
        EXPECT_FALSE(conn.IsOpen());
        // Fatal, because the next line reads item 0 and needs the list to hold it.
        ASSERT_EQ(conn.Errors().Count(), 1u);
        EXPECT_EQ(conn.Errors().Item(0).number, s.number());
    }
    // Nothing was created beside the missing file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(AdoConnection, NonDatabaseFileFailsAtOpen) {
    test::TempDir dir;
    auto file = dir.path() / "notes.mdb";
    FILE* f = fopen(file.c_str(), "w");
    fputs("this is not a database file, just some text long enough to be read", f);
    // Closing flushes the text to disk before the file is opened as a database. An empty file
    // would not do for this test, since SQLite accepts one as an empty database.
    fclose(f);
    Connection conn;
    // SQLite reads a file's header at the first access, not when the handle is made, so Open
    // itself has to touch the contents for the failure to show here and not at the first query.
    Status s = conn.Open("Provider=SQLite;Data Source=" + file.string());
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.number(), kErrConnection);
}

TEST(AdoConnection, ExecuteCountsRowsAndReportsErrors) {
    test::TempDir dir;
    std::string cs = MakeDatabase(dir.path() / "f.mdb", kCounterSchema);
    Connection conn;
    ASSERT_TRUE(conn.Open(cs).ok());
    EXPECT_EQ(conn.ProviderName(), "SQLite");

    // Starts at a value no statement reports, so a count that was not written would be noticed.
    int32_t n = -1;
    ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body='x' WHERE Name LIKE '[%'", &n).ok());
    EXPECT_EQ(n, 2);
    ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body=? WHERE Name=?",
                             {Variant("it's"), Variant("[PAGE_LOGIN]")}, &n)
                    .ok());
    EXPECT_EQ(n, 1);  // the key column ignores case

    struct Case {
        const char* sql;
        int32_t number;
    };
    const Case failures[] = {
        {"SELECT * FROM KDXTMissing", kErrObjectNotFound},
        {"DROP VIEW KDXQMissing", kErrObjectNotFound},
        {"DROP TABLE KDXTMissing", kErrObjectNotFound},
        {"SELEC * FROM KDXTConfigs", kErrSyntax},
        {"INSERT INTO KDXTConfigs (Name, Body) VALUES ('[page_login]', 'dup')", kErrIntegrity},
    };
    for (const Case& c : failures) {
        Status s = conn.Execute(c.sql, &n);
        EXPECT_EQ(s.number(), c.number) << c.sql << ": " << s.description();
        // The failures follow one another on one connection, and the list still holds one entry
        // after each: an error replaces the one before it and is not added to it.
        ASSERT_EQ(conn.Errors().Count(), 1u) << c.sql;
        EXPECT_EQ(conn.Errors().Item(0).number, c.number);
        EXPECT_EQ(conn.Errors().Item(0).description, s.description());
    }
    // The next call that succeeds starts with an empty list.
    ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body='y' WHERE 1=0", &n).ok());
    EXPECT_EQ(conn.Errors().Count(), 0u);
    // A statement that matches no row succeeds and reports 0.
    EXPECT_EQ(n, 0);
    // Parameters are values, never SQL.
    ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body=? WHERE Name='[page_login]'",
                             {Variant("'); DROP TABLE KDXTConfigs; --")})
                    .ok());
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT Body FROM KDXTConfigs WHERE Name='[page_login]'", conn).ok());
    // The column is declared as Body, so the lookup by "body" also shows that field names ignore
    // case. Reading the row at all shows the table is still there.
    EXPECT_EQ(rs.Value("body").AsString(), "'); DROP TABLE KDXTConfigs; --");
}

TEST(AdoConnection, ReadModeRefusesWrites) {
    test::TempDir dir;
    std::string cs = MakeDatabase(dir.path() / "f.mdb", kCounterSchema);
    Connection conn;
    // The pair is appended without a separator of its own, so this relies on ToString ending its
    // text with a semicolon.
    ASSERT_TRUE(conn.Open(cs + "Mode=Read;").ok());
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTConfigs", conn, adOpenStatic).ok());
    EXPECT_EQ(rs.RecordCount(), 2);
    EXPECT_FALSE(conn.Execute("UPDATE KDXTConfigs SET Body='1'").ok());
}

TEST(AdoConnection, PoolReusesSessionsAndDropsReplacedFiles) {
    test::TempDir dir;
    auto file = dir.path() / "f.mdb";
    std::string cs = MakeDatabase(file, kCounterSchema);
    // Kept past the life of the connection that lent it, so it is compared and never dereferenced.
    Session* first = nullptr;
    {
        Connection conn;
        ASSERT_TRUE(conn.Open(cs).ok());
        first = conn.session();
    }
    {
        Connection conn;
        ASSERT_TRUE(conn.Open(cs).ok());
        // The first connection gave its session back when its block ended, so the same one is
        // handed out again.
        EXPECT_EQ(conn.session(), first);
        // A second connection open at the same time gets its own session.
        Connection other;
        ASSERT_TRUE(other.Open(cs).ok());
        EXPECT_NE(other.session(), first);
    }
    // The file is replaced by another database: the pooled session must not read the old one.
    std::filesystem::remove(file);
    // The path is the same, so the old connection string still applies and the returned one is
    // dropped. One row with 77, against two rows with 0 in the counter, tells the new database
    // from the old. On POSIX systems a handle opened before the removal would go on reading the
    // old file.
    MakeDatabase(file,
                 "CREATE TABLE KDXTConfigs (Name VARCHAR(100) PRIMARY KEY, Body TEXT);"
                 "INSERT INTO KDXTConfigs VALUES ('[idlastfolderadded]', '77');");
    Connection conn;
    ASSERT_TRUE(conn.Open(cs).ok());
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT Body FROM KDXTConfigs", conn, adOpenStatic).ok());
    EXPECT_EQ(rs.RecordCount(), 1);
    EXPECT_EQ(rs.Value("Body").AsString(), "77");
}

TEST(AdoConnection, CloseRollsBackAnOpenTransaction) {
    test::TempDir dir;
    std::string cs = MakeDatabase(dir.path() / "f.mdb", kCounterSchema);
    {
        Connection conn;
        ASSERT_TRUE(conn.Open(cs).ok());
        ASSERT_TRUE(conn.BeginTrans().ok());
        ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body='99'").ok());
        // The block ends with the transaction still open, leaving the destructor to end it.
        EXPECT_TRUE(conn.session()->InTransaction());
    }
    Connection conn;
    ASSERT_TRUE(conn.Open(cs).ok());
    // The pool may hand back the very session used above, so it must have been rolled back before
    // it was reused.
    EXPECT_FALSE(conn.session()->InTransaction());
    Recordset rs;
    ASSERT_TRUE(
        rs.Open("SELECT Body FROM KDXTConfigs WHERE Name='[idlastfolderadded]'", conn).ok());
    EXPECT_EQ(rs.Value("Body").AsString(), "0");
    // Commit keeps, rollback drops.
    rs.Close();
    ASSERT_TRUE(conn.BeginTrans().ok());
    ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body='5' WHERE Name='[page_login]'").ok());
    ASSERT_TRUE(conn.CommitTrans().ok());
    ASSERT_TRUE(conn.BeginTrans().ok());
    ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body='6' WHERE Name='[page_login]'").ok());
    ASSERT_TRUE(conn.RollbackTrans().ok());
    ASSERT_TRUE(rs.Open("SELECT Body FROM KDXTConfigs WHERE Name='[page_login]'", conn).ok());
    EXPECT_EQ(rs.Value("Body").AsString(), "5");
    EXPECT_FALSE(conn.CommitTrans().ok());  // none open
}

// The Body of a KDXTConfigs row, as the connection reads it.
std::string BodyOf(Connection& c, const std::string& name) {
    // The recordset is local and closes on return, so no open cursor is left to hold a read lock
    // between the steps of a test.
    Recordset rs;
    EXPECT_TRUE(rs.Open("SELECT Body FROM KDXTConfigs WHERE Name='" + name + "'", c).ok());
    return rs.Value("Body").AsString();
}

// A transaction begun inside another only nests: the outermost commit keeps, any rollback
// drops the whole.
TEST(AdoConnection, NestedTransactionsCommitOnce) {
    test::TempDir dir;
    std::string cs = MakeDatabase(dir.path() / "f.mdb", kCounterSchema);
    // The second connection has its own session and sees committed data alone, which makes it the
    // witness for what was really kept.
    Connection conn, other;
    ASSERT_TRUE(conn.Open(cs).ok());
    ASSERT_TRUE(other.Open(cs).ok());
    auto body = [&](Connection& c) { return BodyOf(c, "[page_login]"); };
    ASSERT_TRUE(conn.BeginTrans().ok());
    ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body='1' WHERE Name='[page_login]'").ok());
    ASSERT_TRUE(conn.BeginTrans().ok());
    ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body='2' WHERE Name='[page_login]'").ok());
    ASSERT_TRUE(conn.CommitTrans().ok());
    // The inner commit takes the depth from 2 to 1 and writes nothing out, so the other connection
    // still reads the old text.
    EXPECT_TRUE(conn.session()->InTransaction());
    EXPECT_EQ(body(other), "login page");
    ASSERT_TRUE(conn.CommitTrans().ok());
    EXPECT_EQ(body(other), "2");

    ASSERT_TRUE(conn.BeginTrans().ok());
    ASSERT_TRUE(conn.BeginTrans().ok());
    ASSERT_TRUE(conn.Execute("UPDATE KDXTConfigs SET Body='3' WHERE Name='[page_login]'").ok());
    // One rollback at depth 2 ends both levels at once, unlike a commit, which ends one.
    ASSERT_TRUE(conn.RollbackTrans().ok());
    EXPECT_FALSE(conn.session()->InTransaction());
    EXPECT_FALSE(conn.CommitTrans().ok());  // the rollback ended the outer one too
    EXPECT_EQ(body(other), "2");
}

// With a read snapshot the queries see one state until the connection writes; the write
// ends the read transaction first, and the reads after it see every change.
TEST(AdoConnection, ReadSnapshotEndsAtTheFirstWrite) {
    test::TempDir dir;
    std::string cs = MakeDatabase(dir.path() / "f.mdb", kCounterSchema);
    Connection page, other;
    ASSERT_TRUE(page.Open(cs).ok());
    ASSERT_TRUE(other.Open(cs).ok());
    page.SetReadSnapshot(true);
    auto body = [&](const char* name) { return BodyOf(page, name); };
    // This first read fixes the snapshot, so it has to come before the other connection's update;
    // otherwise the page would see "changed" from the start.
    EXPECT_EQ(body("[page_login]"), "login page");
    ASSERT_TRUE(other.Execute("UPDATE KDXTConfigs SET Body='changed' WHERE Name='[page_login]'")
                    .ok());  // another writer is not kept waiting by the reader
    EXPECT_EQ(body("[page_login]"), "login page");
    const uint64_t writes = page.WriteCount();
    // In SQLite's WAL mode a read transaction whose snapshot has gone stale cannot be upgraded to
    // a write, so the connection has to leave the snapshot before it runs this.
    ASSERT_TRUE(
        page.Execute("UPDATE KDXTConfigs SET Body='7' WHERE Name='[idlastfolderadded]'").ok());
    EXPECT_GT(page.WriteCount(), writes);
    EXPECT_EQ(body("[page_login]"), "changed");
    EXPECT_EQ(body("[idlastfolderadded]"), "7");
    // Closing rolls back whatever is still open, so finding 7 through the other connection
    // afterwards shows that the write had been committed by itself.
    page.Close();
    Recordset rs;
    ASSERT_TRUE(
        rs.Open("SELECT Body FROM KDXTConfigs WHERE Name='[idlastfolderadded]'", other).ok());
    EXPECT_EQ(rs.Value("Body").AsString(), "7");
}

TEST(AdoConnection, ClosingTheConnectionClosesItsRecordsets) {
    test::TempDir dir;
    std::string cs = MakeDatabase(dir.path() / "f.mdb", kCounterSchema);
    // Declared outside the block so that it outlives its connection.
    Recordset rs;
    {
        Connection conn;
        ASSERT_TRUE(conn.Open(cs).ok());
        ASSERT_TRUE(rs.Open("SELECT * FROM KDXTConfigs", conn).ok());
        EXPECT_TRUE(rs.IsOpen());
    }
    EXPECT_FALSE(rs.IsOpen());
    // A closed recordset reports its end, so a loop that runs until EOF stops.
    EXPECT_TRUE(rs.EOF());
}

// Many requests take new ids from one counter row at once: each id is handed out once.
TEST(AdoConnection, ConcurrentCounterTransactionsLoseNothing) {
    test::TempDir dir;
    std::string cs = MakeDatabase(dir.path() / "f.mdb", kCounterSchema);
    constexpr int kThreads = 8, kRounds = 40;
    // Both vectors get their full size before the threads start, and each thread touches its own
    // slot, so no lock is needed.
    std::vector<std::vector<int32_t>> taken(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // captured by reference and lives until the threads are joined.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                Connection conn;
                Status s = conn.Open(cs);
                // Each step runs if the ones before it succeeded, so the first failure is the one
                // reported.
                if (s.ok()) s = conn.BeginTrans();
                Recordset rs;
                if (s.ok())
                    s = rs.Open("SELECT Body FROM KDXTConfigs WHERE Name='[idlastfolderadded]'",
                                conn);
                int32_t next = 0;
                if (s.ok()) {
                    // The read and the update must share a transaction that keeps other writers
                    // out from the read on. If two threads both read 7, both would hand out 8.
                    next = rs.Value("Body").AsLong() + 1;
                    rs.Close();
                    s = conn.Execute(
                        "UPDATE KDXTConfigs SET Body=? WHERE "
                        "Name='[idlastfolderadded]'",
                        {Variant(std::to_string(next))});
                }
                if (s.ok()) s = conn.CommitTrans();
                if (!s.ok()) {
                    // The failure is stored as text and checked on the main thread after the join.
                    // Returning here destroys the connection, which rolls back what was open.
                    failures[t] = s.ToString();
                    return;
                }
                // Recorded after the commit, so an id counts as taken once it is stored.
                taken[t].push_back(next);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<int32_t> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "");
        all.insert(taken[t].begin(), taken[t].end());
    }
    // The set drops duplicates: 8 threads of 40 rounds must leave 320 different ids, and one id
    // given out twice would make it 319.
    EXPECT_EQ(all.size(), size_t(kThreads * kRounds));
    Connection conn;
    ASSERT_TRUE(conn.Open(cs).ok());
    Recordset rs;
    ASSERT_TRUE(
        rs.Open("SELECT Body FROM KDXTConfigs WHERE Name='[idlastfolderadded]'", conn).ok());
    // The counter started at 0 and each round adds 1, so a lost update would leave it below 320.
    EXPECT_EQ(rs.Value("Body").AsLong(), kThreads * kRounds);
}

}  // namespace
}  // namespace kdx::ado
