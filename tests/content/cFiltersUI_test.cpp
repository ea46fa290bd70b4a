// The forbidden-word pages, served by the real Forum on the administration page.
#include "content/cFiltersUI.h"

#include <gtest/gtest.h>

#include "content/ContentForum.h"

namespace kdx::test {
namespace {

// Runs whole page requests against the forum's database. Nothing but the database carries state
// from one request to the next, so a test can change rows between two pages.
class FilterPagesTest : public ContentTest {
  protected:
    // Requests the administration page as Admin with the administration window open. The query
    // selects the action and the form holds the posted fields; the result carries the finished
    // page in its body.
    PageResult Admin(const std::string& query,
                     std::vector<std::pair<std::string, std::string>> form = {}) {
        PageRequest r;
        r.page = kAdminPage;
        r.query = query;
        r.form = std::move(form);
        r.loginAs = "Admin";
        r.adminWindowOpen = true;
        return RunPage(db.ConnectionString(), r);
    }
    int64_t Words() { return Count("SELECT COUNT(*) FROM KDXTFilters"); }
};

TEST_F(FilterPagesTest, ListShowsOnePageNumberedInTheWholeList) {
    for (int i = 1; i <= 25; ++i) {
        char word[8];
        // The leading zero makes the order by text equal the order by number: w02 comes before
        // w10.
        std::snprintf(word, sizeof word, "w%02d", i);
        db.Exec(std::string("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('") + word +
                "', 'r')");
    }
    // The list takes its layout from the folder row whose parent is -6000. This body prints number
    // and word between angle brackets, so a search for "<10:" can only match a row with that
    // number.
    db.Exec(
        "UPDATE KDXTFolders SET MsgPerPage=10, BodyFolder='<[linenumber]:[filtername]>' "
        "WHERE ParentID=-6000");
    // Starting at 11 with ten rows a page shows 11 to 20. The links therefore lead to 1 and 21,
    // and rows 10 and 21 must be absent.
    const std::string page = Admin("Action=6000&frm=11&sb=Word").body;
    EXPECT_NE(page.find("<11:w11>"), std::string::npos);
    EXPECT_NE(page.find("<20:w20>"), std::string::npos);
    EXPECT_EQ(page.find("<10:"), std::string::npos);
    EXPECT_EQ(page.find("<21:"), std::string::npos);
    EXPECT_NE(page.find("Action=6000&iAction=6000&frm=1&"), std::string::npos);   // previous
    EXPECT_NE(page.find("Action=6000&iAction=6000&frm=21&"), std::string::npos);  // next

    // A page size of 0 sets no limit: from row 24 on, the list runs to the last row, 25.
    db.Exec("UPDATE KDXTFolders SET MsgPerPage=0 WHERE ParentID=-6000");
    const std::string all = Admin("Action=6000&frm=24&sb=Word").body;
    EXPECT_NE(all.find("<24:w24>"), std::string::npos);
    EXPECT_NE(all.find("<25:w25>"), std::string::npos);
    EXPECT_EQ(all.find("<23:"), std::string::npos);
}

// One word needs two encodings: HTML entities inside a field's value and percent codes inside a
// link. The raw word must not turn up anywhere in the list, since its quote would end the
// attribute. The edit page must also find the row from the percent-coded word.
TEST_F(FilterPagesTest, WordsAreEncodedWhereThePageShowsThem) {
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('<b>\"&', 'x&y')");
    const std::string list = Admin("Action=6000").body;
    EXPECT_NE(list.find("value=\"&lt;b&gt;&quot;&amp;\""), std::string::npos);
    EXPECT_NE(list.find("ftid=%3Cb%3E%22%26"), std::string::npos);
    EXPECT_EQ(list.find("<b>\"&"), std::string::npos);

    const std::string edit = Admin("Action=6040&ftid=%3Cb%3E%22%26").body;
    EXPECT_NE(edit.find("name=\"ftid\" value=\"&lt;b&gt;&quot;&amp;\""), std::string::npos);
    EXPECT_NE(edit.find("value=\"x&amp;y\""), std::string::npos);

    const std::string add = Admin("Action=6010").body;
    EXPECT_NE(add.find("name=\"FilterName\""), std::string::npos);
    // The layout tokens must have been replaced on the form page too.
    EXPECT_EQ(add.find("[linenumber]"), std::string::npos);
}

// Actions 6020, 6050 and 6030 add, change and delete. The second word holds an apostrophe, which
// has to survive both the addition and the deletion by posted value.
TEST_F(FilterPagesTest, AddEditAndDeleteThroughTheirForms) {
    Admin("Action=6020&iAction=6000", {{"FilterName", "heck"}, {"FilterReplaceBy", "h**k"}});
    Admin("Action=6020&iAction=6000", {{"FilterName", "it's"}, {"FilterReplaceBy", "it is"}});
    EXPECT_EQ(Words(), 2);
    const std::string shown =
        Admin("Action=6050&iAction=6000", {{"ftid", "heck"}, {"FilterReplaceBy", "h*ck"}}).body;
    EXPECT_EQ(Text("SELECT ReplaceWith FROM KDXTFilters WHERE Word='heck'"), "h*ck");
    EXPECT_NE(shown.find("<h1>Forbidden words</h1>"), std::string::npos);  // the list follows

    // Every posted value is a word to delete; one that is no word deletes nothing.
    Admin("Action=6030&iAction=6000", {{"w1", "it's"}, {"w2", "not a word"}});
    // Two words were stored and one of the two posted values matched, so one is left.
    EXPECT_EQ(Words(), 1);

    // A duplicate word ends on the error page, and nothing changes.
    const std::string error =
        Admin("Action=6020&iAction=6000", {{"FilterName", "HECK"}, {"FilterReplaceBy", "x"}}).body;
    EXPECT_NE(error.find("An error occured"), std::string::npos);
    // "HECK" counts as a duplicate of "heck", and the replacement set by the earlier edit is kept.
    EXPECT_EQ(Text("SELECT ReplaceWith FROM KDXTFilters WHERE Word='heck'"), "h*ck");
}

TEST_F(FilterPagesTest, AMemberWhoIsNoAdministratorChangesNothing) {
    // A moderator passes the administration rule but is no administrator.
    AddMember("mod", {"Mods"});
    Grant("Mods", kRoot, 128);
    PageRequest r;
    r.page = kAdminPage;
    r.query = "Action=6020&iAction=6000";
    r.form = {{"FilterName", "x"}, {"FilterReplaceBy", "y"}};
    r.loginAs = "mod";
    r.adminWindowOpen = true;
    const std::string page = RunPage(db.ConnectionString(), r).body;
    // The refusal text of the operation itself appears in the page, which shows that the request
    // got as far as the addition and was stopped there.
    EXPECT_NE(page.find(kRefused), std::string::npos);
    EXPECT_EQ(Words(), 0);
}

}  // namespace
}  // namespace kdx::test
