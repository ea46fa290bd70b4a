// The row fillers skip the scans for tokens a template lacks: the rows they write stay what
// filling every token in its order gives, a value that holds a token or a token that a filled
// value joins together included, whether filled in place or appended in one pass.
#include <gtest/gtest.h>

#include <string>

#include "ContentForum.h"
#include "content/PageText.h"
#include "content/cFoldersUI.h"
#include "content/cMessagesUI.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "platform/asp/asp.h"

namespace kdx::test {
namespace {

using keldrix::MessageRowPlan;
using keldrix::TextUse;
using keldrix::TokenFill;
using keldrix::TokenPlan;

TEST(TokenPlan, FindsTheTokensOfTheTextOrPlansAll) {
    static constexpr std::string_view kTokens[] = {"[a]", "[b]", "[ab]"};
    const struct {
        const char* text;
        bool a, b, ab;
    } cases[] = {
        {"x [b] y [b]", false, true, false}, {"[ab][a]", true, false, true},
        {"[a", false, false, false},         {"] [a] [", true, false, false},
        {"[x[a]]", true, true, true},  // nested: anything may arise
        {"[[b]", true, true, true},
    };
    for (const auto& c : cases) {
        const TokenPlan plan(c.text, kTokens);
        EXPECT_EQ(plan.MayHold(0), c.a) << c.text;
        EXPECT_EQ(plan.MayHold(1), c.b) << c.text;
        EXPECT_EQ(plan.MayHold(2), c.ab) << c.text;
    }
}

// A value holding a bracket makes every later token be looked for.
TEST(TokenFill, LooksForEveryLaterTokenOnceAValueHeldABracket) {
    static constexpr std::string_view kTokens[] = {"[a]", "[b]", "[c]"};
    const std::string tmpl = "[a]-[c]";
    const TokenPlan plan(tmpl, kTokens);
    std::string text = tmpl;
    TokenFill fill(text, &plan);
    fill.Replace(0, kTokens[0], [] { return std::string("[b]"); });
    fill.Replace(1, kTokens[1], [] { return std::string("B"); });
    fill.Replace(2, kTokens[2], [] { return std::string("C"); });
    EXPECT_EQ(text, "B-C");
    // Without a bracket in the values a token the template lacks is never asked for.
    std::string other = tmpl;
    TokenFill plain(other, &plan);
    bool asked = false;
    plain.Replace(0, kTokens[0], [] { return std::string("A"); });
    plain.Replace(1, kTokens[1], [&] {
        asked = true;
        return std::string("B");
    });
    EXPECT_FALSE(asked);
    EXPECT_EQ(other, "A-[c]");
}

// A split template filled in one pass equals the template with each token replaced in turn.
TEST(TokenPlan, SplitFillEqualsReplacingEachTokenInTurn) {
    static constexpr std::string_view kTokens[] = {"[a]", "[b]", "[ab]", "[c]"};
    static constexpr std::string_view kValues[] = {"1", "", "three", "4444"};
    const struct {
        const char* name;
        const char* text;
        uint64_t given;  // the tokens that get a value; the others stay
    } cases[] = {
        {"tokens at both ends", "[a] middle [c]", 0b1111},
        {"only a token", "[ab]", 0b1111},
        {"adjacent tokens", "[a][b][ab][c][a]", 0b1111},
        {"empty value between literals", "x[b]y", 0b1111},
        {"unknown tokens kept", "[x] [a] [abc] [A]", 0b1111},
        {"case differs: no token", "[AB] [B] [a]", 0b1111},
        {"brackets that are no token", "] [] a] [ a] [c] [", 0b1111},
        {"unclosed bracket at the end", "[c] [ab", 0b1111},
        {"a token not given stays", "[a] [c] [b]", 0b0101},
        {"no tokens", "plain text", 0b1111},
        {"empty text", "", 0b1111},
        {"repeated token", "[c]-[c]-[c]", 0b1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TokenPlan plan(c.text, kTokens);
        ASSERT_TRUE(plan.Split());
        std::string plain = c.text;
        for (size_t i = 0; i < std::size(kTokens); ++i)
            if (c.given >> i & 1) keldrix::ReplaceToken(plain, kTokens[i], kValues[i]);
        std::string planned = "kept>";  // the fill appends
        plan.AppendTo(planned, kValues, c.given);
        EXPECT_EQ(planned, "kept>" + plain);
    }
    // A nested bracket gets no split: only the plain replacement fills it.
    EXPECT_FALSE(TokenPlan("[x[a]]", kTokens).Split());
}

class MessageRowFillTest : public ContentTest {};

// Rows filled through a plan equal rows filled token by token, on a page and in a mail.
TEST_F(MessageRowFillTest, PlannedRowsEqualRowsFilledTokenByToken) {
    const int32_t m = Post(kRoot, "Re: [messagedate] and [messageid]");
    db.Exec("UPDATE KDXTMessages SET UserName=NULL, DateCreated='2024-03-05 10:00:00' WHERE ID=" +
            std::to_string(m));
    RequestFor r(db, "Anonymous", kForumPage);
    kdx::DateTime day;
    day.year = 2024;
    day.month = 3;
    day.day = 5;
    const std::string date = day.ShortDate();
    const struct {
        std::string tmpl;
        TextUse use;
        std::string expected;  // "" when only the two ways must agree
    } cases[] = {
        // A member's text is encoded on a page: its tokens are never filled.
        {"<[messageid]|[messagesubject]>", TextUse::Page, ""},
        // In a mail the text goes as stored, and a later token in it is filled.
        {"[messagesubject]|[messageapprovedreadable]", TextUse::Mail,
         "Re: " + date + " and [messageid]|Yes"},
        // An empty sender name joins "[messagedat" and "e]" into a token filled later.
        {"[messagedat[messagesendername]e]", TextUse::Page, date},
        {"[linenumber] [field_selection] [messagebody50characters] [messageapprovedhtmlcheck]",
         TextUse::Page, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        auto rs = keldrix::cMessagesBL::GetMessage(r.conn(), m);
        ASSERT_TRUE(rs && !rs->EOF());
        std::string unplanned = c.tmpl;
        keldrix::cMessagesUI::ReplaceMessageTokens(r.conn(), rs.get(), unplanned, 3, c.use);
        const MessageRowPlan plan(c.tmpl, rs.get());
        std::string planned = c.tmpl;
        keldrix::cMessagesUI::ReplaceMessageTokens(r.conn(), rs.get(), planned, 3, &plan, c.use);
        EXPECT_EQ(planned, unplanned);
        std::string appended = "row>";
        keldrix::cMessagesUI::AppendMessageRow(r.conn(), rs.get(), plan, 3, appended, c.use);
        EXPECT_EQ(appended, "row>" + unplanned);
        if (!c.expected.empty()) {
            EXPECT_EQ(planned, c.expected);
        }
        EXPECT_EQ(planned.find("[messagesendername]"), std::string::npos);
    }
}

// What replacing each token of a list in turn gives, each value being what the filler under
// test gives for the bare token (right while no value holds a bracket).
template <class Fill>
std::string ReplacedInTurn(std::string text, std::span<const std::string_view> tokens,
                           Fill&& fill) {
    for (std::string_view token : tokens) {
        std::string value(token);
        fill(value);
        keldrix::ReplaceToken(text, token, value);
    }
    return text;
}

// The first 50 characters of a body: a line break counts as four and is left out when it does
// not fit whole; what lies past the 50th character only decides the "...".
TEST(BodyFirst50, TakesFiftyCharactersOfTheBrokenText) {
    const std::string a48(48, 'a'), a46(46, 'a');
    const struct {
        const char* name;
        std::string stored, expected;
    } cases[] = {
        {"a long body broken after the cut", std::string(5000, 'x') + "\r\nend",
         std::string(50, 'x') + "..."},
        {"a break with two characters left", a48 + "\r\nb", a48 + "..."},
        {"a break that fits whole", a46 + "\r\nbb", a46 + "<BR>"},
        {"a break that fits whole, nothing after", a46 + "\r\n", a46 + "<BR>"},
        {"a lone CR is a character", "a\rb\r\r\nc", "a\rb\r<BR>c"},
        {"a character of two bytes at the cut", std::string(49, 'a') + "\xc3\xa9z",
         std::string(49, 'a') + "\xc3\xa9" + "..."},
        {"member text encoded line by line", "<[x]>\r\n&", "&lt;&#91;x&#93;&gt;<BR>&amp;"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keldrix::cMessagesUI::BodyFirst50(c.stored, TextUse::Page), c.expected);
    }
}

class ContextFillTest : public ContentTest {};

// The context tokens and the templates of a page, filled in one pass, give what replacing each
// token in turn gives: at the ends, side by side, unknown or in another case, beside brackets
// that are no token, with request values that hold brackets or tokens, and where an empty
// value joins its neighbours into a token filled later (or one already filled, which stays).
TEST_F(ContextFillTest, OnePassFillEqualsReplacingEachTokenInTurn) {
    db.Exec(
        "INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES "
        "('[tpl_a]', '<a href=\"[serverpath]?Action=[actionid][pagekeys]\">', 100, 't', 0), "
        "('[tpl_b]', '[tpl_a][sortby]]', 100, 't', 0)");
    const struct {
        const char* name;
        const char* query;
        const char* text;
        const char* expected;  // nullptr when only the two ways must agree
    } cases[] = {
        {"tokens at both ends", "Action=2506&fid=1", "[serverpath] middle [pagekeys]",
         "/forum/keldrix.asp middle &fid=1"},
        {"adjacent tokens", "Action=7&sb=Subject&so=1",
         "[actionid][sortby][sortorder][not_sortorder][actionid]", "7Subject-107"},
        {"unknown tokens and another case stay", "sb=x", "[x] [sortbyx] [SortBy] [sortby]",
         "[x] [sortbyx] [SortBy] x"},
        {"brackets that are no token", "sb=x", "] [] x] [ [sortby] [", "] [] x] [ x ["},
        {"unclosed bracket at the end", "sb=x", "[sortby] [sortby", "x [sortby"},
        {"a request value holding tokens", "ValueToSearch=[sortby]]&sb=[actionid]&Action=3",
         "[valuetosearch]|[sortby]|[valuetosearchurl]|[actionid]", nullptr},
        {"an empty value joins a later token", "Action=1",
         "[listitem[sortby]s]<[pagekey[listitems]s]>", "<>"},
        {"an empty value joins a token already filled", "Action=5",
         "[serverpat[sortby]h] [sortb[listitems]y] [actionid]", "[serverpath] [sortby] 5"},
        {"templates holding context tokens", "Action=2506&fid=3&sb=d", "[tpl_b]|[TPL_A]",
         "<a href=\"/forum/keldrix.asp?Action=2506&fid=3\">d]|<a "
         "href=\"/forum/keldrix.asp?Action=2506&fid=3\">"},
        {"no tokens", "", "plain text", "plain text"},
        {"empty text", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asp::MemoryContext scripting;
        scripting.SetPage("/forum/keldrix.asp").SetQuery(c.query);
        keldrix::cContext context;
        context.SetScriptingContext(&scripting);
        context.SetConnectionString(db.ConnectionString());
        ASSERT_TRUE(context.Initialize());
        std::string filled = c.text;
        context.FillPage(filled);
        if (c.expected) {
            EXPECT_EQ(filled, c.expected);
        }
        // The templates fill first, then the context tokens in turn.
        std::string plain = c.text;
        context.Config().FillTemplates(plain);
        plain = ReplacedInTurn(plain, keldrix::cContext::ContextTokens(),
                               [&](std::string& value) { context.ReplaceContextTokens(value); });
        EXPECT_EQ(filled, plain);
    }
}

class FolderRowFillTest : public ContentTest {};

// A folder row appended from its plan equals the row filled token by token in place, on a page
// and in a mail (where a folder's texts go as stored, and a later token in them is filled).
TEST_F(FolderRowFillTest, PlannedRowsEqualRowsFilledTokenByToken) {
    const int32_t folder = NewFolder(kRoot, "Name [folderid]");
    db.Exec(
        "UPDATE KDXTFolders SET Description='about [numberoffolders] [linenumber]', Header='' "
        "WHERE ID=" +
        std::to_string(folder));
    RequestFor r(db, "Admin", kForumPage);
    const std::string id = std::to_string(folder);
    const struct {
        const char* name;
        std::string tmpl;
        keldrix::TextUse use;
        std::string expected;  // "" when only the ways must agree
    } cases[] = {
        {"tokens at both ends", "[folderid] is [foldername]", keldrix::TextUse::Page,
         id + " is Name &#91;folderid&#93;"},
        {"adjacent tokens and an unknown one", "[linenumber][folderid][x][folderapproved]",
         keldrix::TextUse::Page, "4" + id + "[x]True"},
        {"another case and brackets that are no token", "] [FolderID] [ [folderid] [",
         keldrix::TextUse::Page, "] [FolderID] [ " + id + " ["},
        {"a stored name holding an earlier token stays", "[foldername]", keldrix::TextUse::Mail,
         "Name [folderid]"},
        {"a stored text holding later tokens fills them", "[folderdescription]",
         keldrix::TextUse::Mail, "about 0 [linenumber]"},
        {"an empty value joins a later token", "[numberoffolder[folderheader]s]",
         keldrix::TextUse::Page, "0"},
        {"an empty value joins a token already filled", "[folderi[folderheader]d]",
         keldrix::TextUse::Page, "[folderid]"},
        {"counts and the selection", "[field_selection]|[numberoffolders]|[numberofmessages]",
         keldrix::TextUse::Page, "4|0|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rs = keldrix::mglobal::OpenRecordset(r.conn(),
                                                  "SELECT * FROM KDXTFolders WHERE ID=" + id, true);
        ASSERT_TRUE(rs && !rs->EOF());
        std::string inPlace = c.tmpl;
        keldrix::cFoldersUI::ReplaceFolderTokens(r.ctx(), rs.get(), inPlace, 4, c.use);
        if (c.use == keldrix::TextUse::Page) {
            const keldrix::FolderRowPlan plan(c.tmpl);
            std::string appended = "row>";
            keldrix::cFoldersUI::AppendFolderRow(r.ctx(), rs.get(), plan, 4, appended);
            EXPECT_EQ(appended, "row>" + inPlace);
        }
        if (!c.expected.empty()) {
            EXPECT_EQ(inPlace, c.expected);
        }
    }
}

}  // namespace
}  // namespace kdx::test
