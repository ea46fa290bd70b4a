/*
 * Pins down the helpers in mglobal and the error types by comparing exact results: list and text
 * functions, token lowering, error texts, recordset and template access, and the debug log. The
 * pure functions run from tables of cases, while the database tests go through a fixture whose
 * connection is opened before each test body. Two pieces of state outlive a call: the debug flag,
 * which the log test has to switch off again, and the log file, which it removes before and after.
 */
#include "frame/mglobal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "frame/AppError.h"
#include "frame/cConfig.h"
#include "frame_fixture.h"
#include "platform/paths.h"

namespace keldrix {
namespace {

using kdx::test::FrameDb;
// A std::string rather than the constant itself, so that the tables can join it to literals with
// +.
const std::string M(mglobal::kListMarker);

// Items count from 1 and end at their marker, so a text without a marker holds no item: "12" gives
// "" for item 1. Two markers in a row enclose an empty item that still counts, which makes "40"
// item 3 in the seventh case. Zero, negative and too large numbers give "" as well.
TEST(ItemList, GetListItemCountsMarkers) {
    struct Case {
        std::string list;
        int32_t n;
        std::string expected;
    } cases[] = {
        {"12" + M + "40" + M, 1, "12"},
        {"12" + M + "40" + M, 2, "40"},
        {"12" + M + "40" + M, 3, ""},
        {"12" + M + "40" + M, 0, ""},
        {"12" + M + "40" + M, -1, ""},
        {"12" + M + M + "40" + M, 2, ""},
        {"12" + M + M + "40" + M, 3, "40"},
        {"12", 1, ""},
        {"12@kdxis@40@KDXIS@", 2, "40"},  // markers are found ignoring case
        {"", 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mglobal::GetListItem(c.list, c.n), c.expected) << c.list << " #" << c.n;
}

// The marker follows the last item too, which GetListItem needs to find that item.
TEST(ItemList, AddListItemAppendsMarker) {
    EXPECT_EQ(mglobal::AddListItem("", "7"), "7" + M);
    EXPECT_EQ(mglobal::AddListItem("7" + M, "8"), "7" + M + "8" + M);
}

TEST(TextHelpers, QuotingPairsAndPositions) {
    EXPECT_EQ(mglobal::SqlQuote("it's o'k"), "it''s o''k");
    EXPECT_EQ(mglobal::EscapeQuotes("'"), "''");
    EXPECT_EQ(mglobal::HtmlEncode("<a href=\"x\">&</a>'"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;'");
    // Two keys differ just in case: the lookup ignores case and the first pair wins.
    mglobal::PairList pairs = {
        {"Name", "f1"}, {"InstallDirectory", "/srv/f1"}, {"installdirectory", "no"}};
    EXPECT_EQ(mglobal::GetPairValue(pairs, "installdirectory"), "/srv/f1");
    EXPECT_EQ(mglobal::GetPairValue(pairs, "missing"), "");
    // Positions count from 1, with 0 for not found. The backslashes in a\b\c\d stand at 2, 4 and
    // 6, so the last is 6.
    EXPECT_EQ(mglobal::InStrLast("a\\b\\c\\d", "\\"), 6);
    EXPECT_EQ(mglobal::InStrLast("/srv/WebDir/x", "webdir"), 6);
    EXPECT_EQ(mglobal::InStrLast("abc", "z"), 0);
}

// Both page encodings, on texts with nothing to replace, with runs between entities, and with
// a special character first and last.
TEST(TextHelpers, PageEncodings) {
    // The member encoding also replaces the apostrophe and both square brackets, so encoded text
    // has no bracketed run left that LowerCaseTokens could take for a token. Bytes of a UTF-8
    // character pass through both unchanged.
    struct Case {
        const char* text;
        const char* html;
        const char* member;
    } cases[] = {
        {"", "", ""},
        {"plain text \xc3\xa9", "plain text \xc3\xa9", "plain text \xc3\xa9"},
        {"&x&", "&amp;x&amp;", "&amp;x&amp;"},
        {"<b>\"q\"</b>", "&lt;b&gt;&quot;q&quot;&lt;/b&gt;", "&lt;b&gt;&quot;q&quot;&lt;/b&gt;"},
        {"it's [token]", "it's [token]", "it&#39;s &#91;token&#93;"},
        {"[&]", "[&amp;]", "&#91;&amp;&#93;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mglobal::HtmlEncode(c.text), c.html) << c.text;
        EXPECT_EQ(mglobal::HtmlEncodeMemberText(c.text), c.member) << c.text;
    }
}

TEST(LowerCaseTokens, LowersOnlyBracketedRuns) {
    // A run goes from an opening bracket to the first closing one: in "[A[B]C]" it ends after B,
    // so C keeps its case. A bracket left open changes nothing after it, and letters outside ASCII
    // stay as they are.
    struct Case {
        std::string in, expected;
    } cases[] = {
        {"<B>[FolderID]</B>", "<B>[folderid]</B>"},
        {"X[A]Y[B", "X[a]Y[B"},
        {"[A[B]C]", "[a[b]C]"},
        {"NO ] MARK [", "NO ] MARK ["},
        {"[ÄB]", "[Äb]"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        mglobal::LowerCaseTokens(text);
        EXPECT_EQ(text, c.expected) << c.in;
    }
    std::string custom = "<%ABC%> <%D";
    mglobal::LowerCaseTokens(custom, "<%", "%>");
    EXPECT_EQ(custom, "<%abc%> <%D");
}

TEST(ErrorConvention, EachLevelPrefixesItsNumberOnce) {
    // A refusal kept by a business operation reaches the handler as the number twice.
    std::string text = ErrorTextOf([] {
        ErrorKeeper errors;
        errors.Step([] { RaiseAppError(kInsufficientRights); });
        errors.Step([] {});  // later steps still run and do not clear the failure
        errors.RaiseIfFailed();
    });
    EXPECT_EQ(text, "-2147216504 - -2147216504 - " + std::string(kInsufficientRights));

    int steps = 0;
    ErrorKeeper errors;
    errors.Step([&] {
        ++steps;
        throw AppError(5, "first");
    });
    // The later failure replaces the kept "first". A std::runtime_error has no number of its own,
    // so its text gets the application's number; the successful step after it leaves that text in
    // place.
    errors.Step([&] {
        ++steps;
        throw std::runtime_error("second");
    });
    errors.Step([&] { ++steps; });
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(errors.LastText(), "-2147216504 - second");
    EXPECT_EQ(ErrorTextOf([] {}), "");
}

// Gives these tests a suite name of their own. Each test gets a new fixture object and with it its
// own database, so one may drop a table without disturbing the others.
class MglobalDb : public FrameDb {};

TEST_F(MglobalDb, OpenRecordsetFailsQuietlyAndExecuteSqlRaises) {
    EXPECT_EQ(mglobal::OpenRecordset(connection_, "SELECT * FROM NoSuchTable", true), nullptr);
    EXPECT_EQ(mglobal::OpenRecordset(connection_, "SELECT * FROM NoSuchTable", false), nullptr);
    auto rs = mglobal::OpenRecordset(connection_, "SELECT * FROM KDXTUsers", false);
    ASSERT_NE(rs, nullptr);
    EXPECT_GE(rs->RecordCount(), 2);

    try {
        mglobal::ExecuteSQL(connection_, "DELETE FROM NoSuchTable");
        FAIL() << "no error raised";
    } catch (const AppError& e) {
        // The application's number is the exception's, while the database layer's number leads the
        // description. The comparison stops after that prefix, leaving the wording that follows
        // open.
        EXPECT_EQ(e.Number(), AppErrorNumber);
        EXPECT_EQ(e.Description().rfind(std::to_string(kdx::ado::kErrObjectNotFound) + " - ", 0),
                  0u)
            << e.Description();
    }
    // Starts at -1 so that a call that left it alone would fail the check. Setting a column to
    // itself counts rows without changing data.
    int32_t rows = -1;
    mglobal::ExecuteSQL(connection_, "UPDATE KDXTUsers SET FirstName=FirstName", rows);
    EXPECT_GE(rows, 2);
}

TEST_F(MglobalDb, FolderRecordsetByIdAndByParent) {
    int32_t root = Value("SELECT ID FROM KDXTFolders WHERE ParentID=0").AsLong(-1);
    ASSERT_GT(root, 0);
    // The flag chooses the column: false looks the number up as the folder's ID, true as its
    // ParentID. A parent without children gives an open recordset at its end, not null.
    auto byId = mglobal::OpenFolderRecordset(connection_, root, false);
    ASSERT_TRUE(byId && !byId->EOF());
    EXPECT_EQ(byId->Value("ParentID").AsLong(-1), 0);
    auto layout = mglobal::OpenFolderRecordset(connection_, -3500, true);
    ASSERT_TRUE(layout && !layout->EOF());
    auto none = mglobal::OpenFolderRecordset(connection_, -1000, true);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->EOF());
}

TEST_F(MglobalDb, TemplateBodyIsReadByNameWithTokensLowered) {
    // The doubled quote is for the SQL that AddTemplate joins together; the stored name has one
    // quote, as GetPage is given it.
    AddTemplate("[page_t''one]", "<P>[FolderID] [X]</P>", 1);
    cConfig config;
    EXPECT_EQ(config.GetPage(connection_, "[page_t'one]"), "<P>[folderid] [x]</P>");
    EXPECT_EQ(config.GetPage(connection_, "[PAGE_T'ONE]"), "<P>[folderid] [x]</P>");
    EXPECT_EQ(config.GetPage(connection_, "[page_none]"), "");
}

TEST_F(MglobalDb, TagSelectListMasksBySection) {
    Exec("DELETE FROM KDXTTokenRules WHERE PARENT='[page_t]'");
    Exec("INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_t]', '[b]', 8)");
    Exec("INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_t]', '[a]', 9)");
    Exec("INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_t]', '[c]', 1)");
    // Context is a bit mask. Footer takes rows with bit 8 (8 and 9), Header those with bit 1 (9
    // and 1), and BodyFolder matches none of the three. Section names are case-sensitive: "footer"
    // is not recognised and lists every row. Options come sorted by name, although [b] was
    // inserted first.
    struct Case {
        const char* section;
        std::string options;
    } cases[] = {
        {"Footer", "<OPTION>[a]</OPTION><OPTION>[b]</OPTION>"},
        {"Header", "<OPTION>[a]</OPTION><OPTION>[c]</OPTION>"},
        {"BodyFolder", ""},
        {"footer", "<OPTION>[a]</OPTION><OPTION>[b]</OPTION><OPTION>[c]</OPTION>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mglobal::BuildTagSelectList(connection_, "[page_t]", c.section),
                  "<SELECT Size=\"10\">" + c.options + "</SELECT>")
            << c.section;
    // Without the table the list is empty and no error is raised.
    Exec("DROP TABLE KDXTTokenRules");
    EXPECT_EQ(mglobal::BuildTagSelectList(connection_, "[page_t]", "Footer"),
              "<SELECT Size=\"10\"></SELECT>");
}

TEST(DebugLog, WritesOnlyWhileTheThreadFlagIsSet) {
    std::filesystem::path log = kdx::LibraryDirectory() + "KeldrixDebug.log";
    std::filesystem::remove(log);
    mglobal::SetDebugToFile(false);
    { cConfig config; }
    EXPECT_FALSE(std::filesystem::exists(log));

    mglobal::SetDebugToFile(true);
    { cConfig config; }
    // The config has already been destroyed at its closing brace, so its Terminate lines are
    // written by now. Left on, the flag would let later tests on this thread write to the log.
    mglobal::SetDebugToFile(false);
    // Binary mode keeps the \r\n line ends as written on every platform.
    std::ifstream in(log, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(),
              "Enter in: cConfig_Class_Initialize\r\n-\r\n"
              "Enter in: cConfig_Class_Terminate\r\n-\r\n"
              "Exit from: cConfig_Class_Terminate\r\n-\r\n");
    std::filesystem::remove(log);
}

}  // namespace
}  // namespace keldrix

namespace keldrix {
namespace {

// The error page sets the numbers apart: the description is the message after them.
TEST(ErrorDescription, DropsTheLeadingNumbersOnly) {
    // A number goes when " - " follows it directly. After the first is dropped from "-2147216504 -
    // 12 apples - 3 pears", "12 apples" is no bare number, so the rest stays whole. A lone minus
    // sign is no number either.
    struct Case {
        const char* message;
        const char* description;
    } cases[] = {
        {"-2147216504 - -2147216504 - You can't perform this task", "You can't perform this task"},
        {"42 - no such table", "no such table"},
        {"plain text - with a dash", "plain text - with a dash"},
        {"-2147216504 - 12 apples - 3 pears", "12 apples - 3 pears"},
        {"- - dash", "- - dash"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mglobal::ErrorDescription(c.message), c.description) << c.message;
}

}  // namespace
}  // namespace keldrix
