// The SQLite provider's own rules: the translation of Access SQL and the column kinds.
#include <gtest/gtest.h>

#include "platform/ado/sqlite/sqlite.h"

namespace kdx::ado::sqlite {
namespace {

// Each row pairs a statement with the exact text TranslateSql must return. Dates between # signs
// and the bare words True and False in any case are rewritten; quoted text, bracketed and
// backquoted names, comments, a word after a dot and longer words such as TrueName come back
// unchanged. A date without a time gains midnight, so #2027-01-02# becomes '2027-01-02 00:00:00',
// while #12# and a lone # stay as they are.
TEST(AdoSqliteTranslate, DateAndBooleanLiteralsOutsideQuotes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"SELECT * FROM KDXTUsers", "SELECT * FROM KDXTUsers"},
        {"WHERE DateCreated < #2027-01-02 03:04:05#", "WHERE DateCreated < '2027-01-02 03:04:05'"},
        {"WHERE D = #2027-01-02#", "WHERE D = '2027-01-02 00:00:00'"},
        {"WHERE Approved=True AND System = false", "WHERE Approved=1 AND System = 0"},
        {"WHERE Title = 'True #2027-01-02#'", "WHERE Title = 'True #2027-01-02#'"},
        {"WHERE Title = 'it''s True' OR x=TRUE", "WHERE Title = 'it''s True' OR x=1"},
        {"SELECT \"True\", [False], `true` FROM t", "SELECT \"True\", [False], `true` FROM t"},
        {"SELECT t.True, TrueName, IsTrue FROM t", "SELECT t.True, TrueName, IsTrue FROM t"},
        {"SELECT 1 -- True\n, 2 /* False */", "SELECT 1 -- True\n, 2 /* False */"},
        {"WHERE n = #12# OR m = #", "WHERE n = #12# OR m = #"},
        {"WHERE Name='[page_login]' AND Body=?", "WHERE Name='[page_login]' AND Body=?"},
    };
    for (const Case& c : cases) EXPECT_EQ(TranslateSql(c.in), c.out) << c.in;
}

// A length decides the kind of TEXT: TEXT(64) is adVarWChar with size 64, bare TEXT is
// adLongVarWChar with size 0. A space before the bracket is accepted, and an empty declaration
// counts as adVarWChar.
TEST(AdoSqliteKinds, DeclaredTypes) {
    struct Case {
        const char* declared;
        DataType type;
        int32_t size;
    };
    const Case cases[] = {
        {"INTEGER", adInteger, 0},       {"int", adInteger, 0},
        {"SMALLINT", adSmallInt, 0},     {"BIGINT", adBigInt, 0},
        {"VARCHAR(50)", adVarWChar, 50}, {"nvarchar (255)", adVarWChar, 255},
        {"TEXT(64)", adVarWChar, 64},    {"TEXT", adLongVarWChar, 0},
        {"LONGTEXT", adLongVarWChar, 0}, {"MEMO", adLongVarWChar, 0},
        {"DATETIME", adDBTimeStamp, 0},  {"TIMESTAMP", adDBTimeStamp, 0},
        {"BIT", adBoolean, 0},           {"BOOLEAN", adBoolean, 0},
        {"REAL", adDouble, 0},           {"DOUBLE PRECISION", adDouble, 0},
        {"FLOAT", adDouble, 0},          {"BLOB", adLongVarBinary, 0},
        {"CHAR(3)", adVarWChar, 3},      {"", adVarWChar, 0},
    };
    for (const Case& c : cases) {
        // No row expects these starting values, so an output the call left unset would fail the
        // check.
        DataType type = adEmpty;
        int32_t size = -1;
        KindOfDeclaredType(c.declared, type, size);
        EXPECT_EQ(type, c.type) << c.declared;
        EXPECT_EQ(size, c.size) << c.declared;
    }
}

}  // namespace
}  // namespace kdx::ado::sqlite
