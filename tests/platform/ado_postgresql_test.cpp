// The PostgreSQL provider against the test command's private server: kinds and sizes, values,
// names, Find, write-back, errors, transactions, pooling, the id counters, and the schema
// scripts of the installation.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "platform/ado/ado.h"
#include "platform/ado/postgresql/postgresql.h"
#include "platform/ado/sqlite/sqlite.h"
#include "support/forumdb.h"
#include "support/paths.h"
#include "support/pgcluster.h"

namespace kdx::ado {
namespace {

using test::PgDatabase;

// A failed open is recorded without stopping the test, so the caller's next statements still run
// and fail on the same connection. Use it where success is expected; tests of refused connections
// call c.Open themselves to look at the status.
Connection& Open(Connection& c, const std::string& cs) {
    Status s = c.Open(cs);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return c;
}

// The SQL text goes into the failure message, because one test runs many statements through here.
// The values in params go to the ? marks in order. A statement that is meant to fail goes through
// c.Execute directly, where its error number can be read.
void Exec(Connection& c, std::string_view sql, const std::vector<Variant>& params = {}) {
    Status s = c.Execute(sql, params);
    EXPECT_TRUE(s.ok()) << s.ToString() << "\n  " << sql;
}

// ---- Translation (no server needed) ----

TEST(PostgresTranslate, RewritesOutsideQuotesAndComments) {
    // parameters counts the marks that were really replaced. The third case holds four question
    // marks, in a text, a quoted name, a comment and the last condition. Just the last one becomes
    // $1, since the line break ends the comment before it. The last two cases hold words and signs
    // that look like flags or dates but are a qualified name, a call, a longer word and a single
    // #.
    struct Case {
        const char* sql;
        const char* text;
        int parameters;
    } cases[] = {
        {"SELECT * FROM KDXTUsers WHERE LoginName=?", "SELECT * FROM KDXTUsers WHERE LoginName=$1",
         1},
        {"UPDATE t SET a=?, b=? WHERE c=?", "UPDATE t SET a=$1, b=$2 WHERE c=$3", 3},
        {"SELECT '?', \"a?\" FROM t -- why?\nWHERE x=?",
         "SELECT '?', \"a?\" FROM t -- why?\nWHERE x=$1", 1},
        {"SELECT 'it''s ?' /* ? */ , ?", "SELECT 'it''s ?' /* ? */ , $1", 1},
        {"WHERE Approved = True AND System=false", "WHERE Approved = 1 AND System=0", 0},
        {"WHERE DateCreated < #2024-03-05 10:11:12#", "WHERE DateCreated < '2024-03-05 10:11:12'",
         0},
        {"WHERE Title = 'True #2024-01-01#'", "WHERE Title = 'True #2024-01-01#'", 0},
        {"SELECT t.True, True(1), Truely", "SELECT t.True, True(1), Truely", 0},
        {"SELECT 1#2", "SELECT 1#2", 0},
    };
    for (const Case& c : cases) {
        postgresql::Translation t = postgresql::TranslateSql(c.sql);
        EXPECT_EQ(t.text, c.text) << c.sql;
        EXPECT_EQ(t.parameters, c.parameters) << c.sql;
        // Dates and flags are translated exactly as on SQLite.
        if (std::string_view(c.sql).find('?') == std::string_view::npos) {
            // Statements with a question mark are left out because their text gains $1, $2 here.
            // The five cases without one must come out the same from both translators, so a change
            // to the date or flag rules of one has to be made in the other too.
            EXPECT_EQ(t.text, sqlite::TranslateSql(c.sql)) << c.sql;
        }
    }
}

// PostgreSQL folds unquoted names to lower case, so an alias written Total comes back from the
// server as total. The translation therefore collects the names as the query spells them, for the
// recordset to show. A word in single quotes is a text and must not get into that list.
TEST(PostgresTranslate, KeepsSpelledNamesForAliases) {
    postgresql::Translation t =
        postgresql::TranslateSql("SELECT Count(*) AS Total, max(id) AS lastid FROM 'Quoted'");
    EXPECT_NE(std::find(t.spelledNames.begin(), t.spelledNames.end(), "Total"),
              t.spelledNames.end());
    EXPECT_EQ(std::find(t.spelledNames.begin(), t.spelledNames.end(), "Quoted"),
              t.spelledNames.end());
}

// ---- Kinds, sizes, values and names ----

TEST(PostgresProvider, ReportsKindsSizesAndKeysOfTheForumSchema) {
    PgDatabase db(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(db);
    Connection c;
    Open(c, db.ConnectionString());
    // A size of 0 stands for a kind without a declared length, long texts included. Approved is an
    // integer column, which is why the translation turns True into 1. The columns of the KDXQ
    // views are expected without a key, and the last case asks for its table with the dbo. prefix.
    struct Case {
        const char* table;
        const char* column;
        DataType type;
        int32_t size;
        bool key;
    } cases[] = {
        {"KDXTUsers", "LoginName", adVarWChar, 50, true},
        {"KDXTUsers", "LoginProof", adVarWChar, 64, false},
        {"KDXTUsers", "PreferedView", adSmallInt, 0, false},
        {"KDXTUsers", "LastVisit", adDBTimeStamp, 0, false},
        {"KDXTConfigs", "Name", adVarWChar, 100, true},
        {"KDXTConfigs", "Body", adLongVarWChar, 0, false},
        {"KDXTFolders", "ID", adInteger, 0, true},
        {"KDXTFolders", "Approved", adInteger, 0, false},
        {"KDXQFolders", "Header", adLongVarWChar, 0, false},
        {"KDXQFolders", "Title", adVarWChar, 255, false},
        {"dbo.KDXTGroupMembers", "GroupID", adVarWChar, 50, false},
    };
    for (const Case& k : cases) {
        std::vector<ColumnInfo> columns;
        Status s = c.session()->TableColumns(k.table, columns);
        ASSERT_TRUE(s.ok()) << s.ToString();
        // The comparison is exact, so a column reported in the server's lower case, such as
        // loginname, is not found and the test stops here.
        auto it = std::find_if(columns.begin(), columns.end(),
                               [&](const ColumnInfo& i) { return i.name == k.column; });
        ASSERT_NE(it, columns.end()) << k.table << "." << k.column << " (spelled as given)";
        EXPECT_EQ(it->type, k.type) << k.column;
        EXPECT_EQ(it->definedSize, k.size) << k.column;
        EXPECT_EQ(it->key, k.key) << k.column;
    }
    std::vector<ColumnInfo> none;
    // A table that does not exist must give an error and not an empty column list, which a caller
    // could take for a table without columns.
    EXPECT_EQ(c.session()->TableColumns("KDXTNothing", none).number(), kErrObjectNotFound);
}

TEST(PostgresProvider, GivesValuesOfEveryKind) {
    PgDatabase db(PgDatabase::Contents::Empty);
    KDX_REQUIRE_PG(db);
    Connection c;
    Open(c, db.ConnectionString());
    // Short takes its size from the CHECK of the domain: char_length(VALUE) <= 12 is reported
    // further down as a text of size 12, while the plain citext column has no limit and counts as
    // long text. Short and the later uses of Kinds carry no schema name, so dbo has to be on the
    // search path of the session.
    Exec(c,
         "CREATE SCHEMA dbo; CREATE EXTENSION citext SCHEMA dbo; "
         "CREATE DOMAIN dbo.Short AS citext CHECK (char_length(VALUE) <= 12); "
         "CREATE TABLE dbo.Kinds (I integer PRIMARY KEY, S smallint, B bigint, F boolean, "
         "D double precision, N numeric(10,2), T timestamp(0), Y bytea, V varchar(20), "
         "X text, C citext, M Short)");
    // One value for each of the twelve columns, in the order of the table. 5000000000 is past the
    // 32-bit limit of 2147483647, so it cannot come back as a Long and is expected as a Double.
    // The bytes 0 and 255 would show a value cut at a zero byte or read as text.
    Exec(c, "INSERT INTO Kinds VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
         {Variant(7), Variant(int16_t(-3)), Variant(int64_t(5000000000)), Variant(true),
          Variant(2.5), Variant(12.25), Variant(DateTime{2024, 2, 29, 23, 59, 58}),
          Variant::Bytes({0, 1, 254, 255}), Variant("vär"), Variant("it's"), Variant("Ab"),
          Variant("short")});
    // Just the key is given, so the other eleven columns are Null. The second half of the test
    // reads this row after MoveNext and starts at column 1 to leave out the key.
    Exec(c, "INSERT INTO Kinds (I) VALUES (8)");

    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT * FROM Kinds ORDER BY I", c, adOpenStatic).ok());
    struct Case {
        const char* name;
        DataType type;
        int32_t size;
        VarType value;
        std::string text;
    } cases[] = {
        {"i", adInteger, 0, VarType::Long, "7"},
        {"s", adSmallInt, 0, VarType::Integer, "-3"},
        {"b", adBigInt, 0, VarType::Double, "5000000000"},
        {"f", adBoolean, 0, VarType::Boolean, "True"},
        {"d", adDouble, 0, VarType::Double, "2.5"},
        {"n", adNumeric, 0, VarType::Double, "12.25"},
        {"t", adDBTimeStamp, 0, VarType::Date, "2024-02-29 23:59:58"},
        {"y", adLongVarBinary, 0, VarType::Bytes, ""},
        {"v", adVarWChar, 20, VarType::String, "vär"},
        {"x", adLongVarWChar, 0, VarType::String, "it's"},
        {"c", adLongVarWChar, 0, VarType::String, "Ab"},
        {"m", adVarWChar, 12, VarType::String, "short"},
    };
    // A table without spelled names (no column comments) shows the server's names.
    ASSERT_EQ(rs.FieldCount(), std::size(cases));
    // The column's described kind and the kind of its value are checked apart, as they do not pair
    // up one to one: bigint, double and numeric columns differ in Type but all three give a Double
    // value here.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        Field* f = rs.FieldAt(i);
        EXPECT_EQ(f->Name(), k.name);
        EXPECT_EQ(f->Type(), k.type) << k.name;
        EXPECT_EQ(f->DefinedSize(), k.size) << k.name;
        EXPECT_EQ(f->Value().type(), k.value) << k.name;
        // Bytes have no text to compare here, so their entry in the table is empty and the content
        // is checked after the loop.
        if (k.value != VarType::Bytes) {
            EXPECT_EQ(f->Value().AsString(), k.text) << k.name;
        }
    }
    EXPECT_EQ(rs.Fields("y")->Value().bytes(), (std::vector<uint8_t>{0, 1, 254, 255}));
    ASSERT_TRUE(rs.MoveNext().ok());
    for (size_t i = 1; i < rs.FieldCount(); ++i)
        EXPECT_TRUE(rs.FieldAt(i)->Value().IsNull()) << rs.FieldAt(i)->Name();

    // Texts compare ignoring case, LIKE included, as on SQLite.
    EXPECT_EQ(test::QueryValue(db.ConnectionString(), "SELECT I FROM Kinds WHERE C='aB'").AsLong(),
              7);
    // M is a domain over citext and holds 'short', so 'SH%' matches just when the server picks the
    // LIKE of citext. That operator lives in schema dbo with the extension. Without dbo on the
    // search path the server would fall back to the LIKE of plain text, which heeds case, and find
    // nothing.
    EXPECT_EQ(
        test::QueryValue(db.ConnectionString(), "SELECT I FROM Kinds WHERE M LIKE 'SH%'").AsLong(),
        7);
}

// Three sources of a name are covered: a table or view column takes the schema's spelling even
// when the query writes loginname, an alias keeps the spelling of the query, and an expression
// without an alias keeps the server's name, here max.
TEST(PostgresProvider, NamesColumnsAsTheSchemaSpellsThem) {
    PgDatabase db;
    KDX_REQUIRE_PG(db);
    Connection c;
    Open(c, db.ConnectionString());
    struct Case {
        const char* sql;
        const char* name;
    } cases[] = {
        {"SELECT * FROM KDXTUsers", "LoginName"},
        {"select loginname from kdxtusers", "LoginName"},
        {"SELECT Count(*) AS Total FROM KDXTUsers", "Total"},
        {"SELECT LoginName AS Who FROM KDXTUsers", "Who"},
        {"SELECT * FROM KDXQFolders", "ID"},
        {"SELECT max(ID) FROM KDXTFolders", "max"},
    };
    for (const Case& k : cases) {
        Recordset rs;
        ASSERT_TRUE(rs.Open(k.sql, c).ok()) << k.sql;
        EXPECT_EQ(rs.FieldAt(0)->Name(), k.name) << k.sql;
        // UCase turns LoginName into LOGINNAME, so the lookup by name must not depend on the
        // spelling that Name() reports.
        EXPECT_NE(rs.Fields(vb::UCase(k.name)), nullptr) << "lookup ignores case: " << k.sql;
    }
}

// ---- The schema matches SQLite's, and the seed loads alike ----

// A SQLite forum database made from the installation's SQL text.
std::string SqliteForum(const test::TempDir& dir) {
    const std::string path = dir.str() + "/demo.mdb";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The schema has to run first, as the seed files insert into its tables.
    std::vector<std::filesystem::path> files = {test::SourceDir() /
                                                "install/sql/sqlite/schema.sql"};
    std::vector<std::filesystem::path> seeds;
    for (const auto& e :
         std::filesystem::directory_iterator(test::SourceDir() / "install/sql/seed"))
        if (e.path().extension() == ".sql") seeds.push_back(e.path());
    // A directory is listed in no particular order. Sorting makes the seed files load in the order
    // of their names on every machine, so a file may build on the rows of an earlier one.
    std::sort(seeds.begin(), seeds.end());
    files.insert(files.end(), seeds.begin(), seeds.end());
    for (const auto& f : files) {
        std::ifstream in(f);
        // The whole file goes to sqlite3_exec in one call, which runs all its statements in turn
        // and stops at the first that fails.
        std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
            << f << ": " << (msg ? msg : "");
        // The message is allocated by SQLite and has to go back through sqlite3_free. It is null
        // when nothing failed, which sqlite3_free accepts.
        sqlite3_free(msg);
    }
    sqlite3_close(db);
    // The database file lies in the caller's directory, so dir must outlive the connections opened
    // with this string.
    return "Provider=SQLite;Data Source=" + path;
}

// The views have to stay ahead of the tables: the removal test drops in this order, and PostgreSQL
// refuses to drop a table while a view still depends on it. The fourth letter is read too, as
// object[3]: Q marks a view and T a table. A new object belongs in this list, or no schema test
// looks at it.
const char* const kObjects[] = {"KDXQFolders",
                                "KDXQMessages",
                                "KDXTArchiveMessages",
                                "KDXTConfigs",
                                "KDXTEmailNotifications",
                                "KDXTFolderAccess",
                                "KDXTFolderCounts",
                                "KDXTFolders",
                                "KDXTFilters",
                                "KDXTFilesAttachment",
                                "KDXTGroupMembers",
                                "KDXTGroups",
                                "KDXTMessages",
                                "KDXTTokenRules",
                                "KDXTUsers"};

// Both databases are filled from the installation's own SQL and then compared object by object:
// first the columns as each provider describes them, then the rows. A column added to one engine's
// schema and not to the other's shows up here.
TEST(PostgresSchema, MatchesTheSqliteSchemaAndSeed) {
    PgDatabase db;
    KDX_REQUIRE_PG(db);
    test::TempDir dir;
    const std::string lite = SqliteForum(dir);
    Connection pg, sq;
    Open(pg, db.ConnectionString());
    Open(sq, lite);
    for (const char* object : kObjects) {
        std::vector<ColumnInfo> a, b;
        ASSERT_TRUE(sq.session()->TableColumns(object, a).ok()) << object;
        ASSERT_TRUE(pg.session()->TableColumns(object, b).ok()) << object;
        // The sizes must agree before the loop reads b[i] by an index taken from a, so a
        // difference ends the test.
        ASSERT_EQ(a.size(), b.size()) << object;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].name, b[i].name) << object;
            EXPECT_EQ(a[i].type, b[i].type) << object << "." << a[i].name;
            EXPECT_EQ(a[i].definedSize, b[i].definedSize) << object << "." << a[i].name;
            // Keys are compared for tables alone. For the views the two engines need not agree on
            // which columns are keys.
            if (object[3] == 'T') {
                EXPECT_EQ(a[i].key, b[i].key) << object << "." << a[i].name;
            }
        }
        // Every seed row arrives on both engines with the same values (but the two counters,
        // random values each database gets on its own).
        std::string sql = std::string("SELECT * FROM ") + object;
        if (std::string_view(object) == "KDXTConfigs")
            sql += " WHERE Name NOT IN ('[datacounter]', '[changecounter]')";
        // The query has no ORDER BY, so the engines may return the rows in different orders, and a
        // multiset compares them without order while still counting duplicates. Null gets a text
        // of its own to keep it apart from an empty text: the values 1, Null and '' give
        // "1|<null>||".
        auto render = [](const std::vector<std::vector<Variant>>& rows) {
            std::multiset<std::string> out;
            for (const auto& row : rows) {
                std::string line;
                for (const Variant& v : row) line += (v.IsNull() ? "<null>" : v.AsString()) + "|";
                out.insert(line);
            }
            return out;
        };
        EXPECT_EQ(render(test::QueryRows(lite, sql)),
                  render(test::QueryRows(db.ConnectionString(), sql)))
            << object;
    }
}

// The upscale's scripts build the same objects as schema.sql, run again cleanly, and the
// database removal's drop statements remove exactly them.
TEST(PostgresSchema, ServerScriptsCreateTheSchemaAndTheRemovalDropsIt) {
    PgDatabase reference(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(reference);
    // sqlservr.sql is run in the Dbo layout and its objects are dropped as dbo.KDXTUsers.
    // oracle.sql is run in the role's default layout and its objects are dropped by the bare name.
    // Layout and owner have to be changed together.
    struct Case {
        const char* script;
        PgDatabase::Layout layout;
        const char* owner;
    } cases[] = {{"sqlservr.sql", PgDatabase::Layout::Dbo, "dbo."},
                 {"oracle.sql", PgDatabase::Layout::RoleDefault, ""}};
    Connection ref;
    Open(ref, reference.ConnectionString());
    for (const Case& k : cases) {
        PgDatabase target(PgDatabase::Contents::Empty, k.layout);
        ASSERT_TRUE(target.error().empty()) << target.error();
        std::vector<std::string> statements =
            test::ReadServerScript(test::SourceDir() / "install" / k.script);
        // Guards the loops below: if the script were read as a handful of statements, they would
        // have little to check, and the cause would be harder to see from the missing objects.
        ASSERT_GT(statements.size(), 30u) << k.script;
        Connection c;
        Open(c, target.ConnectionString());
        // The second pass meets the objects the first one made, so each statement of the scripts
        // has to succeed on a database that already has them.
        for (int pass = 0; pass < 2; ++pass) {
            // A copy of the statement, because the database name is put into it in place and the
            // second pass needs the placeholder again.
            for (std::string s : statements) {
                // The 14 characters replaced are the length of [DATABASENAME] with its brackets.
                // The search starts from the front after each replacement, so it ends because the
                // name of the test database does not hold the placeholder itself.
                for (size_t at; (at = s.find("[DATABASENAME]")) != std::string::npos;)
                    s.replace(at, 14, target.name());
                Status st = c.Execute(s);
                EXPECT_TRUE(st.ok())
                    << k.script << " pass " << pass << ": " << st.ToString() << "\n  " << s;
            }
        }
        for (const char* object : kObjects) {
            std::vector<ColumnInfo> a, b;
            ASSERT_TRUE(ref.session()->TableColumns(object, a).ok());
            ASSERT_TRUE(c.session()->TableColumns(object, b).ok()) << k.script << " " << object;
            ASSERT_EQ(a.size(), b.size());
            // Both sides are PostgreSQL here, so unlike in the comparison with SQLite the keys of
            // the views must agree as well.
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].name, b[i].name);
                EXPECT_EQ(a[i].type, b[i].type);
                EXPECT_EQ(a[i].definedSize, b[i].definedSize);
                EXPECT_EQ(a[i].key, b[i].key);
            }
        }
        // The 15 drops, views first; a second time each reports the missing object.
        std::vector<std::string> drops;
        for (const char* object : kObjects)
            drops.push_back(std::string(object[3] == 'Q' ? "drop view " : "drop table ") + k.owner +
                            object);
        for (const std::string& d : drops) EXPECT_TRUE(c.Execute(d).ok()) << d;
        for (const std::string& d : drops) {
            Status st = c.Execute(d);
            EXPECT_EQ(st.number(), kErrObjectNotFound) << d;
            // The connection has failed before in this loop, yet its list holds a single entry:
            // the errors of an earlier statement must not pile up. The count is asserted because
            // Item(0) is read next.
            ASSERT_EQ(c.Errors().Count(), 1u);
            EXPECT_EQ(c.Errors().Item(0).number, kErrObjectNotFound);
            EXPECT_FALSE(c.Errors().Item(0).description.empty());
        }
    }
}

// ---- Recordsets ----

TEST(PostgresProvider, FindsAndWritesBackThroughStaticRecordsets) {
    PgDatabase db;
    KDX_REQUIRE_PG(db);
    Connection c;
    Open(c, db.ConnectionString());
    Exec(c,
         "INSERT INTO KDXTUsers (LoginName, FirstName, Approved, System, DateCreated) VALUES "
         "('ann','Ann',1,0,'2024-01-01 10:00:00'), ('bob',NULL,0,0,'2024-01-02 10:00:00')");

    Recordset rs;
    // The list asks for 'BOB' while the row holds 'bob', and the count of 2 below needs both, so
    // the comparison in the query has to ignore case as well. A static recordset knows its number
    // of rows, unlike the streamed one in the next test.
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTUsers WHERE LoginName IN ('ann','BOB') ORDER BY "
                        "LoginName",
                        c, adOpenStatic, adLockOptimistic)
                    .ok());
    EXPECT_EQ(rs.RecordCount(), 2);
    // Criteria follow the rules of Find and not those of SQL: = Null finds the row whose name is
    // Null, where SQL would match nothing, and the wildcard is *. The date case falls at noon on 1
    // January, after ann's 10:00 and before bob's entry of the next day.
    struct FindCase {
        const char* criterion;
        const char* login;  // nullptr: EOF
    } finds[] = {
        {"FirstName = Null", "bob"},
        {"LoginName = 'ANN'", "ann"},
        {"DateCreated > #2024-01-01 12:00:00#", "bob"},
        {"Approved = True", "ann"},
        {"LoginName LIKE 'c*'", nullptr},
    };
    for (const FindCase& f : finds) {
        // Find searches on from the current row. Without going back, the search for 'ANN' would
        // start at bob, where the case before it ended, and miss the row.
        ASSERT_TRUE(rs.MoveFirst().ok());
        ASSERT_TRUE(rs.Find(f.criterion).ok()) << f.criterion;
        if (f.login)
            EXPECT_EQ(rs.Value("loginname").AsString(), f.login) << f.criterion;
        else
            EXPECT_TRUE(rs.EOF()) << f.criterion;
    }

    // Update: a text longer than its defined size is cut; Null stays Null.
    ASSERT_TRUE(rs.MoveFirst().ok());
    // 80 characters go in and 50 are stored, the defined size of FirstName. Sent whole, the text
    // would be too long for the column and the server would refuse the update.
    ASSERT_TRUE(rs.SetField("FirstName", std::string(80, 'x')).ok());
    ASSERT_TRUE(rs.SetField("LastVisit", Variant(DateTime{2024, 5, 6, 7, 8, 9})).ok());
    Status s = rs.Update();
    ASSERT_TRUE(s.ok()) << s.ToString();
    // AddNew: an INSERT whose defaults show after the save.
    ASSERT_TRUE(rs.AddNew().ok());
    ASSERT_TRUE(rs.SetField("LoginName", "carl").ok());
    ASSERT_TRUE(rs.SetField("Approved", true).ok());
    s = rs.Update();
    ASSERT_TRUE(s.ok()) << s.ToString();
    // The test sets no PreferedView, so the 1 can come just from the column's default, read back
    // into the current row after the INSERT.
    EXPECT_EQ(rs.Value("PreferedView").AsLong(), 1);

    auto rows = test::QueryRows(db.ConnectionString(),
                                "SELECT FirstName, LastVisit, Approved FROM KDXTUsers WHERE "
                                "LoginName IN ('ann','carl') ORDER BY LoginName");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].AsString(), std::string(50, 'x'));
    EXPECT_EQ(rows[0][1].AsString(), "2024-05-06 07:08:09");
    // rows[1] is carl, whose FirstName was not set by AddNew: it has to arrive as Null and not as
    // an empty text.
    EXPECT_TRUE(rows[1][0].IsNull());
    EXPECT_EQ(rows[1][2].AsLong(), 1);

    // A layout column updated through the folders view.
    Recordset view;
    // Header reaches the recordset through a view, but the new value has to land in KDXTFolders,
    // where the check below reads it. The row with ParentID 0 comes from the seed, so this test
    // needs a seeded database.
    ASSERT_TRUE(
        view.Open("SELECT * FROM KDXQFolders WHERE ParentID = 0", c, adOpenStatic, adLockOptimistic)
            .ok());
    ASSERT_FALSE(view.EOF());
    int32_t root = view.Value("ID").AsLong();
    ASSERT_TRUE(view.SetField("Header", "<h1>[foldertitle]</h1>").ok());
    s = view.Update();
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(test::QueryValue(db.ConnectionString(),
                               "SELECT Header FROM KDXTFolders WHERE ID=" + std::to_string(root))
                  .AsString(),
              "<h1>[foldertitle]</h1>");
}

TEST(PostgresProvider, StreamsWhileTheSameConnectionWrites) {
    PgDatabase db(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(db);
    Connection c;
    Open(c, db.ConnectionString());
    for (int i = 1; i <= 50; ++i)
        Exec(c, "INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES (?, ?)",
             {Variant("w" + std::to_string(i)), Variant("x")});
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT Word FROM KDXTFilters ORDER BY Word", c).ok());
    // The default cursor reads the rows as they come, so the number of rows is not known and -1
    // stands for that.
    EXPECT_EQ(rs.RecordCount(), -1);
    int seen = 0;
    while (!rs.EOF()) {
        // libpq takes no new command on a connection while results of the last one are still
        // unread, so the provider has to make room for this UPDATE without losing the rest of the
        // rows. The count of 50 after the loop shows that none was dropped or read twice, although
        // every row was changed during the reading.
        Exec(c, "UPDATE KDXTFilters SET ReplaceWith='y' WHERE Word=?", {rs.Value("Word")});
        ++seen;
        ASSERT_TRUE(rs.MoveNext().ok());
    }
    EXPECT_EQ(seen, 50);
    EXPECT_EQ(test::QueryValue(db.ConnectionString(),
                               "SELECT Count(*) FROM KDXTFilters WHERE ReplaceWith='y'")
                  .AsLong(),
              50);
    // A stream closed early leaves the connection usable.
    ASSERT_TRUE(rs.Open("SELECT Word FROM KDXTFilters", c).ok());
    // Closed on its first row, with the other 49 unread.
    rs.Close();
    EXPECT_EQ(test::QueryValue(db.ConnectionString(), "SELECT Count(*) FROM KDXTFilters").AsLong(),
              50);
    // This DELETE runs on c itself, whereas QueryValue above opens a connection of its own from
    // the string. It is therefore the statement that fails if the closed stream left rows unread.
    Exec(c, "DELETE FROM KDXTFilters");
}

// ---- Errors ----

TEST(PostgresProvider, QuotedTextsKeepBackslashesWhateverTheServerDefault) {
    PgDatabase db;
    KDX_REQUIRE_PG(db);
    // A database whose default treats backslashes as escapes: doubling quotes alone would let
    // a typed \' end the text there.
    test::ExecSql(db.ConnectionString(),
                  "ALTER DATABASE \"" + db.name() + "\" SET standard_conforming_strings = off");
    // ALTER DATABASE ... SET takes effect for sessions that start later. A pooled session would
    // still have the old default and the test would pass without checking anything.
    ado::ClearPool();
    const std::string typed = "a\\' OR '1'='1";
    std::string quoted;
    // The text a\' OR '1'='1 becomes a\'' OR ''1''=''1. With backslash escapes on, \' would be a
    // quote inside the text and the next ' would end it, leaving the rest to run as SQL. The typed
    // text comes back whole just when the session itself reads backslashes as plain characters.
    for (char ch : typed) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    EXPECT_EQ(test::QueryValue(db.ConnectionString(), "SELECT '" + quoted + "' AS t").AsString(),
              typed);
}

TEST(PostgresProvider, ReportsErrorsWithTheLibrarysNumbers) {
    PgDatabase db;
    KDX_REQUIRE_PG(db);
    Connection c;
    Open(c, db.ConnectionString());
    // 'ADMIN' clashes with the seeded Admin because login names are compared without case. A
    // missing column has no number of its own: it gives kErrConnection, the number of a failed
    // connection as well, so that number alone does not tell a caller that the connection is gone.
    struct Case {
        const char* sql;
        int32_t number;
    } cases[] = {
        {"SELECT * FROM KDXTMissing", kErrObjectNotFound},
        {"drop view dbo.KDXQMissing", kErrObjectNotFound},
        {"SELEC 1", kErrSyntax},
        {"INSERT INTO KDXTUsers (LoginName) VALUES ('ADMIN')", kErrIntegrity},
        {"INSERT INTO KDXTGroupMembers (GroupID) VALUES ('x')", kErrIntegrity},
        {"SELECT NoSuchColumn FROM KDXTUsers", kErrConnection},
    };
    for (const Case& k : cases) {
        Status s = c.Execute(k.sql);
        EXPECT_EQ(s.number(), k.number) << k.sql << ": " << s.ToString();
        ASSERT_EQ(c.Errors().Count(), 1u) << k.sql;
        EXPECT_EQ(c.Errors().Item(0).number, k.number);
        EXPECT_FALSE(c.Errors().Item(0).description.empty());
        // The same statement opened as a recordset takes another way through the provider and must
        // end in the same number.
        Recordset rs;
        EXPECT_EQ(rs.Open(k.sql, c).number(), k.number) << k.sql;
    }
    // The connection is still good after every failure.
    EXPECT_EQ(test::QueryValue(db.ConnectionString(), "SELECT Count(*) FROM KDXTGroups").AsLong(),
              2);
    // An empty statement does nothing (a script may hold one); a query needs one.
    EXPECT_TRUE(c.Execute("").ok());
    EXPECT_TRUE(c.Execute(" ; ").ok());
    Recordset empty;
    EXPECT_EQ(empty.Open("", c).number(), kErrSyntax);
    // Parameters must match the marks.
    EXPECT_EQ(c.Execute("SELECT ?", {}).number(), kErrArgument);
    // A value without a mark is refused just as a mark without a value is. Both are calling
    // errors, hence kErrArgument and not the number of a server error.
    EXPECT_EQ(c.Execute("SELECT 1", {Variant(1)}).number(), kErrArgument);
    // A value is bound, never spliced in.
    Exec(c, "INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES (?, ?)",
         {Variant("x'); DROP TABLE KDXTUsers; --"), Variant("?")});
    EXPECT_GT(test::QueryValue(db.ConnectionString(), "SELECT Count(*) FROM KDXTUsers").AsLong(),
              0);
    // The stored word holds one quote, doubled here for the literal. The replacement was bound as
    // the single character ?, and has to come back as that: marks are looked for in the statement
    // and not in the values.
    EXPECT_EQ(test::QueryValue(db.ConnectionString(),
                               "SELECT ReplaceWith FROM KDXTFilters WHERE Word LIKE 'x''); DROP%'")
                  .AsString(),
              "?");
}

TEST(PostgresProvider, ConnectsWithPasswordsAndRefusesClearly) {
    PgDatabase db(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(db);
    // Roles belong to the whole server and not to one database, so a role left by an interrupted
    // run would still be there. It is dropped first for that reason, and again at the end of the
    // test.
    test::ExecSql(db.ConnectionString(),
                  "DROP ROLE IF EXISTS kdx_pw; CREATE ROLE kdx_pw LOGIN PASSWORD 'se;cr\"et'");
    ConnectionProperties base = ConnectionProperties::Parse(db.ConnectionString());
    base.Set("User ID", "kdx_pw");
    // The semicolon and the double quote are the characters with a meaning in a connection string.
    // They survive just if ToString quotes the value and the parser undoes that. The backslash
    // here belongs to the C++ literal.
    const std::string secret = "se;cr\"et";
    struct Case {
        const char* label;
        std::string inString;
        std::string argument;
        bool ok;
    } cases[] = {
        {"in the string", secret, "", true},
        {"given to Open", "", secret, true},
        {"argument wins", "wrong", secret, true},
        {"wrong", "wrong-pass", "", false},
    };
    for (const Case& k : cases) {
        ConnectionProperties p = base;
        p.Set("Password", k.inString);
        Connection c;
        // The empty user argument leaves the User ID of the string in force. The password
        // argument, when given, goes before the one in the string. As sessions of the good cases
        // go back to the pool at the end of each round, the last case also shows that a wrong
        // password is not served by one of them.
        Status s = c.Open(p.ToString(), "", k.argument);
        EXPECT_EQ(s.ok(), k.ok) << k.label << ": " << s.ToString();
        if (!s.ok()) {
            EXPECT_EQ(s.number(), kErrConnection);
            EXPECT_EQ(s.description().find("wrong-pass"), std::string::npos);
        }
    }
    // Nothing given: libpq's password file.
    test::TempDir dir;
    const std::string passfile = dir.str() + "/pgpass";
    {
        std::ofstream f(passfile);
        // The fields are host, port, database, user and password, and * matches anything. The
        // password is the last field, and neither ; nor " needs an escape there, unlike a colon or
        // a backslash.
        f << "*:*:*:kdx_pw:se;cr\"et\n";
    }
    // On Unix libpq ignores a password file that the group or others can read, and the connection
    // would then fail for want of a password.
    std::filesystem::permissions(
        passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    setenv("PGPASSFILE", passfile.c_str(), 1);
    Connection c;
    Status s = c.Open(base.ToString());
    // Removed before the result is looked at, so that no later test in the process finds a
    // password it did not provide.
    unsetenv("PGPASSFILE");
    EXPECT_TRUE(s.ok()) << s.ToString();
    c.Close();
    // Close only gives the session back, so the pool has to be emptied to end the sessions opened
    // as kdx_pw before the role goes.
    ClearPool();
    test::ExecSql(db.ConnectionString(), "DROP ROLE kdx_pw");

    // No server on the port.
    ConnectionProperties gone = ConnectionProperties::Parse(db.ConnectionString());
    gone.Set("Port", "1");
    Connection g;
    s = g.Open(gone.ToString());
    EXPECT_EQ(s.number(), kErrConnection);
    EXPECT_EQ(g.Errors().Count(), 1u);
}

// ---- Transactions ----

TEST(PostgresProvider, CommitsAndRollsBack) {
    PgDatabase db(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(db);
    const std::string cs = db.ConnectionString();
    Connection c;
    Open(c, cs);
    // The count runs on a session other than the one c holds, so it sees nothing but committed
    // rows. Counting through c would show its own uncommitted insert and prove nothing.
    auto count = [&] { return test::QueryValue(cs, "SELECT Count(*) FROM KDXTFilters").AsLong(); };

    ASSERT_TRUE(c.BeginTrans().ok());
    Exec(c, "INSERT INTO KDXTFilters (Word) VALUES ('a')");
    EXPECT_EQ(count(), 0) << "not visible before the commit";
    ASSERT_TRUE(c.RollbackTrans().ok());
    EXPECT_EQ(count(), 0);

    ASSERT_TRUE(c.BeginTrans().ok());
    Exec(c, "INSERT INTO KDXTFilters (Word) VALUES ('a')");
    ASSERT_TRUE(c.CommitTrans().ok());
    EXPECT_EQ(count(), 1);

    // A failed statement spoils the transaction: the commit says so and stores nothing.
    ASSERT_TRUE(c.BeginTrans().ok());
    Exec(c, "INSERT INTO KDXTFilters (Word) VALUES ('b')");
    // 'A' clashes with the 'a' committed above, as words are compared without case.
    EXPECT_EQ(c.Execute("INSERT INTO KDXTFilters (Word) VALUES ('A')").number(), kErrIntegrity);
    // PostgreSQL answers COMMIT in a failed transaction with a rollback and reports no error. The
    // provider has to notice that and turn it into a failure, or the caller would believe that 'b'
    // had been stored.
    EXPECT_FALSE(c.CommitTrans().ok());
    EXPECT_EQ(count(), 1);
    // Stored at once, which shows that the failed commit left no transaction open on the
    // connection: the rows are now 'a' and 'c'.
    Exec(c, "INSERT INTO KDXTFilters (Word) VALUES ('c')");
    EXPECT_EQ(count(), 2);

    // A connection closed in a transaction rolls it back before its session is pooled.
    ASSERT_TRUE(c.BeginTrans().ok());
    Exec(c, "INSERT INTO KDXTFilters (Word) VALUES ('d')");
    c.Close();
    EXPECT_EQ(count(), 2);
    // Once closed, the connection has no transaction left to commit, and the call must say so
    // instead of reporting success.
    EXPECT_FALSE(c.CommitTrans().ok());
}

// A read snapshot's COMMIT goes out without waiting for its answer: the transaction still
// ends at once on the server, and the session's next use, on the same connection or from the
// pool, reads the answer first and sees what others wrote since.
TEST(PostgresProvider, EndsAReadSnapshotWithoutWaitingAndReusesTheSession) {
    PgDatabase db(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(db);
    const std::string cs = db.ConnectionString();
    // The extra key makes this another connection string with its own place in the pool. Polling
    // with cs itself could take the session that page gave back, and the check for the same
    // process id further down would no longer hold.
    const std::string admin = cs + "Purpose=admin;";
    auto words = [](Connection& c) {
        Recordset rs;
        EXPECT_TRUE(rs.Open("SELECT Count(*) AS n FROM KDXTFilters", c).ok());
        return rs.Value("n").AsLong();
    };
    auto pidOf = [](Connection& c) {
        Recordset rs;
        EXPECT_TRUE(rs.Open("SELECT pg_backend_pid() AS pid", c).ok());
        return rs.Value("pid").AsLong();
    };
    int32_t pid = 0;
    {
        Connection page;
        Open(page, cs);
        page.SetReadSnapshot(true);
        pid = pidOf(page);
        EXPECT_EQ(words(page), 0);
        test::ExecSql(cs + "Purpose=other;", "INSERT INTO KDXTFilters (Word) VALUES ('a')");
        EXPECT_EQ(words(page), 0) << "one snapshot";
        page.SetReadSnapshot(false);  // the commit, not waited for
        EXPECT_EQ(words(page), 1);
        // Written outside any read snapshot, so it is stored at once. With the 'a' of the other
        // connection, the snapshot begun next counts 2.
        Exec(page, "INSERT INTO KDXTFilters (Word) VALUES ('b')");
        page.SetReadSnapshot(true);
        EXPECT_EQ(words(page), 2);
    }  // the session goes back to the pool with its commit under way
    std::string state;
    // Waits at most about a second, 50 times 20 ms, for the server to work through the COMMIT.
    // Until it has, the session may still be listed as idle in transaction or active.
    for (int i = 0; i < 50; ++i) {
        state = test::QueryValue(
                    admin, "SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(pid))
                    .AsString();
        if (state == "idle") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(state, "idle") << "no transaction left open in the pool";
    test::ExecSql(admin, "INSERT INTO KDXTFilters (Word) VALUES ('c')");
    Connection next;
    Open(next, cs);
    next.SetReadSnapshot(true);
    EXPECT_EQ(pidOf(next), pid) << "the pooled session is taken again";
    // Three rows: 'a' and 'b' from before and the 'c' inserted while the session lay in the pool.
    // A lower count would mean that the old snapshot was still in use.
    EXPECT_EQ(words(next), 3);
}

// ---- Queries sent ahead with a read transaction's first query ----

// Every row of a query as text, each value with its kind, and its columns as described.
struct Answer {
    // When the query fails, columns and rows stay empty, so two failed answers compare by their
    // status alone.
    Status status;
    std::vector<std::string> columns;
    std::vector<std::string> rows;
};
Answer Ask(Connection& c, const std::string& sql) {
    Answer a;
    Recordset rs;
    a.status = rs.Open(sql, c);
    if (!a.status.ok()) return a;
    for (size_t i = 0; i < rs.FieldCount(); ++i) {
        const Field* f = rs.FieldAt(i);
        // The column as one text: name, kind, size, and "key" for a key column. A difference in
        // any of these then shows in the failure message.
        a.columns.push_back(f->Name() + " " + std::to_string(f->Type()) + " " +
                            std::to_string(f->DefinedSize()) + (f->info().key ? " key" : ""));
    }
    for (; !rs.EOF(); rs.MoveNext()) {
        std::string row;
        for (size_t i = 0; i < rs.FieldCount(); ++i) {
            const Variant& v = rs.FieldAt(i)->Value();
            // The kind goes in front of the value, so that a number and a text that look alike do
            // not compare as equal. A value of kind 8 with the text again gives "8:again|".
            row += std::to_string(static_cast<int>(v.type())) + ":" + v.AsString() + "|";
        }
        a.rows.push_back(row);
    }
    return a;
}
// got is the answer under test and plain the one asked without sending ahead. The status is
// compared as text, so a failure has to read the same and not merely be one.
void ExpectSame(const Answer& got, const Answer& plain, const std::string& what) {
    EXPECT_EQ(got.status.ToString(), plain.status.ToString()) << what;
    EXPECT_EQ(got.columns, plain.columns) << what;
    EXPECT_EQ(got.rows, plain.rows) << what;
}

// A query expected in a read transaction comes back in the same round trip as the next query,
// and answers exactly as it does asked on its own: columns, kinds, sizes, keys, values;
// a failure of either one is reported as it is on its own, and the connection reads on.
TEST(PostgresProvider, AnswersExpectedQueriesAsOnTheirOwn) {
    PgDatabase db;
    KDX_REQUIRE_PG(db);
    const std::string cs = db.ConnectionString();
    Connection setup;
    Open(setup, cs);
    Exec(setup, "INSERT INTO KDXTFilters (Word) VALUES ('alpha'), ('beta')");
    const std::string users = "SELECT * FROM KDXTUsers WHERE LoginName='Admin'";
    const std::string rights =
        "SELECT DISTINCT KDXTFolderAccess.Permission AS Permission, 0 AS Administrator FROM "
        "KDXTGroupMembers INNER JOIN KDXTFolderAccess ON KDXTGroupMembers.GroupID = "
        "KDXTFolderAccess.GroupName WHERE KDXTGroupMembers.UserID='Anonymous' UNION SELECT 0 AS "
        "Permission, 1 AS Administrator FROM KDXTGroupMembers WHERE UserID='Admin'";
    const std::string missing = "SELECT * FROM KDXTNoSuchTable";
    struct Case {
        const char* name;
        std::string first;
        std::vector<std::string> expected;
    } cases[] = {
        {"rows of a table and a union", users, {rights, "SELECT * FROM KDXTFilters ORDER BY Word"}},
        {"no rows, an expression",
         "SELECT * FROM KDXTUsers WHERE LoginName='nobody'",
         {"SELECT Count(*) AS Total, max(Word) AS Last FROM KDXTFilters", users}},
        {"the expected query fails", users, {missing, rights}},
        {"a syntax error expected", users, {"SELEC nothing", rights}},
        {"the first query fails", missing, {users, rights}},
        {"an empty first query", "", {users}},
        {"the first query expected too", users, {users}},
    };
    const std::string after = "SELECT Word FROM KDXTFilters ORDER BY Word";
    for (const Case& c : cases) {
        // On its own: each query in a read snapshot of its own connection.
        std::vector<Answer> plain;
        {
            Connection alone;
            Open(alone, cs);
            alone.SetReadSnapshot(true);
            plain.push_back(Ask(alone, c.first));
            // The answers are stored as first, then expected, then after. That is why the checks
            // below pair expected[i] with plain[i + 1] and take plain.back() for the last query.
            for (const std::string& e : c.expected) plain.push_back(Ask(alone, e));
            plain.push_back(Ask(alone, after));
        }
        // Preparing the statements, then prepared; sent with the query that begins the read
        // transaction, then with one inside it.
        for (int run = 0; run < 4; ++run) {
            // Runs 0 and 1 send ahead with the query that starts the read, runs 2 and 3 after one
            // has been asked already. warm goes just into the message: a run finds its statements
            // prepared because the session of the run before comes back from the pool.
            const bool warm = run % 2 == 1, begun = run >= 2;
            Connection page;
            Open(page, cs);
            page.SetReadSnapshot(true);
            if (begun) ASSERT_TRUE(Ask(page, "SELECT 1 AS one").status.ok());
            // Expect has to come before the query that is to carry the announced ones. The call
            // sends nothing itself and returns nothing to check, so a bad query among them shows
            // up when it is asked.
            for (const std::string& e : c.expected) page.Expect(e);
            const std::string what =
                std::string(c.name) + (warm ? " (prepared)" : "") + (begun ? " (in the read)" : "");
            ExpectSame(Ask(page, c.first), plain[0], what + ": the first query");
            // Taken after the first query, which brought the other answers with it. The counter is
            // not tied to a connection, so nothing else may talk to a server until it is compared.
            const uint64_t trips = postgresql::RoundTrips();
            for (size_t i = 0; i < c.expected.size(); ++i)
                ExpectSame(Ask(page, c.expected[i]), plain[i + 1], what + ": " + c.expected[i]);
            // The count is checked just where both expected queries and the first one succeed and
            // the first is not itself among the expected, which leaves the first two cases. In the
            // others a query may have to be asked again, which costs a trip.
            if (plain[0].status.ok() && c.expected.size() == 2 && plain[1].status.ok() &&
                plain[2].status.ok() && c.expected[0] != c.first)
                EXPECT_EQ(postgresql::RoundTrips(), trips) << what << ": answered without a trip";
            ExpectSame(Ask(page, after), plain.back(), what + ": nothing left half-read");
        }
    }
}

// A prepared statement that fails (its table dropped by another session) is dropped before
// the next round trip that carries expected queries, and prepared afresh there.
TEST(PostgresProvider, PreparesAfreshAStatementThatFailedBeforeSendingAhead) {
    PgDatabase db(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(db);
    const std::string cs = db.ConnectionString();
    const std::string words = "SELECT Word FROM KDXTFilters";
    Connection page;
    Open(page, cs);
    // Round 0 prepares the statement on an empty table, round 1 makes it fail by dropping the
    // table, and round 2 finds a new table with one row. The same session has to serve all three.
    for (int round = 0; round < 3; ++round) {
        if (round == 1) test::ExecSql(cs + "Purpose=other;", "DROP TABLE KDXTFilters");
        if (round == 2)
            test::ExecSql(cs + "Purpose=other;",
                          "CREATE TABLE KDXTFilters (Word varchar(50)); INSERT INTO KDXTFilters "
                          "VALUES ('again')");
        page.SetReadSnapshot(true);
        page.Expect(words);
        // Must succeed in round 1 too, although the query sent along with it fails: the failure
        // belongs to the expected query alone.
        ASSERT_TRUE(Ask(page, "SELECT 1 AS one").status.ok()) << round;
        if (round != 1) {  // the failed one is not asked: it is still to be dropped
            Answer a = Ask(page, words);
            EXPECT_TRUE(a.status.ok()) << round << ": " << a.status.ToString();
            // The vector is built from a count and a value, so it is empty in round 0 and holds
            // the single row 'again' in round 2.
            EXPECT_EQ(a.rows, std::vector<std::string>(round == 2 ? 1 : 0, "8:again|")) << round;
        }
        // Ends the read transaction and with it the lock on KDXTFilters. If it stayed open, the
        // DROP TABLE of the other session in the next round would wait for it without end.
        page.SetReadSnapshot(false);
    }
}

// An expected answer holds only for the read transaction it came with: after a write of the
// connection, or in the next read transaction, the query is asked again.
TEST(PostgresProvider, DropsExpectedAnswersWhenTheReadTransactionEnds) {
    PgDatabase db(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(db);
    const std::string cs = db.ConnectionString();
    const std::string words = "SELECT Count(*) AS n FROM KDXTFilters";
    Connection page;
    Open(page, cs);
    page.SetReadSnapshot(true);
    page.Expect(words);
    EXPECT_TRUE(Ask(page, "SELECT 1 AS one").status.ok());
    Exec(page, "INSERT INTO KDXTFilters (Word) VALUES ('a')");
    EXPECT_EQ(test::QueryValue(cs, words).AsLong(), 1);
    // The count sent ahead was 0, taken before the insert. Answering from it here would hide the
    // connection's own write, so the query has to go out again and give 1.
    ASSERT_EQ(Ask(page, words).rows, std::vector<std::string>{"3:1|"}) << "after its own write";

    page.SetReadSnapshot(false);
    page.SetReadSnapshot(true);
    page.Expect(words);
    EXPECT_TRUE(Ask(page, "SELECT 1 AS one").status.ok());
    page.SetReadSnapshot(false);  // the read transaction ends before the query is asked
    test::ExecSql(cs + "Purpose=other;", "INSERT INTO KDXTFilters (Word) VALUES ('b')");
    page.SetReadSnapshot(true);
    // The answer sent ahead in the previous read was 1. The row 'b' came after it, so 2 shows that
    // the query was really asked in this transaction.
    EXPECT_EQ(Ask(page, words).rows, std::vector<std::string>{"3:2|"}) << "the next one";

    // Sent ahead twice in one read and asked once: the later answer stands, the earlier is
    // freed (the sanitizer build on the server shows a leak otherwise).
    page.Expect(words);
    EXPECT_TRUE(Ask(page, "SELECT 1 AS one").status.ok());
    page.Expect(words);
    EXPECT_TRUE(Ask(page, "SELECT 2 AS two").status.ok());
    EXPECT_EQ(Ask(page, words).rows, std::vector<std::string>{"3:2|"});

    // A session given back with a query expected but never sent carries nothing over.
    page.SetReadSnapshot(false);
    page.SetReadSnapshot(true);
    // No query follows on this connection, so the announcement is still waiting when the session
    // goes back to the pool.
    page.Expect("SELECT 'stale' AS n");
    page.Close();
    Connection next;
    Open(next, cs);
    next.SetReadSnapshot(true);
    EXPECT_EQ(Ask(next, words).rows, std::vector<std::string>{"3:2|"});
    // Asked here in its own right, the query gives its one row as usual, with no trace of the
    // earlier announcement.
    EXPECT_EQ(Ask(next, "SELECT 'stale' AS n").rows.size(), 1u);
}

// The server connection lost while the sent-ahead queries run: what came back before holds,
// the rest fails as a lost connection, and the next connection from the pool works.
TEST(PostgresProvider, RecoversFromAConnectionLostAmongExpectedQueries) {
    PgDatabase db(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(db);
    const std::string cs = db.ConnectionString();
    const std::string words = "SELECT Count(*) AS n FROM KDXTFilters";
    {
        Connection page;
        Open(page, cs);
        page.SetReadSnapshot(true);
        // The session ends itself in the middle of the batch: the first query is answered before
        // it, and the count announced after it can no longer run.
        page.Expect("SELECT pg_terminate_backend(pg_backend_pid()) AS gone");
        page.Expect(words);
        Answer first = Ask(page, "SELECT 7 AS seven");
        EXPECT_TRUE(first.status.ok()) << first.status.ToString();
        EXPECT_EQ(first.rows, std::vector<std::string>{"3:7|"});
        Answer gone = Ask(page, words);
        // The count is asked without asking for the terminating query first. It must give the
        // error of a lost connection, not wait for an answer and not pass as a query without rows.
        EXPECT_EQ(gone.status.number(), kErrConnection) << gone.status.ToString();
    }
    Connection next;
    // The session of page is dead by now, so the pool must not hand it on. Sending ahead has to
    // work on the new one from the start.
    Open(next, cs);
    next.SetReadSnapshot(true);
    next.Expect(words);
    Answer first = Ask(next, "SELECT 7 AS seven");
    EXPECT_TRUE(first.status.ok()) << first.status.ToString();
    EXPECT_EQ(Ask(next, words).rows, std::vector<std::string>{"3:0|"});
}

// ---- Pool and concurrency ----

TEST(PostgresProvider, PoolsSessionsUnderManyThreads) {
    PgDatabase db;
    KDX_REQUIRE_PG(db);
    const std::string cs = db.ConnectionString();
    constexpr int kThreads = 12, kRounds = 40;
    // The threads count their failures here and the main thread checks the sum once after joining
    // them, so a thread goes on with its rounds after a failure.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Declared inside the loop, so the session goes back to the pool after each round
                // and the next round takes one out again. rs is declared after it and is therefore
                // destroyed before its connection.
                Connection c;
                if (!c.Open(cs).ok()) {
                    ++failures;
                    continue;
                }
                Recordset rs;
                if (!rs.Open("SELECT LoginName FROM KDXTUsers WHERE LoginName=?",
                             {Variant("Admin")}, c)
                         .ok() ||
                    rs.EOF() || rs.Value("LoginName").AsString() != "Admin")
                    ++failures;
                // The word is made from thread and round, such as t3_17, because two equal words
                // would break the unique key. rs is still open on the same connection at this
                // point.
                if (!c.Execute("INSERT INTO KDXTFilters (Word) VALUES (?)",
                               {Variant("t" + std::to_string(t) + "_" + std::to_string(i))})
                         .ok())
                    ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(test::QueryValue(cs, "SELECT Count(*) FROM KDXTFilters").AsLong(),
              kThreads * kRounds);
    // Sessions were reused: far fewer server connections than opens.
    int32_t backends =
        test::QueryValue(cs,
                         "SELECT Count(*) FROM pg_stat_activity WHERE datname = current_database()")
            .AsLong();
    // Twelve threads hold at most one connection each, and one more is allowed beyond that.
    // Without reuse the 480 opens would lead to far more sessions.
    EXPECT_LE(backends, kThreads + 1);
}

TEST(PostgresProvider, IdCounterInATransactionGivesDistinctIds) {
    PgDatabase db;
    KDX_REQUIRE_PG(db);
    const std::string cs = db.ConnectionString();
    // The -1 is the fallback for a counter that cannot be read as a number, and the check below
    // turns it into a clear failure. A counter of 0 is valid.
    const int32_t start =
        test::QueryValue(cs, "SELECT Body FROM KDXTConfigs WHERE Name='[idlastmessageadded]'")
            .AsLong(-1);
    ASSERT_GE(start, 0) << "the seed holds the message id counter";
    constexpr int kThreads = 8, kIds = 25;
    // Sized before the threads start, and each thread appends just to its own taken[t]. That is
    // why no lock is needed.
    std::vector<std::vector<int32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kIds; ++i) {
                Connection c;
                if (!c.Open(cs).ok()) continue;
                // Reading the counter and writing it back have to lie in one transaction, and a
                // second reader has to be held off until the commit. Otherwise two threads could
                // both read 10, both store 11 and hand out the same id.
                Status b = c.BeginTrans();
                if (!b.ok()) {
                    ADD_FAILURE() << b.ToString();
                    continue;
                }
                Recordset rs;
                Status s = rs.Open("SELECT * FROM KDXTConfigs WHERE Name='[idlastmessageadded]'", c,
                                   adOpenStatic, adLockOptimistic);
                if (!s.ok() || rs.EOF()) continue;
                int32_t id = rs.Value("Body").AsLong() + 1;
                rs.SetField("Body", std::to_string(id));
                Status u = rs.Update();
                if (!u.ok()) ADD_FAILURE() << u.ToString();
                Status cm = c.CommitTrans();
                if (!cm.ok()) ADD_FAILURE() << cm.ToString();
                // An id counts as taken just when both the update and the commit went through. One
                // whose transaction failed was never stored and may be given to another thread.
                if (u.ok() && cm.ok()) taken[t].push_back(id);
            }
        });
    }
    for (auto& t : threads) t.join();
    std::set<int32_t> all;
    size_t count = 0;
    for (const auto& ids : taken) {
        all.insert(ids.begin(), ids.end());
        count += ids.size();
    }
    // The rounds that gave up with continue show here, as fewer than 8 * 25 = 200 ids.
    EXPECT_EQ(count, size_t{kThreads * kIds});
    EXPECT_EQ(all.size(), count) << "an id was handed out twice";
    // The stored counter must have moved by exactly 200. A lower value would mean that one
    // thread's update overwrote another's.
    EXPECT_EQ(test::QueryValue(cs, "SELECT Body FROM KDXTConfigs WHERE Name='[idlastmessageadded]'")
                  .AsLong(),
              start + kThreads * kIds);
}

TEST(PostgresProvider, DropsAPooledSessionWhoseServerConnectionEnded) {
    PgDatabase db(PgDatabase::Contents::Schema);
    KDX_REQUIRE_PG(db);
    const std::string cs = db.ConnectionString();
    // Remembered beyond the block, at whose end the session goes back to the pool alive. The
    // server process is ended just after that, so the pool holds the session without knowing.
    int32_t pid = 0;
    {
        Connection c;
        Open(c, cs);
        Recordset rs;
        ASSERT_TRUE(rs.Open("SELECT pg_backend_pid() AS pid", c).ok());
        pid = rs.Value("pid").AsLong();
    }
    // Another connection string: its own pool entry, so the idle session stays idle.
    const std::string admin = cs + "Purpose=admin;";
    test::ExecSql(admin, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    // Wait for the server to end it, then the pool must hand out a working session.
    for (int i = 0; i < 50; ++i) {
        if (test::QueryValue(
                admin, "SELECT Count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid))
                .AsLong() == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Connection c;
    Open(c, cs);
    // A statement that needs the server. The dead session could still look open on the client's
    // side, and a successful Open alone would not show the difference.
    Status s = c.Execute("SELECT 1");
    EXPECT_TRUE(s.ok()) << s.ToString();
}

}  // namespace
}  // namespace kdx::ado
