/*
 * Checks how filtered words are replaced in a text and how the rows behind them are stored,
 * changed and listed. The first two tests call functions that need no database. The fixture tests
 * each start from a fresh forum, arrange rows with plain SQL and then call the operations with the
 * user and connection of a RequestFor. Changes are read back from the table itself, so a test
 * judges what was stored and not only whether a call threw.
 */
#include "content/cFiltersBL.h"

#include <gtest/gtest.h>

#include "content/ContentForum.h"

namespace kdx::test {
namespace {

using keldrix::cFiltersBL;

// The rows run in list order, and each one scans the text once from left to right. With "a" to
// "aaa", "banana" becomes b-aaa-n-aaa-n-aaa and the scan ends, because it goes on after the
// inserted text. With "aa" to "b", "aaaaa" yields two matches and leaves the fifth letter: "bba".
TEST(ApplyFilterList, ReplacesAsTheRowsSay) {
    struct Case {
        const char* name;
        cFiltersBL::FilterList rows;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"each row works on the result of the earlier ones",
         {{"apple", "pear"}, {"pear", "plum"}},
         "Apple pie",
         "plum pie"},
        {"an earlier row never sees what later rows insert",
         {{"pear", "plum"}, {"apple", "pear"}},
         "Apple pie",
         "pear pie"},
        {"case is ignored and words match inside words",
         {{"apple", "pear"}},
         "PINEAPPLES",
         "PINEpearS"},
        {"a phrase matches with exactly its blanks",
         {{"bad word", "***"}},
         "bad word, bad  word, BAD WORD",
         "***, bad  word, ***"},
        {"an empty replacement removes the word", {{"darn", ""}}, "darn it, darn", " it, "},
        {"inserted text is not scanned again",
         {{"cat", "cats"}},
         "cat concatenate",
         "cats concatsenate"},
        {"a replacement holding the word ends", {{"a", "aaa"}}, "banana", "baaanaaanaaa"},
        {"an empty word changes nothing and ends", {{"", "x"}, {"b", "B"}}, "abc", "aBc"},
        {"occurrences do not overlap", {{"aa", "b"}}, "aaaaa", "bba"},
        {"no row, no change", {}, "anything", "anything"},
    };
    for (const Case& c : cases) {
        // The text is changed in place, so each case works on a copy of its own.
        std::string text = c.text;
        cFiltersBL::ApplyFilterList(c.rows, text);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// The size counts characters, not bytes. The fifth text is five bytes long but three characters,
// so a cut to 2 keeps three bytes. Cutting the last text after one byte would leave a broken UTF-8
// sequence.
TEST(CutToColumn, KeepsWholeCharacters) {
    struct Case {
        const char* text;
        int32_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 3, "abc"},
        {"ab", 5, "ab"},
        {"abc", 0, "abc"},                      // no defined size: no cut
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},  // é counts as one character
        {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) EXPECT_EQ(cFiltersBL::CutToColumn(c.text, c.size), c.expected);
}

class FiltersTest : public ContentTest {};

// A NULL replacement is not an empty one: an empty one removes the word, while NULL leaves "gosh"
// in the text. The stored "heck" also has to match "Heck".
TEST_F(FiltersTest, ApplyFiltersUsesTheStoredRowsAndSkipsNullReplacements) {
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('heck', 'h**k')");
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('gosh', NULL)");
    RequestFor admin(db, "Admin");
    std::string text = "Heck, gosh!";
    cFiltersBL::ApplyFilters(admin.conn(), text);
    EXPECT_EQ(text, "h**k, gosh!");
}

TEST_F(FiltersTest, ChangesAreForAdministratorsOnly) {
    AddMember("carol", {"KELDRIX Users"});
    RequestFor carol(db, "carol");
    EXPECT_EQ(FailureOf([&] { cFiltersBL::AddFilter(carol.user(), carol.conn(), "x", "y"); }),
              kRefused);
    // The row is stored directly so that the update and the deletion have a real target. Their
    // refusal then comes from the missing right and not from a missing word.
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('w', 'r')");
    EXPECT_EQ(FailureOf([&] { cFiltersBL::UpdateFilter(carol.user(), carol.conn(), "w", "z"); }),
              kRefused);
    EXPECT_EQ(FailureOf([&] { cFiltersBL::DeleteFilter(carol.user(), carol.conn(), "w"); }),
              kRefused);
    EXPECT_EQ(Text("SELECT ReplaceWith FROM KDXTFilters WHERE Word='w'"), "r");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFilters"), 1);
}

// The two apostrophes would end an SQL literal early if the word were not quoted on its way into
// the statements. Add, update and delete must all find the same word.
TEST_F(FiltersTest, AddUpdateDeleteKeepTheWordAsTyped) {
    RequestFor admin(db, "Admin");
    const cFiltersBL::FilterList none;
    cFiltersBL::AddFilter(admin.user(), admin.conn(), "O'Brien's", "him");
    cFiltersBL::UpdateFilter(admin.user(), admin.conn(), "O'Brien's", "that man");
    EXPECT_EQ(Text("SELECT Word FROM KDXTFilters"), "O'Brien's");
    EXPECT_EQ(Text("SELECT ReplaceWith FROM KDXTFilters"), "that man");

    // A second row for the word, an update of a missing word and an empty word fail; a
    // delete of a missing word does not.
    EXPECT_NE(
        FailureOf([&] { cFiltersBL::AddFilter(admin.user(), admin.conn(), "o'brien's", "x"); }),
        "");
    EXPECT_NE(FailureOf([&] { cFiltersBL::UpdateFilter(admin.user(), admin.conn(), "nope", "x"); }),
              "");
    EXPECT_NE(FailureOf([&] { cFiltersBL::AddFilter(admin.user(), admin.conn(), "", "x"); }), "");
    EXPECT_EQ(FailureOf([&] { cFiltersBL::DeleteFilter(admin.user(), admin.conn(), "nope"); }), "");

    cFiltersBL::DeleteFilter(admin.user(), admin.conn(), "O'Brien's");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFilters"), 0);
}

// Both texts are 300 characters long and are shortened to 255; the addition does not fail because
// of their length.
TEST_F(FiltersTest, LongTextsAreCutToTheirColumns) {
    RequestFor admin(db, "Admin");
    cFiltersBL::AddFilter(admin.user(), admin.conn(), std::string(300, 'w'), std::string(300, 'r'));
    EXPECT_EQ(Count("SELECT LENGTH(Word) FROM KDXTFilters"), 255);
    EXPECT_EQ(Count("SELECT LENGTH(ReplaceWith) FROM KDXTFilters"), 255);
}

// The sort name is matched without regard to case. By replacement the order is c (0), b (1), a
// (2), hence "cba". A name that is no column must not reach the statement; the rows then come in
// the order they were inserted, "bca".
TEST_F(FiltersTest, ListSortsOnlyByItsOwnColumns) {
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('b', '1')");
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('c', '0')");
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('a', '2')");
    RequestFor admin(db, "Admin");
    struct Case {
        const char* sortBy;
        bool descending;
        const char* expected;
    };
    const Case cases[] = {
        {"word", false, "abc"},
        {"Word", true, "cba"},
        {"REPLACEWITH", false, "cba"},
        {"Word; DROP TABLE KDXTFilters", false, "bca"},  // no column: the database's order
    };
    for (const Case& c : cases) {
        auto rs = cFiltersBL::GetFilterList(admin.user(), admin.conn(), c.sortBy, c.descending);
        ASSERT_TRUE(rs) << c.sortBy;
        std::string words;
        // Each word is a single letter, so the joined string shows the order of the rows.
        for (; !rs->EOF(); rs->MoveNext()) words += rs->Value("Word").AsString();
        EXPECT_EQ(words, c.expected) << c.sortBy;
    }
    // All three rows are still there, so the text after the semicolon was not run.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFilters"), 3);
}

}  // namespace
}  // namespace kdx::test
