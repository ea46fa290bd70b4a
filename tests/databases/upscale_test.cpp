// The upscale without a database server: the script reader, the Null defaults, the copy into a
// database file that already holds the tables (type 1), its registration and entry pages, and
// the refusals. The server runs are in upscale_pg_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/cDatabasesBL.h"
#include "databases_fixture.h"
#include "platform/ado/ado.h"

namespace kdx::test {
namespace {

using keldrix::cDatabasesBL;

class Upscale : public DatabasesForum {
  protected:
    // A database file holding the forum's tables and no rows.
    std::string MakeEmptyForumFile(const std::string& name) const {
        std::string path = dir_ + "/databases/" + name;
        MakeDatabase(path, Read((SourceDir() / "install/sql/sqlite/schema.sql").string()));
        return path;
    }
    static int64_t Count(const std::string& cs, const std::string& table) {
        return QueryValue(cs, "SELECT COUNT(*) FROM " + table).AsLong();
    }
    std::string Page(const char* name) const { return Read(dir_ + "/webdir/" + name); }
};

TEST(ReadScriptFile, SplitsStatementsAtSeparatorLines) {
    TempDir dir;
    struct Case {
        std::string text;
        std::vector<std::string> statements;
    } cases[] = {
        // Comment, a statement, "GO", two lines joined as they are, "go", a last line dropped.
        {"/* comment\r\nCREATE TABLE a (x int)\r\nGO\r\nCREATE TABLE b\r\n (y "
         "int)\r\ngo\r\nlast\r\n",
         {"CREATE TABLE a (x int)", "CREATE TABLE b (y int)"}},
        // Only "/*" lines are comments; the rest of a separator line is ignored; a separator
        // with leading blanks is an ordinary line; blank lines are appended (as nothing).
        {"/* one\nstill comment */\nGo on\n\n  go\nx\ngO\n", {"still comment */", "  gox"}},
        // Lines may end with a carriage return alone; an empty statement counts.
        {"a\rgo\rgo\r", {"a", ""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.str() + "/script.sql";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        std::vector<std::string> statements{"old"};
        int32_t count = -1;
        cDatabasesBL::ReadScriptFile(path, statements, "/*", "go", count);
        EXPECT_EQ(statements, c.statements) << c.text;
        EXPECT_EQ(count, static_cast<int32_t>(c.statements.size())) << c.text;
    }
    std::vector<std::string> statements;
    int32_t count = -1;
    try {
        cDatabasesBL::ReadScriptFile(dir.str() + "/missing.sql", statements, "/*", "go", count);
        ADD_FAILURE() << "a missing script is a failure";
    } catch (const keldrix::AppError& e) {
        EXPECT_NE(e.Description().find("missing.sql"), std::string::npos) << e.Text();
    }
    EXPECT_EQ(count, 0);
}

TEST(DefaultForNull, ReplacesEmptyAndNullByTheDefaultOfTheType) {
    vb::SetNowOverride(*DateTime::Parse("2024-05-06 07:08:09"));
    struct Case {
        Variant value;
        int32_t type;
        std::string expected;  // type name and text of the result
    } cases[] = {
        {Variant::Null(), 3, "Integer:0"},
        {Variant(), 131, "Integer:0"},
        {Variant::Null(), 2, "Integer:0"},
        {Variant::Null(), 135, "Date:2024-05-06 07:08:09"},
        {Variant::Null(), 7, "Date:2024-05-06 07:08:09"},
        {Variant::Null(), 203, "String:"},
        {Variant::Null(), 202, "String:"},
        {Variant::Null(), 129, "String:"},
        {Variant::Null(), 11, "Boolean:False"},
        {Variant::Null(), 205, "Null:"},
        {Variant(), 204, "Empty:"},
        {Variant(int32_t{7}), 3, "Long:7"},
        {Variant("x"), 203, "String:x"},
        {Variant(""), 3, "String:"},
    };
    for (const auto& c : cases) {
        Variant v = cDatabasesBL::DefaultForNull(c.value, c.type);
        std::string kind = v.IsNull()                     ? "Null"
                           : v.IsEmpty()                  ? "Empty"
                           : v.type() == VarType::Integer ? "Integer"
                           : v.type() == VarType::Long    ? "Long"
                           : v.type() == VarType::Date    ? "Date"
                           : v.type() == VarType::Boolean ? "Boolean"
                           : v.type() == VarType::String  ? "String"
                                                          : "Other";
        std::string text = v.IsNull() || v.IsEmpty() ? "" : v.AsString();
        if (v.type() == VarType::Boolean) text = v.AsBool() ? "True" : "False";
        EXPECT_EQ(kind + ":" + text, c.expected) << c.type;
    }
    vb::SetNowOverride(std::nullopt);
}

TEST_F(Upscale, CopiesEveryTableButTheArchiveAndMovesTheForumOnto) {
    vb::SetNowOverride(*DateTime::Parse("2024-05-06 07:08:09"));
    ExecSql(cs_,
            "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, "
            "UserID, UserName, Approved, System, Reserved) VALUES (900, 1, 0, 'Null parts', NULL, "
            "NULL, 'Admin', NULL, 1, 0, 0);"
            "INSERT INTO KDXTArchiveMessages (ID, FolderID, ReplyToID, Subject, Approved, System, "
            "Reserved) VALUES (901, 1, 0, 'Archived', 1, 0, 0);");
    const std::string target = MakeEmptyForumFile("target.mdb");
    const std::string targetCs = "Provider=SQLite;Data Source=" + target;

    cDatabasesBL::UpscaleDatabase(admin_, conn_, "f1", "target.mdb", 1, dir_ + "/databases", "",
                                  "");

    for (const std::string& table : cDatabasesBL::UpscaleTableOrder()) {
        EXPECT_GT(
            Count(cs_, table) + (table == "KDXTEmailNotifications" ||
                                         table == "KDXTFilesAttachment" || table == "KDXTFilters"
                                     ? 1
                                     : 0),
            0)
            << table;
        EXPECT_EQ(Count(targetCs, table), Count(cs_, table)) << table;
    }
    EXPECT_EQ(Count(targetCs, "KDXTArchiveMessages"), 0);
    {
        const auto [kept, counted] = FolderCountsKeptAndCounted(targetCs);
        EXPECT_NE(counted, "");
        EXPECT_EQ(kept, counted);
    }
    // Rows keep their ids and values; Null texts and dates take their defaults.
    auto row = QueryRows(targetCs,
                         "SELECT Subject, Message, DateCreated, UserName FROM KDXTMessages WHERE "
                         "ID=900");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0].AsString(), "Null parts");
    EXPECT_EQ(row[0][1].AsString(), "");
    EXPECT_FALSE(row[0][1].IsNull());
    EXPECT_EQ(row[0][2].AsString(), "2024-05-06 07:08:09");
    EXPECT_EQ(row[0][3].AsString(), "");
    EXPECT_EQ(
        QueryValue(targetCs, "SELECT Password FROM KDXTUsers WHERE LoginName='Admin'").AsString(),
        Value("SELECT Password FROM KDXTUsers WHERE LoginName='Admin'").AsString());

    // The target is the forum's one registered database, and the pages point to it.
    auto list = cDatabasesBL::GetDatabaseList("f1");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(keldrix::mglobal::GetPairValue((*list)[0], "name"), "target.mdb");
    EXPECT_EQ(RegValue(DbKey("f1", "target.mdb"), "TypeID"), "1");
    EXPECT_EQ(RegValue(DbKey("f1", "target.mdb"), "ServerName"), dir_ + "/databases");
    for (const char* page : {"keldrix.asp", "kdxadmin.asp"})
        EXPECT_NE(Page(page).find("\"" + targetCs + "\""), std::string::npos) << Page(page);
    // The old database is left as it was.
    EXPECT_EQ(Count(cs_, "KDXTArchiveMessages"), 1);
    vb::SetNowOverride(std::nullopt);
}

TEST_F(Upscale, AFailedTableLeavesTheRegistrationAndPagesButCopiesTheOthers) {
    const std::string target = MakeEmptyForumFile("target.mdb");
    const std::string targetCs = "Provider=SQLite;Data Source=" + target;
    // A column the target lacks: the copy of KDXTConfigs fails at its first row.
    ExecSql(targetCs, "ALTER TABLE KDXTConfigs DROP COLUMN Description");
    const std::string keldrix = Page("keldrix.asp");

    std::string error = Raised([&] {
        cDatabasesBL::UpscaleDatabase(admin_, conn_, "f1", "target.mdb", 1, dir_ + "/databases", "",
                                      "");
    });
    EXPECT_EQ(error.rfind("-2147216504 - -2147216504 - ", 0), 0u) << error;
    EXPECT_EQ(Page("keldrix.asp"), keldrix);
    EXPECT_EQ(RegValue(DbKey("f1", "demo.mdb"), "TypeID"), "1");
    EXPECT_FALSE(registry::Machine()->KeyExists(DbKey("f1", "target.mdb")));
    // The tables after the failed one were still copied.
    EXPECT_EQ(Count(targetCs, "KDXTUsers"), Count(cs_, "KDXTUsers"));
    EXPECT_EQ(Count(targetCs, "KDXTFolders"), Count(cs_, "KDXTFolders"));
}

TEST_F(Upscale, RefusalsChangeNothingAndShowNoPassword) {
    const std::string keldrix = Page("keldrix.asp");
    const std::string cant =
        "-2147216504 - Can't upscale the database because can't create the "
        "target database";
    const std::string plain = cant +
                              " - The database name must be a plain name: letters, digits and "
                              "underscores, beginning with a letter";
    struct Case {
        keldrix::cUser* user;
        int32_t type;
        std::string server, name, password, expected;
        bool withReason = false;  // the provider's reason follows the expected text
    } cases[] = {
        {&anonymous_, 2, "127.0.0.1:1", "forum2", "",
         "-2147216504 - You can't perform this task because you don't have sufficient rights"},
        // Names that would change what the script's statements do.
        {&admin_, 2, "127.0.0.1:1", "forum2\"; DROP DATABASE x; --", "", plain},
        {&admin_, 3, "127.0.0.1:1", "1forum", "", plain},
        {&admin_, 2, "127.0.0.1:1", "", "", plain},
        {&admin_, 1, dir_ + "/databases", "../../x.mdb", "",
         cant + " - The database name must be a file name without a directory"},
        // Nothing listens there: the connection does not open. The password is in no text.
        {&admin_, 2, "127.0.0.1:1", "forum2", "S3cret;pw",
         cant + " - nothing listens at 127.0.0.1:1 (", true},
        {&admin_, 3, "127.0.0.1:1", "forum2", "S3cret;pw",
         cant + " - nothing listens at 127.0.0.1:1 (", true},
        // A type without a connection-string template.
        {&admin_, 0, "x", "forum2", "S3cret;pw", cant},
        {&admin_, 1, dir_ + "/databases", "missing.mdb", "", cant + " - Could not find file", true},
        // The forum's own database: the copy would meet its own rows.
        {&admin_, 1, dir_ + "/databases", "demo.mdb", "",
         cant + " - The target database already holds rows of a forum in KDXTConfigs; nothing "
                "was changed"},
    };
    const int64_t configs = Count(cs_, "KDXTConfigs"), users = Count(cs_, "KDXTUsers");
    for (const auto& c : cases) {
        std::string error = Raised([&] {
            cDatabasesBL::UpscaleDatabase(*c.user, conn_, "f1", c.name, c.type, c.server, "kdx",
                                          c.password);
        });
        EXPECT_EQ(c.withReason ? error.substr(0, c.expected.size()) : error, c.expected) << c.name;
        EXPECT_EQ(error.find("S3cret"), std::string::npos) << c.name;
        EXPECT_EQ(Page("keldrix.asp"), keldrix);
        EXPECT_EQ(RegValue(DbKey("f1", "demo.mdb"), "TypeID"), "1");
        EXPECT_EQ(Count(cs_, "KDXTConfigs"), configs);
        EXPECT_EQ(Count(cs_, "KDXTUsers"), users);
    }
    // The creation's own failure names the provider's reason, without the password.
    std::string inner = Raised([&] {
        cDatabasesBL::CreateDatabaseObjects(2, "127.0.0.1:1", "forum2", "kdx", "S3cret;pw");
    });
    EXPECT_NE(inner.find("Cannot connect"), std::string::npos) << inner;
    EXPECT_EQ(inner.find("S3cret"), std::string::npos) << inner;
}

}  // namespace
}  // namespace kdx::test
