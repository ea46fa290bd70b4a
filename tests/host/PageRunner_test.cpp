/*
 * Feeds page sources to PageRunner::Parse and compares each outcome with a table, then checks
 * HtmlEscape on one string. Nothing is run here: parsing alone must give either a page object, or
 * a null pointer with an error text that opens with the line at fault.
 */
#include "host/PageRunner.h"

#include <gtest/gtest.h>

namespace kdx::host {
namespace {

TEST(PageRunnerParseTest, AcceptsTheEntryPageStatementsAndNamesTheLineOfAnythingElse) {
    struct Case {
        const char* page;
        const char* error;  // nullptr: accepted; else the start of the error
    } cases[] = {
        {"plain text only", nullptr},
        {"<%@ Language=VBScript %>\n<%\nOption Explicit\nDim objForum, x\n%>", nullptr},
        {"<%\n' comment\nRem another\nREM\n\n   \n%>", nullptr},
        {"<% Set f = Server.CreateObject(\"KELDRIX2.Forum\") %>", nullptr},
        {"<% set F = server.createobject( \"KELDRIX2.Forum\" ) %>", nullptr},
        {"<%\nf.ConnectionString = \"Provider=SQLite;Data Source=\"\"/a b\"\"\"\n%>", nullptr},
        {"<% f.DebugToFile = True ' trailing comment %>", nullptr},
        {"<% f.Count = -12 %><% f.Ratio = 2.5 %><% f.Big = 12345678901 %>", nullptr},
        {"<% Response.Buffer = False %>", nullptr},
        {"<% Set f = Nothing %>", nullptr},
        {"a\nb\n<% Response.Write \"x\" %>", "line 3: "},
        {"<%\n\nx.y = z\n%>", "line 3: "},
        {"<%= 1 %>", "line 1: "},
        {"<% x.y = \"open %>", "line 1: "},
        {"<% Set x = CreateObject(\"A.B\") %>", "line 1: "},
        {"<% Response.Buffer = 1 %>", "line 1: "},
        {"<% Dim %>", "line 1: "},
        {"<% Request.Form = \"x\" %>", "line 1: "},
        {"line1\n<% ok.a = 1\n%>\n<% x = 1 %>", "line 4: "},
        {"text <% never closed", "line 1: missing %>"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto page = PageRunner::Parse(c.page, error);
        if (!c.error) {
            EXPECT_NE(page, nullptr) << c.page << ": " << error;
        } else {
            EXPECT_EQ(page, nullptr) << c.page;
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.page << ": " << error;
        }
    }
}

// The ampersand must turn into "&amp;" once, without the escapes of the other characters being
// escaped again.
TEST(PageRunnerParseTest, HtmlEscapeCoversEveryMarkupCharacter) {
    EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace kdx::host
