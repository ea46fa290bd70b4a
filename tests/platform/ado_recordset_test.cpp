// Recordsets over a real SQLite file: kinds and values, cursors, Find, bookmarks, and the
// write-back of updatable recordsets read back through a second connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "platform/ado/ado.h"
#include "support/paths.h"

namespace kdx::ado {
namespace {

// A small forum-like schema with the column kinds the forum uses.
const char kSchema[] = R"sql(
CREATE TABLE KDXTUsers (
  LoginName VARCHAR(50) NOT NULL COLLATE NOCASE PRIMARY KEY,
  FirstName VARCHAR(10), LastName VARCHAR(50), EMail VARCHAR(100),
  DateCreated DATETIME, LastVisit DATETIME, LastVisitAdmin DATETIME,
  PreferedView SMALLINT, Approved INTEGER NOT NULL DEFAULT 0, System INTEGER DEFAULT 0,
  Notes TEXT, LoginProof VARCHAR(64) DEFAULT '');
INSERT INTO KDXTUsers VALUES ('Admin', 'Ada', 'Min', 'admin@example.org',
  '2024-01-02 03:04:05', '2024-05-06 07:08:09', NULL, 4, 1, 1, NULL, '');
INSERT INTO KDXTUsers VALUES ('Anonymous', NULL, NULL, NULL,
  '2024-01-02 03:04:05', NULL, NULL, 1, 1, 1, 'guest', '');
INSERT INTO KDXTUsers VALUES ('o''brien', 'Pat', 'O''Brien', 'pat@example.org',
  '2025-03-01 12:00:00', NULL, NULL, 2, 0, 0, 'it''s me', '');
INSERT INTO KDXTUsers VALUES ('zed', 'Zed', 'Last', NULL,
  '2026-12-31 23:59:59', NULL, NULL, 1, 1, 0, NULL, '');

CREATE TABLE KDXTFolders (ID INTEGER NOT NULL PRIMARY KEY, ParentID INTEGER,
  Title VARCHAR(20), Header TEXT, Approved INTEGER, System INTEGER, DateCreated DATETIME);
INSERT INTO KDXTFolders VALUES (1, 0, 'Root', 'root header', 1, 1, '2024-01-01 00:00:00');
INSERT INTO KDXTFolders VALUES (2, 1, 'General', 'h2', 1, 0, '2024-02-01 00:00:00');
INSERT INTO KDXTFolders VALUES (3, 1, 'Hidden', 'h3', 0, 0, '2024-03-01 00:00:00');
INSERT INTO KDXTFolders VALUES (4, -10, 'Search', 'h4', 1, 1, '2024-04-01 00:00:00');

CREATE VIEW KDXQFolders AS SELECT * FROM KDXTFolders;
CREATE TRIGGER KDXQFolders_update INSTEAD OF UPDATE ON KDXQFolders BEGIN
  UPDATE KDXTFolders SET ParentID=NEW.ParentID, Title=NEW.Title, Header=NEW.Header,
    Approved=NEW.Approved, System=NEW.System, DateCreated=NEW.DateCreated WHERE ID=OLD.ID;
END;

CREATE TABLE Kinds (K INTEGER PRIMARY KEY, S SMALLINT, B BIT, R REAL, D DATETIME,
  T VARCHAR(5), N NVARCHAR(7), TT TEXT(9), M MEMO, L LONGTEXT, U TEXT, X BLOB);
INSERT INTO Kinds VALUES (1, 7, 1, 2.5, '2027-01-01 10:20:30', 'abc', 'n', 't', 'm', 'l', 'u',
  x'0102');
INSERT INTO Kinds VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO Kinds VALUES (3, 0, 0, 0, NULL, '', '', '', '', '', '', NULL);
INSERT INTO Kinds (K) VALUES (5000000000);
)sql";

// Every test gets a new fixture object with its own directory, database file and connection, so
// rows written by one test are not seen by another.
class AdoRecordset : public ::testing::Test {
  protected:
    void SetUp() override {
        // sqlite3_open creates this file when it is not there yet. The schema goes in through the
        // plain SQLite API, so the setup doesn't depend on the classes under test.
        file_ = dir_.path() / "forum.mdb";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        // sqlite3_exec runs the whole script and stops at the first statement that fails; msg then
        // holds the reason and is printed with the failure.
        ASSERT_EQ(sqlite3_exec(db, kSchema, nullptr, nullptr, &msg), SQLITE_OK) << msg;
        sqlite3_close(db);
        cs_ = "Provider=SQLite;Data Source=" + file_.string();
        // The raw handle is closed by now, so conn_ opens a finished file.
        ASSERT_TRUE(conn_.Open(cs_).ok());
    }

    // One value read fresh through a second connection.
    Variant ReadBack(const std::string& sql, const char* field) {
        Connection other;
        EXPECT_TRUE(other.Open(cs_).ok());
        Recordset rs;
        EXPECT_TRUE(rs.Open(sql, other).ok()) << sql;
        return rs.EOF() ? Variant() : rs.Value(field);
    }

    // Members are destroyed in reverse order of declaration, so conn_ goes away before dir_. Keep
    // dir_ ahead of conn_ when adding members.
    test::TempDir dir_;
    std::filesystem::path file_;
    std::string cs_;
    Connection conn_;
};

// The column type comes from the declared SQL type, while the kind of a value is decided row by
// row. The four rows of Kinds give ordinary values, Nulls, zeros with empty texts, and a number
// too large for Long.
TEST_F(AdoRecordset, ColumnKindsSizesAndValues) {
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT * FROM Kinds ORDER BY K", conn_).ok());
    // A size is expected only where the declaration of a short text has one: TEXT(9) is a sized
    // adVarWChar, while plain TEXT is a long text with size 0.
    struct Case {
        const char* name;
        DataType type;
        int32_t size;
        VarType first;  // the value of row 1
    };
    const Case cases[] = {
        {"K", adInteger, 0, VarType::Long},        {"S", adSmallInt, 0, VarType::Integer},
        {"B", adBoolean, 0, VarType::Boolean},     {"R", adDouble, 0, VarType::Double},
        {"D", adDBTimeStamp, 0, VarType::Date},    {"T", adVarWChar, 5, VarType::String},
        {"N", adVarWChar, 7, VarType::String},     {"TT", adVarWChar, 9, VarType::String},
        {"M", adLongVarWChar, 0, VarType::String}, {"L", adLongVarWChar, 0, VarType::String},
        {"U", adLongVarWChar, 0, VarType::String}, {"X", adLongVarBinary, 0, VarType::Bytes},
    };
    // Ties the table of cases to the schema: a column added to Kinds without a case here fails at
    // once.
    ASSERT_EQ(rs.FieldCount(), std::size(cases));
    for (const Case& c : cases) {
        Field* f = rs.Fields(c.name);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->Type(), c.type) << c.name;
        EXPECT_EQ(f->DefinedSize(), c.size) << c.name;
        EXPECT_EQ(f->Value().type(), c.first) << c.name;
    }
    // The columns are declared as D, S and B, so these lower-case names also prove that field
    // lookup ignores case.
    EXPECT_EQ(rs.Fields("d")->Value().ToDate(), (DateTime{2027, 1, 1, 10, 20, 30}));
    EXPECT_EQ(rs.Value("s").ToInt(), 7);
    EXPECT_EQ(rs.Value("b").ToBool(), true);
    // An unknown name is no error: Fields gives a null pointer, which callers must check, and
    // Value gives Empty, not Null.
    EXPECT_EQ(rs.Fields("missing"), nullptr);
    EXPECT_TRUE(rs.Value("missing").IsEmpty());

    ASSERT_TRUE(rs.MoveNext().ok());  // row 2: all Null
    // K is left out because it is the primary key and holds 2 in this row.
    for (const Case& c : cases)
        if (std::string(c.name) != "K") {
            EXPECT_TRUE(rs.Value(c.name).IsNull()) << c.name;
        }
    ASSERT_TRUE(rs.MoveNext().ok());  // row 3: zeros and empty texts, not Null
    EXPECT_EQ(rs.Value("B").ToBool(), false);
    EXPECT_EQ(rs.Value("T").type(), VarType::String);
    // The argument differs from the expected text, so a fallback value could not pass for the
    // stored empty string.
    EXPECT_EQ(rs.Value("T").AsString("x"), "");
    ASSERT_TRUE(rs.MoveNext().ok());  // a whole number beyond 32 bits
    // 5000000000 is above 2147483647, so this one value comes as Double, although the column type
    // checked above is adInteger. A double holds whole numbers exactly up to 2^53, so the
    // comparison below is exact.
    EXPECT_EQ(rs.Value("K").type(), VarType::Double);
    EXPECT_EQ(rs.Value("K").ToDouble(), 5000000000.0);
    // Stepping off the last row succeeds and sets EOF; only a further step would be an error.
    ASSERT_TRUE(rs.MoveNext().ok());
    EXPECT_TRUE(rs.EOF());
}

TEST_F(AdoRecordset, ExpressionColumnsTakeTheKindOfTheirValue) {
    Recordset rs;
    // None of these columns has a declared type. MAX skips the Nulls, so H is 2.5 + 0.5 = 3.0. T
    // stands outside an aggregate, and SQLite takes it from the row that holds the maximum, row 1,
    // so J is a text and not Null.
    ASSERT_TRUE(
        rs.Open("SELECT COUNT(*) AS N, MAX(R) + 0.5 AS H, 'x' || T AS J FROM Kinds", conn_).ok());
    EXPECT_EQ(rs.Fields("N")->Type(), adInteger);
    EXPECT_EQ(rs.Value("n").AsLong(), 4);
    EXPECT_EQ(rs.Fields("H")->Type(), adDouble);
    EXPECT_EQ(rs.Value("H").ToDouble(), 3.0);
    EXPECT_EQ(rs.Fields("J")->Type(), adVarWChar);
}

// With the default cursor and lock, rows are read as they are needed, so there is no total, no
// position and no way back.
TEST_F(AdoRecordset, ForwardOnlyStreams) {
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTFolders ORDER BY ID", conn_).ok());
    // -1 means not known. Code that needs a count must open a static cursor or use a lock.
    EXPECT_EQ(rs.RecordCount(), -1);
    EXPECT_EQ(rs.AbsolutePosition(), -1);
    EXPECT_FALSE(rs.BOF());
    // MoveFirst is accepted here because nothing has been read past yet. After the loop the same
    // call fails, since the stream can't be rewound.
    EXPECT_TRUE(rs.MoveFirst().ok());  // still on the first row
    std::vector<int32_t> ids;
    while (!rs.EOF()) {
        ids.push_back(rs.Value("ID").AsLong());
        ASSERT_TRUE(rs.MoveNext().ok());
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
    // The loop ended at EOF, so there is no row to move from.
    EXPECT_EQ(rs.MoveNext().number(), kErrNoCurrentRecord);
    EXPECT_FALSE(rs.MoveFirst().ok());
    EXPECT_FALSE(rs.MovePrevious().ok());
    EXPECT_FALSE(rs.MoveLast().ok());
    // Four moves failed in a row, yet one error is held: failures don't pile up in the connection.
    EXPECT_EQ(conn_.Errors().Count(), 1u);

    // Move(n) skips forward; Find searches forward in the stream.
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTFolders ORDER BY ID", conn_).ok());
    // From row 1, two steps forward give row 3. The same recordset object was opened again without
    // a Close call.
    ASSERT_TRUE(rs.Move(2).ok());
    EXPECT_EQ(rs.Value("ID").AsLong(), 3);
    // The stored title is 'Search', so this match also shows that Find compares text without
    // regard to case.
    ASSERT_TRUE(rs.Find("Title = 'search'").ok());
    EXPECT_EQ(rs.Value("ID").AsLong(), 4);

    // Empty: BOF and EOF both true.
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTFolders WHERE ID=-1000", conn_).ok());
    EXPECT_TRUE(rs.EOF());
    EXPECT_TRUE(rs.BOF());

    // A failed query leaves the recordset closed and the error in the connection.
    EXPECT_EQ(rs.Open("SELECT * FROM KDXTNothing", conn_).number(), kErrObjectNotFound);
    EXPECT_FALSE(rs.IsOpen());
    ASSERT_EQ(conn_.Errors().Count(), 1u);
    EXPECT_EQ(conn_.Errors().Item(0).number, -2147217865);
}

// A static cursor holds all rows, so counting, moving back and bookmarks work. The moves below run
// past both ends on purpose: overshooting succeeds and stops at BOF or EOF, and only a move
// further out from there fails.
TEST_F(AdoRecordset, StaticMovesCountsAndBookmarks) {
    Recordset rs;
    rs.SetCursorLocation(adUseClient);
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTFolders ORDER BY ID", conn_, adOpenStatic).ok());
    EXPECT_EQ(rs.RecordCount(), 4);
    EXPECT_EQ(rs.AbsolutePosition(), 1);
    ASSERT_TRUE(rs.MoveLast().ok());
    EXPECT_EQ(rs.Value("ID").AsLong(), 4);
    // From row 4 back two rows gives row 2, which the bookmark then remembers.
    ASSERT_TRUE(rs.Move(-2).ok());
    EXPECT_EQ(rs.Value("ID").AsLong(), 2);
    Recordset::Bookmark mark = rs.GetBookmark();
    // Row 2 minus 5 lies before the start, so the cursor stops at BOF instead of failing.
    ASSERT_TRUE(rs.Move(-5).ok());
    EXPECT_TRUE(rs.BOF());
    EXPECT_FALSE(rs.EOF());
    EXPECT_EQ(rs.MovePrevious().number(), kErrNoCurrentRecord);
    // With no current row a known column reads as Empty, just as an unknown one does.
    EXPECT_TRUE(rs.Value("ID").IsEmpty());
    // BOF is the place before row 1, so one step forward gives row 1 and not row 2.
    ASSERT_TRUE(rs.MoveNext().ok());
    EXPECT_EQ(rs.Value("ID").AsLong(), 1);
    ASSERT_TRUE(rs.Move(10).ok());
    EXPECT_TRUE(rs.EOF());
    // There is no current row at EOF, so the bookmark is -1.
    EXPECT_EQ(rs.GetBookmark(), -1);
    // A bookmark can be used from EOF too; it depends on the row and not on where the cursor
    // stands.
    ASSERT_TRUE(rs.SetBookmark(mark).ok());
    EXPECT_EQ(rs.Value("ID").AsLong(), 2);
    EXPECT_EQ(rs.AbsolutePosition(), 2);
    EXPECT_FALSE(rs.SetBookmark(99).ok());
    ASSERT_TRUE(rs.MoveFirst().ok());
    EXPECT_EQ(rs.Value("ID").AsLong(), 1);

    // Any lock but read-only also reads every row.
    Recordset locked;
    ASSERT_TRUE(
        locked.Open("SELECT * FROM KDXTFolders", conn_, adOpenForwardOnly, adLockOptimistic).ok());
    EXPECT_EQ(locked.RecordCount(), 4);

    Recordset empty;
    ASSERT_TRUE(empty.Open("SELECT * FROM KDXTFolders WHERE 1=0", conn_, adOpenStatic).ok());
    EXPECT_TRUE(empty.EOF() && empty.BOF());
    EXPECT_EQ(empty.RecordCount(), 0);
    // On an empty result MoveFirst succeeds and both ends stay set, so callers needn't test for
    // rows before the call.
    EXPECT_TRUE(empty.MoveFirst().ok());
    EXPECT_TRUE(empty.EOF() && empty.BOF());
}

// A static read-only recordset's rows, opened again without a query, answer as it did: the
// same columns, values, moves and finds. Only such a recordset gives its rows.
TEST_F(AdoRecordset, RowsOpenAgainAsTheyWereRead) {
    // The queries cover a plain table, an expression column in descending order, and a result with
    // columns but no rows.
    const char* const queries[] = {
        "SELECT * FROM KDXTFolders ORDER BY ID",
        "SELECT ID, Title, ID * 1.5 AS Half FROM KDXTFolders ORDER BY ID DESC",
        "SELECT * FROM KDXTFolders WHERE 1=0",
    };
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        Recordset read, again;
        read.SetCursorLocation(adUseClient);
        ASSERT_TRUE(read.Open(sql, conn_, adOpenStatic).ok());
        std::optional<RecordsetRows> rows = read.Rows();
        ASSERT_TRUE(rows);
        // This holds for the empty result too.
        EXPECT_GT(rows->Bytes(), 0u);
        // No connection is passed: the copy works from the rows alone.
        again.Open(*rows);
        ASSERT_EQ(again.FieldCount(), read.FieldCount());
        EXPECT_EQ(again.RecordCount(), read.RecordCount());
        for (size_t i = 0; i < read.FieldCount(); ++i) {
            EXPECT_EQ(again.FieldAt(i)->Name(), read.FieldAt(i)->Name());
            EXPECT_EQ(again.FieldAt(i)->Type(), read.FieldAt(i)->Type());
        }
        // Both cursors step together. The check in the body catches a copy with too few rows, and
        // the EOF check after the loop one with too many.
        for (; !read.EOF(); read.MoveNext(), again.MoveNext()) {
            ASSERT_FALSE(again.EOF());
            for (size_t i = 0; i < read.FieldCount(); ++i) {
                const Variant &a = read.FieldAt(i)->Value(), &b = again.FieldAt(i)->Value();
                // Kinds are compared as well as texts, because the number 2 and the text '2' would
                // look the same as strings.
                EXPECT_EQ(a.type(), b.type());
                EXPECT_EQ(a.AsString(), b.AsString());
            }
        }
        EXPECT_TRUE(again.EOF());
        // Both stand at EOF after the loop, so they return to the first row before searching. ID 2
        // is at position 2 in the first query and at position 3 in the descending one.
        if (read.RecordCount() > 0) {
            ASSERT_TRUE(read.MoveFirst().ok());
            ASSERT_TRUE(again.MoveFirst().ok());
            ASSERT_TRUE(read.Find("ID = 2").ok());
            ASSERT_TRUE(again.Find("ID = 2").ok());
            EXPECT_EQ(again.AbsolutePosition(), read.AbsolutePosition());
        }
    }
    Recordset streamed, updatable;
    ASSERT_TRUE(streamed.Open("SELECT * FROM KDXTFolders", conn_).ok());
    EXPECT_FALSE(streamed.Rows());
    ASSERT_TRUE(
        updatable.Open("SELECT * FROM KDXTFolders", conn_, adOpenStatic, adLockOptimistic).ok());
    EXPECT_FALSE(updatable.Rows());
}

// Find looks for the first row from the current one that meets a single comparison. Dates stand
// between # signs, a quote inside a text is doubled, and both * and % are wildcards for LIKE.
TEST_F(AdoRecordset, FindEachCriterionForm) {
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTUsers ORDER BY LoginName", conn_, adOpenStatic).ok());
    // Rows in order: Admin, Anonymous, o'brien, zed.
    struct Case {
        const char* criterion;
        const char* found;  // LoginName of the first match from the first row, nullptr: EOF
    };
    const Case cases[] = {
        {"LoginName = 'anonymous'", "Anonymous"},
        {"LoginName = 'O''Brien'", "o'brien"},
        {"[LoginName] = 'zed'", "zed"},
        {"PreferedView = 2", "o'brien"},
        {"PreferedView >= 2", "Admin"},
        {"PreferedView < 2", "Anonymous"},
        {"PreferedView <> 4", "Anonymous"},
        {"PreferedView > 4", nullptr},
        {"Approved = False", "o'brien"},
        {"Approved = True", "Admin"},
        {"System <> True", "o'brien"},
        {"FirstName = Null", "Anonymous"},
        {"FirstName <> Null", "Admin"},
        {"EMail = null", "Anonymous"},
        {"DateCreated = #2025-03-01 12:00:00#", "o'brien"},
        {"DateCreated > #2025-12-31#", "zed"},
        {"DateCreated <= #2024-01-02 03:04:05#", "Admin"},
        {"LastName LIKE 'o''*'", "o'brien"},
        {"LastName LIKE '%as%'", "zed"},
        {"EMail LIKE '*@example.org'", "Admin"},
        {"Notes = 'guest'", "Anonymous"},
        {"LoginName = 'nobody'", nullptr},
        {"PreferedView < 9200000000000000000", "Admin"},  // near the end of the range
        {"PreferedView > -9.2e18", "Admin"},
    };
    for (const Case& c : cases) {
        // Find starts at the current row, and a search without a match ends at EOF, so each case
        // has to begin from the first row again.
        ASSERT_TRUE(rs.MoveFirst().ok());
        Status s = rs.Find(c.criterion);
        // Finding nothing is not a failure: the status is still ok and only EOF tells.
        ASSERT_TRUE(s.ok()) << c.criterion << ": " << s.ToString();
        if (c.found) {
            EXPECT_EQ(rs.Value("LoginName").AsString(), c.found) << c.criterion;
        } else {
            EXPECT_TRUE(rs.EOF()) << c.criterion;
        }
    }

    // Criteria that cannot be read.
    for (const char* bad : {"Nope = 1", "LoginName 'x'", "LoginName = 'open", "Approved > Null",
                            "LoginName LIKE 5", "PreferedView = abc", "= 1", "",
                            // numbers outside the 64-bit integer range
                            "PreferedView < 1e19", "PreferedView > -9223372036854775809",
                            "PreferedView = 9223372036854775808", "PreferedView < 1e400"}) {
        ASSERT_TRUE(rs.MoveFirst().ok());
        // A criterion that can't be read gives an error, unlike one that matches nothing. Null is
        // refused with >, and LIKE needs a quoted pattern. The integer limits are tested one step
        // outside: 9223372036854775808 is one above the largest 64-bit value, and
        // -9223372036854775809 one below the smallest.
        EXPECT_EQ(rs.Find(bad).number(), kErrArgument) << bad;
    }
}

TEST_F(AdoRecordset, FindSkipsAndSearchesBackward) {
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTFolders ORDER BY ID", conn_, adOpenStatic).ok());
    // Every approved folder, each search starting on the row after the last match.
    std::vector<int32_t> found;
    // With no skip the current row itself is tested, so folder 1 can be the first match.
    ASSERT_TRUE(rs.Find("Approved = 1").ok());
    while (!rs.EOF()) {
        found.push_back(rs.Value("ID").AsLong());
        // Skipping one row is what makes the loop end; without it Find would match the current row
        // again for ever. Folder 3 is not approved, so the matches are 1, 2 and 4.
        ASSERT_TRUE(rs.Find("Approved = 1", 1).ok());
    }
    EXPECT_EQ(found, (std::vector<int32_t>{1, 2, 4}));
    // Backward from the last row; not found leaves BOF.
    ASSERT_TRUE(rs.MoveLast().ok());
    // The search tests row 4 first, whose parent is -10, and then stops at row 3. The two searches
    // after it skip one row each and reach row 2 and then BOF, as the parent of row 1 is 0.
    ASSERT_TRUE(rs.Find("ParentID = 1", 0, false).ok());
    EXPECT_EQ(rs.Value("ID").AsLong(), 3);
    ASSERT_TRUE(rs.Find("ParentID = 1", 1, false).ok());
    EXPECT_EQ(rs.Value("ID").AsLong(), 2);
    ASSERT_TRUE(rs.Find("ParentID = 1", 1, false).ok());
    EXPECT_TRUE(rs.BOF());
    EXPECT_FALSE(rs.EOF());
}

TEST_F(AdoRecordset, UpdateWritesChangedColumnsByKey) {
    // As the connected user stamps a visit: a static recordset with an optimistic lock.
    Recordset rs;
    rs.SetCursorLocation(adUseClient);
    // The stored name is in lower case. The column is declared COLLATE NOCASE, so this spelling
    // still finds the row.
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTUsers WHERE LoginName='O''BRIEN'", conn_, adOpenStatic,
                        adLockOptimistic)
                    .ok());
    ASSERT_FALSE(rs.EOF());
    EXPECT_TRUE(rs.Fields("LoginName")->info().key);
    // The text is converted to the kind of the column when it is set, so the next line reads a
    // Date before anything is written.
    ASSERT_TRUE(rs.SetField("LastVisitAdmin", Variant("2027-02-03 04:05:06")).ok());
    EXPECT_EQ(rs.Value("LastVisitAdmin").type(), VarType::Date);
    ASSERT_TRUE(rs.SetField("Approved", Variant(true)).ok());
    ASSERT_TRUE(rs.SetField("FirstName", Variant("Patricia-Anne")).ok());     // cut to 10
    ASSERT_TRUE(rs.SetField("Notes", Variant(std::string(5000, 'n'))).ok());  // long: kept
    ASSERT_TRUE(rs.Update().ok());
    // The recordset shows the cut text as well, so it agrees with what the second connection
    // reads.
    EXPECT_EQ(rs.Value("FirstName").AsString(), "Patricia-A");

    const std::string row = "SELECT * FROM KDXTUsers WHERE LoginName='o''brien'";
    EXPECT_EQ(ReadBack(row, "LastVisitAdmin").ToDate(), (DateTime{2027, 2, 3, 4, 5, 6}));
    // LastVisit was not set and must stay NULL.
    EXPECT_TRUE(ReadBack(row, "LastVisit").IsNull());
    EXPECT_EQ(ReadBack(row, "Approved").AsLong(), 1);  // a flag is stored as 1
    EXPECT_EQ(ReadBack(row, "FirstName").AsString(), "Patricia-A");
    EXPECT_EQ(ReadBack(row, "Notes").AsString().size(), 5000u);
    // The date is stored in the text form the SQL of the library compares against.
    EXPECT_EQ(ReadBack("SELECT LastVisitAdmin || '' AS T FROM KDXTUsers WHERE "
                       "LoginName='o''brien'",
                       "T")
                  .AsString(),
              "2027-02-03 04:05:06");
    // Other rows are untouched.
    EXPECT_EQ(ReadBack("SELECT * FROM KDXTUsers WHERE LoginName='zed'", "FirstName").AsString(),
              "Zed");
}

TEST_F(AdoRecordset, CutsTextsToTheDefinedSizeByCharacters) {
    Recordset rs;
    ASSERT_TRUE(
        rs.Open("SELECT * FROM Kinds WHERE K=1", conn_, adOpenStatic, adLockOptimistic).ok());
    struct Case {
        const char* field;
        std::string value;
        std::string stored;
    };
    const Case cases[] = {
        {"T", "abcdefgh", "abcde"},
        {"T", "abcde", "abcde"},
        {"T", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},  // five characters, not five bytes
        {"N", "123456789", "1234567"},
        {"TT", "0123456789", "012345678"},
        {"M", std::string(300, 'm'), std::string(300, 'm')},
    };
    // The cases run in order on the same row. The second one sets T to 'abcde', which the first
    // has already stored, so an update that changes nothing must succeed too.
    for (const Case& c : cases) {
        ASSERT_TRUE(rs.SetField(c.field, Variant(c.value)).ok());
        ASSERT_TRUE(rs.Update().ok());
        EXPECT_EQ(ReadBack("SELECT * FROM Kinds WHERE K=1", c.field).AsString(), c.stored)
            << c.field;
    }
}

TEST_F(AdoRecordset, AddNewInsertsAndDeleteRemoves) {
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTUsers", conn_, adOpenStatic, adLockOptimistic).ok());
    // The new row becomes the current one at once and is filled by SetField, but it reaches the
    // table only with Update.
    ASSERT_TRUE(rs.AddNew().ok());
    EXPECT_FALSE(rs.EOF());
    ASSERT_TRUE(rs.SetField("LoginName", Variant("newbie")).ok());
    ASSERT_TRUE(rs.SetField("FirstName", Variant("Nina")).ok());
    ASSERT_TRUE(rs.SetField("DateCreated", Variant(DateTime{2027, 5, 6, 7, 8, 9})).ok());
    ASSERT_TRUE(rs.Update().ok());
    EXPECT_EQ(rs.RecordCount(), 5);
    EXPECT_EQ(rs.Value("LoginName").AsString(), "newbie");
    // Approved was never set here. The fallback of -1 would show up if the recordset had kept a
    // blank instead of reading the inserted row again.
    EXPECT_EQ(rs.Value("Approved").AsLong(-1), 0);  // the column default, read back
    Recordset::Bookmark added = rs.GetBookmark();

    const std::string row = "SELECT * FROM KDXTUsers WHERE LoginName='NEWBIE'";
    EXPECT_EQ(ReadBack(row, "FirstName").AsString(), "Nina");
    EXPECT_EQ(ReadBack(row, "DateCreated").ToDate(), (DateTime{2027, 5, 6, 7, 8, 9}));

    // A duplicate key is refused with the integrity number, and nothing else changes.
    ASSERT_TRUE(rs.AddNew().ok());
    // The key ignores case, so 'ADMIN' collides with the existing 'Admin'.
    ASSERT_TRUE(rs.SetField("LoginName", Variant("ADMIN")).ok());
    EXPECT_EQ(rs.Update().number(), kErrIntegrity);
    ASSERT_EQ(conn_.Errors().Count(), 1u);
    // Drops the refused row, which brings the count back to the five stored rows.
    ASSERT_TRUE(rs.CancelUpdate().ok());
    EXPECT_EQ(rs.RecordCount(), 5);

    // Delete the added row; bookmarks of other rows still hold.
    ASSERT_TRUE(rs.MoveFirst().ok());
    Recordset::Bookmark first = rs.GetBookmark();
    // The query has no ORDER BY, so the name of the first row is remembered rather than assumed.
    std::string firstName = rs.Value("LoginName").AsString();
    ASSERT_TRUE(rs.SetBookmark(added).ok());
    // Delete acts on the table at once, with no Update after it.
    ASSERT_TRUE(rs.Delete().ok());
    EXPECT_EQ(rs.RecordCount(), 4);
    // Empty, not Null: the query finds no row any more.
    EXPECT_TRUE(ReadBack(row, "LoginName").IsEmpty());
    // The bookmark of a deleted row is refused and does not slide on to a neighbour.
    EXPECT_FALSE(rs.SetBookmark(added).ok());
    ASSERT_TRUE(rs.SetBookmark(first).ok());
    EXPECT_EQ(rs.Value("LoginName").AsString(), firstName);
}

TEST_F(AdoRecordset, RowChangedUnderneathIsReported) {
    Recordset rs;
    ASSERT_TRUE(
        rs.Open("SELECT * FROM KDXTFolders WHERE ID=2", conn_, adOpenStatic, adLockOptimistic)
            .ok());
    // The static recordset keeps its copy of the row, so SetField below still succeeds. Only
    // Update, which looks for the row in the table, finds out that it has gone.
    ASSERT_TRUE(conn_.Execute("DELETE FROM KDXTFolders WHERE ID=2").ok());
    ASSERT_TRUE(rs.SetField("Title", Variant("Gone")).ok());
    EXPECT_EQ(rs.Update().number(), kErrRowNotFound);
}

TEST_F(AdoRecordset, UpdatesThroughAViewKeyedByEveryValue) {
    Recordset rs;
    // The view has no primary key, so a row is found again by its values. The INSTEAD OF trigger
    // in the schema passes the write on to KDXTFolders, which is why the results are read from
    // that table.
    ASSERT_TRUE(rs.Open("Select * from KDXQFolders", conn_, adOpenStatic, adLockOptimistic).ok());
    // Every row whose System flag is set takes the new header, as a template import does.
    ASSERT_TRUE(rs.MoveFirst().ok());
    ASSERT_TRUE(rs.Find("System = 1").ok());
    int updated = 0;
    while (!rs.EOF()) {
        ASSERT_TRUE(rs.SetField("Header", Variant("imported")).ok());
        ASSERT_TRUE(rs.Update().ok());
        ++updated;
        ASSERT_TRUE(rs.MoveNext().ok());
        // MoveNext has already left the updated row, so Find needs no skip. At the end there is no
        // row to search from, and the guard leaves the loop to stop.
        if (!rs.EOF()) {
            ASSERT_TRUE(rs.Find("System = 1").ok());
        }
    }
    // Folders 1 and 4 have the System flag; folder 2 does not and keeps its old header.
    EXPECT_EQ(updated, 2);
    EXPECT_EQ(ReadBack("SELECT Header FROM KDXTFolders WHERE ID=1", "Header").AsString(),
              "imported");
    EXPECT_EQ(ReadBack("SELECT Header FROM KDXTFolders WHERE ID=4", "Header").AsString(),
              "imported");
    EXPECT_EQ(ReadBack("SELECT Header FROM KDXTFolders WHERE ID=2", "Header").AsString(), "h2");
}

TEST_F(AdoRecordset, OnlyOneTableQueriesWithALockAreUpdatable) {
    struct Case {
        const char* sql;
        LockType lock;
        bool updatable;
    };
    // Letter case, a choice of columns and ORDER BY don't matter. A subquery in WHERE still leaves
    // one table to write to, while a join, a comma list or a subquery in FROM does not.
    const Case cases[] = {
        {"SELECT * FROM KDXTFolders WHERE ID=1", adLockOptimistic, true},
        {"select Title, ID from kdxtfolders where ID=1 order by ID", adLockPessimistic, true},
        {"SELECT * FROM KDXTFolders WHERE ID=1", adLockReadOnly, false},
        {"SELECT * FROM KDXTFolders f JOIN KDXTFolders g ON g.ID=f.ID WHERE f.ID=1",
         adLockOptimistic, false},
        {"SELECT * FROM KDXTFolders, KDXTUsers WHERE ID=1", adLockOptimistic, false},
        {"SELECT * FROM KDXTFolders WHERE ID IN (SELECT ID FROM KDXTFolders) AND ID=1",
         adLockOptimistic, true},
        {"SELECT * FROM (SELECT * FROM KDXTFolders) WHERE ID=1", adLockOptimistic, false},
    };
    for (const Case& c : cases) {
        Recordset rs;
        ASSERT_TRUE(rs.Open(c.sql, conn_, adOpenStatic, c.lock).ok()) << c.sql;
        ASSERT_FALSE(rs.EOF()) << c.sql;
        // The first SetField already shows whether the recordset can be written. Update is never
        // called, so row 1 stays the same for every case.
        Status s = rs.SetField("Title", Variant("Renamed"));
        if (c.updatable) {
            EXPECT_TRUE(s.ok()) << c.sql << ": " << s.ToString();
            EXPECT_TRUE(rs.CancelUpdate().ok());
        } else {
            EXPECT_EQ(s.number(), kErrNotUpdatable) << c.sql;
        }
    }
    // An expression column is not written, and a value the column cannot take is refused.
    Recordset rs;
    ASSERT_TRUE(rs.Open("SELECT ID, Title, ID*2 AS Twice FROM KDXTFolders WHERE ID=1", conn_,
                        adOpenStatic, adLockOptimistic)
                    .ok());
    // Three refusals with three numbers: a column that belongs to no table, a name that isn't in
    // the result, and a text that can't become an integer.
    EXPECT_EQ(rs.SetField("Twice", Variant(int32_t(3))).number(), kErrNotUpdatable);
    EXPECT_EQ(rs.SetField("Nope", Variant(int32_t(3))).number(), kErrItemNotFound);
    EXPECT_EQ(rs.SetField("ID", Variant("not a number")).number(), kErrMultipleStep);
}

TEST_F(AdoRecordset, AccessDateAndBooleanLiteralsRun) {
    Recordset rs;
    // SQLite has no #...# dates, so the literal must be rewritten before the query runs. Folders 1
    // and 2 are approved and dated before 15 February; folder 3 fails both conditions and folder 4
    // is from April.
    ASSERT_TRUE(rs.Open("SELECT ID FROM KDXTFolders WHERE DateCreated < #2024-02-15 00:00:00# "
                        "AND Approved = True ORDER BY ID",
                        conn_, adOpenStatic)
                    .ok());
    ASSERT_EQ(rs.RecordCount(), 2);
    EXPECT_EQ(rs.Value("ID").AsLong(), 1);
    // Inside quotes nothing changes.
    ASSERT_TRUE(conn_.Execute("UPDATE KDXTFolders SET Title='#2024-01-01# True' WHERE ID=3").ok());
    EXPECT_EQ(ReadBack("SELECT Title FROM KDXTFolders WHERE ID=3", "Title").AsString(),
              "#2024-01-01# True");
}

// The installation's own database, once the build has made it.
TEST(AdoDemoDatabase, OpensAndReadsTheForumSchema) {
    auto demo = test::ShareDir() / "masterdir" / "databases" / "demo.mdb";
    // Without the built database the test is reported as skipped, not failed.
    if (!std::filesystem::exists(demo)) GTEST_SKIP() << "no " << demo;
    test::TempDir dir;
    auto copy = dir.path() / "demo.mdb";
    // The test writes, so it works on a copy and leaves the installed database as it was.
    std::filesystem::copy_file(demo, copy);
    Connection conn;
    ASSERT_TRUE(conn.Open("Provider=SQLite;Data Source=" + copy.string()).ok());
    Recordset rs;
    rs.SetCursorLocation(adUseClient);
    ASSERT_TRUE(rs.Open("SELECT * FROM KDXTUsers WHERE LoginName='Anonymous'", conn, adOpenStatic,
                        adLockOptimistic)
                    .ok());
    ASSERT_EQ(rs.RecordCount(), 1);
    EXPECT_EQ(rs.Fields("LastVisit")->Type(), adDBTimeStamp);
    ASSERT_TRUE(rs.SetField("LastVisit", Variant(DateTime{2027, 1, 1, 8, 0, 0})).ok());
    ASSERT_TRUE(rs.Update().ok());
    Recordset folders;
    ASSERT_TRUE(
        folders.Open("Select * from KDXQFolders", conn, adOpenStatic, adLockOptimistic).ok());
    ASSERT_GT(folders.RecordCount(), 0);
    // Remembers which row was current, so the second connection can look up the same one whatever
    // order the view gives.
    int32_t id = folders.Value("ID").AsLong();
    ASSERT_TRUE(folders.SetField("Header", Variant("imported header")).ok());
    ASSERT_TRUE(folders.Update().ok());
    Connection other;
    ASSERT_TRUE(other.Open("Provider=SQLite;Data Source=" + copy.string()).ok());
    Recordset back;
    // The value in the list is bound to the ? of the query instead of being written into the SQL
    // text.
    ASSERT_TRUE(back.Open("SELECT Header FROM KDXTFolders WHERE ID=?", {Variant(id)}, other).ok());
    EXPECT_EQ(back.Value("Header").AsString(), "imported header");
    EXPECT_EQ(conn.Execute("SELECT * FROM KDXTNothing").number(), kErrObjectNotFound);
}

}  // namespace
}  // namespace kdx::ado
