// The row fillers skip the scans for tokens a template lacks: the rows they write stay what
// filling every token in its order gives, a value that holds a token or a token that a filled
// value joins together included, whether filled in place or appended in one pass.
#include <gtest/gtest.h>

#include <string>

#include "ContentForum.h"
#include "content/PageText.h"
#include "content/cMessagesUI.h"
#include "frame/mglobal.h"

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

}  // namespace
}  // namespace kdx::test
