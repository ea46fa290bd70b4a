// The tag pages over a fresh forum database: lists by kind, the tag tokens of a page, the
// editor's round trip of a body, the save with its rights, the previews and the unused
// actions of the range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/cCustomizationUI.h"
#include "customization/customization_fixture.h"
#include "frame/mglobal.h"
#include "support/forumdb.h"

namespace kdx::test {
namespace {

// The installation's error page for a "tid" that names no tag.
class Tags : public ::testing::Test {
  protected:
    // The installed error page for a tag that does not exist, as the administrator sees it.
    std::string MissingTag() {
        // The expected page is built from the stored template. The pairs are applied in their
        // order, so the [ifadmin] markers go last and are also removed from the inserted
        // [html_head]. Only the markers vanish; the text between them stays, as it does for an
        // administrator.
        const std::string message = "The tag you asked for does not exist";
        std::string page = Body("[page_erroroccured]");
        for (const auto& [token, value] :
             {std::pair<std::string, std::string>{"[info_errorcode]", message},
              {"[info_errortext]", message},
              {"[info_errorheadline]", keldrix::mglobal::ErrorHeadline(message)},
              {"[html_head]", Body("[html_head]")},
              {"[ifadmin]", ""},
              {"[endifadmin]", ""}})
            page = vb::Replace(page, token, value);
        return page;
    }
    // An UPDATE for a name without a row changes nothing and reports nothing, so this suits tags
    // that exist already; new ones need AddTag.
    void SetBody(const std::string& name, const std::string& body) {
        db.Exec("UPDATE KDXTConfigs SET Body=" + Lit(body) + " WHERE Name=" + Lit(name));
    }
    // Inserts without looking for a row of the same name. A test that wants its own version of an
    // installed tag deletes the old row first, as is done for [page_message].
    void AddTag(const std::string& name, const std::string& body, int tokenType,
                const std::string& description = "", int system = 1) {
        db.Exec("INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES (" +
                Lit(name) + ", " + Lit(body) + ", " + std::to_string(tokenType) + ", " +
                Lit(description) + ", " + std::to_string(system) + ")");
    }
    // Reads the database directly, so a check made with it doesn't depend on the pages under test.
    std::string Body(const std::string& name) {
        return db.Value("SELECT Body FROM KDXTConfigs WHERE Name=" + Lit(name)).AsString();
    }
    // The login gets an approved user row and a place in the ordinary users' group, but no
    // administrator rights. The refused save relies on that difference.
    void AddMember(const std::string& login) {
        db.Exec(
            "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, "
            "DateCreated, PreferedView, Approved, System, LoginProof) VALUES (" +
            Lit(login) + ", 'F', 'L', '', '', '2024-01-01 00:00:00', 1, 1, 0, '')");
        db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', " +
                Lit(login) + ")");
    }
    // The login stays at the default of Page, which the preview test shows to be Admin. A test
    // that needs another visitor fills a Page itself.
    Answer Get(const std::string& query, const std::string& page = kAdminPage) {
        Page p;
        p.virtualPath = page;
        p.query = query;
        return Serve(db.ConnectionString(), p);
    }

    // GoogleTest builds a new fixture object for each test, so bodies and rows changed in one test
    // don't reach the next.
    ForumDb db;
};

// Each kind lists its rows in ascending name order, every row numbered 1; a row of another
// kind is in no list.
TEST_F(Tags, ListsOfOneKindInNameOrder) {
    struct Kind {
        int tokenType;
        const char* token;
    };
    const Kind kinds[] = {{1, "[tagssimplepageslist]"},
                          {2, "[tagsactionslist]"},
                          {3, "[tagsiconslist]"},
                          {4, "[tagsinputslist]"},
                          {10, "[tagssimpleadminpageslist]"},
                          {15, "[tagsemailsettingslist]"},
                          {100, "[tagsuserdefinedlist]"}};
    // The row template prints both numbers beside the name. Each row is expected to read "1/1", so
    // a list that began to count its rows would fail.
    SetBody("[rowofsimpletagslist]", "<r [linenumber]/[field_selection]>[configname]</r>");
    // Type 7 is none of the kinds above, so this row must show up in no list.
    AddTag("[zz_strayrow]", "", 7);
    // The "b" row goes in before the "a" row, so a list in insertion order fails. All kinds are
    // filled before the first list is fetched, so a list that ignores its type would show foreign
    // rows.
    for (const Kind& kind : kinds) {
        std::string suffix = std::to_string(kind.tokenType);
        AddTag("[zz_b" + suffix + "]", "", kind.tokenType);
        AddTag("[zz_a" + suffix + "]", "", kind.tokenType);
    }
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.token);
        SetBody("[page_tagslist]", std::string("<list>") + kind.token + "</list>");
        std::string expected = "<list>";
        // The expected rows come from a query, since the installed tags are listed too. The
        // separate search for the "a" row directly before the "b" row keeps two equally wrong or
        // empty lists from passing.
        for (const auto& row : db.Rows("SELECT Name FROM KDXTConfigs WHERE TokenType=" +
                                       std::to_string(kind.tokenType) + " ORDER BY Name ASC"))
            expected += "<r 1/1>" + row[0].AsString() + "</r>";
        expected += "</list>";
        Answer a = Get("Action=2010");
        EXPECT_EQ(a.body, expected);
        EXPECT_NE(a.body.find("[zz_a" + std::to_string(kind.tokenType) + "]</r><r 1/1>[zz_b"),
                  std::string::npos);
        EXPECT_EQ(a.body.find("[zz_strayrow]"), std::string::npos);
    }
}

TEST_F(Tags, ComplexListsFollowTheirKeyOrder) {
    SetBody("[rowofcomplextagslist]", "[folderid]=[configname],");
    SetBody("[page_tagslist]", "A:[tagscomplexadminpageslist]|P:[tagscomplexpageslist]");
    // Builds the expected text key by key, in the order of the keys and not of the folder ids.
    // Each key is the ParentID of a folder, whose ID and Title fill [folderid] and [configname].
    auto rowsOf = [&](const std::vector<int32_t>& keys) {
        std::string out;
        for (int32_t key : keys) {
            auto row =
                db.Rows("SELECT ID, Title FROM KDXTFolders WHERE ParentID=" + std::to_string(key));
            // An ASSERT can't be used here because the lambda returns a value, so the check goes
            // on after a failure and the next line must guard the access to the first row.
            EXPECT_FALSE(row.empty()) << key;
            if (!row.empty()) out += row[0][0].AsString() + "=" + row[0][1].AsString() + ",";
        }
        return out;
    };
    const auto& admin = keldrix::cCustomizationUI::ComplexAdminPageKeys();
    // This one is an ASSERT so that front() and back() are not called on an empty list.
    ASSERT_EQ(admin.size(), 17u);
    EXPECT_EQ(admin.front(), -1100);
    EXPECT_EQ(admin.back(), -2800);
    EXPECT_EQ(keldrix::cCustomizationUI::ComplexPageKeys(), (std::vector<int32_t>{-100, -10}));
    Answer a = Get("Action=2010");
    EXPECT_EQ(a.body, "A:" + rowsOf(admin) + "|P:" + rowsOf({-100, -10}));
}

// The tag tokens of the tag "tid" in a template page.
TEST_F(Tags, TemplatePageTakesTheTokensOfTid) {
    // The template is cut down to one labelled token per field, so the whole answer can be
    // compared and a wrong value is easy to place.
    SetBody("[page_edittag]",
            "N=[configname]|T=[configtokentype]|D=[configdescription]|B=[configbody]|"
            "L=[linenumber]|S=[field_selection]|C=[tagsheaderhtmlcombo]");
    AddTag("[probe]", "<b a=\"1\">it's & [x]</b>", 100, "A probe");
    // The row is inserted first and then set to NULL explicitly, so that column defaults can't
    // stand in for the NULLs. Each of them must come out as empty text.
    db.Exec("INSERT INTO KDXTConfigs (Name) VALUES ('[nulls]')");
    db.Exec(
        "UPDATE KDXTConfigs SET Body=NULL, TokenType=NULL, Description=NULL "
        "WHERE Name='[nulls]'");
    // The rules go in as [b], then [a], with different contexts. The combo is expected to list
    // both, in name order: [a], then [b].
    db.Exec("INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[probe]', '[b]', 1)");
    db.Exec("INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[probe]', '[a]', 8)");
    db.Exec("DELETE FROM KDXTConfigs WHERE Name='[page_message]'");
    AddTag("[page_message]", "msg", 1, "Message page");

    const std::string kNoOptions = "<SELECT Size=\"10\"></SELECT>";
    struct Case {
        std::string tid;
        std::string expected;
    } cases[] = {
        {"[probe]",
         "N=[probe]|T=100|D=A probe|B=&lt;b a=&quot;1&quot;&gt;it&#39;s &amp; &#91;x&#93;&lt;/"
         "b&gt;|L=1|S=1|C=<SELECT Size=\"10\"><OPTION>[a]</OPTION><OPTION>[b]</OPTION></SELECT>"},
        {"[nulls]", "N=[nulls]|T=|D=|B=|L=1|S=1|C=" + kNoOptions},
        // "[configname]" in any letter case opens the message page; the token rules stay
        // those of the request's own "tid".
        {"[ConfigName]", "N=[page_message]|T=1|D=Message page|B=msg|L=1|S=1|C=" + kNoOptions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tid);
        EXPECT_EQ(Get("Action=2020&tid=" + asp::UrlEncode(c.tid)).body, c.expected);
    }
    // A tag that does not exist is the error page, not a page of unfilled tokens.
    const std::string missing = Get("Action=2020&tid=" + asp::UrlEncode("[nosuchtag]")).body;
    EXPECT_NE(missing.find("The tag you asked for does not exist"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("[configname]"), std::string::npos) << missing;
}

// HTML-unescapes what the editor's textarea shows, as the browser does before posting it.
std::string Unescape(std::string text) {
    // The ampersand must come last. A stored "&lt;" is shown as "&amp;lt;" and has to return to
    // "&lt;"; replacing the ampersand first would let a later step turn it into "<".
    const std::pair<const char*, const char*> refs[] = {
        {"&lt;", "<"},  {"&gt;", ">"},  {"&quot;", "\""}, {"&#39;", "'"},
        {"&#91;", "["}, {"&#93;", "]"}, {"&amp;", "&"}};
    for (const auto& [ref, ch] : refs) text = vb::Replace(text, ref, ch);
    return text;
}

// The textarea of the editor page: its content after the one line break the browser drops.
std::string TextareaOf(const std::string& page) {
    size_t open = page.find("<textarea");
    if (open == std::string::npos) return "<no textarea>";
    size_t start = page.find('>', open) + 1;
    // A browser drops one line break right after the opening tag. A body that starts with a line
    // break therefore survives only if the page writes an extra one before it.
    if (page.compare(start, 1, "\n") == 0) ++start;
    // The first closing tag ends the text, as in a browser, so an unencoded one inside a body cuts
    // it short and the round trip fails.
    size_t end = page.find("</textarea>", start);
    return page.substr(start, end - start);
}

TEST_F(Tags, EditorShowsTheBodyAsStoredAndSaveKeepsWhatWasPosted) {
    // The body starts and ends with a line break, holds an already encoded ampersand and a closing
    // textarea tag, and names a list token and [configbody], the token the editor page itself
    // fills.
    const std::string body =
        "\n<p class=\"x\">Tom's & \"Jerry\" [page_login] </textarea> [tagsactionslist] "
        "5 < 6 &amp; [configbody]</p>\n";
    AddTag("[mytag]", body, 100, "Mine");

    Answer editor = Get("Action=2020&tid=%5Bmytag%5D");
    ASSERT_NE(editor.body.find("name=\"TagBody\""), std::string::npos) << editor.body;
    EXPECT_NE(editor.body.find("value=\"[mytag]\""), std::string::npos);
    const std::string shown = TextareaOf(editor.body);
    // With no raw "<" or "[" left, nothing in the shown text can close the textarea or be taken
    // for a token.
    EXPECT_EQ(shown.find('<'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('['), std::string::npos) << shown;
    EXPECT_EQ(Unescape(shown), body);

    Page save;
    save.query = "Action=2030";
    // Here the tag's name travels in the form; the saves of the next test give it in the address.
    save.form = {{"tid", "[mytag]"}, {"TagBody", Unescape(shown) + "edited"}};
    Answer saved = Serve(db.ConnectionString(), save);
    EXPECT_EQ(Body("[mytag]"), body + "edited");
    // The answer is the preview of what is now stored.
    EXPECT_NE(saved.body.find("Tom's & \"Jerry\""), std::string::npos) << saved.body;
    EXPECT_NE(saved.body.find("edited"), std::string::npos);
}

// A save that may not, or cannot, store anything leaves every row as it was; the answer is
// still the preview of what is stored, or the sign-in page for a visitor who may not see it.
TEST_F(Tags, RefusedOrEmptySavesStoreNothing) {
    AddTag("[mytag]", "<p>stored</p>", 100);
    AddMember("member");
    // Counted after the tag was added, so any further row in this table comes from a save under
    // test.
    const int64_t rows = db.Value("SELECT COUNT(*) FROM KDXTConfigs").AsLong();
    struct Case {
        const char* what;
        std::string page;
        std::string login;
        std::string query;
        std::vector<std::pair<std::string, std::string>> form;
        // An empty preview means that the sign-in page is expected; otherwise the whole answer
        // must equal this text.
        std::string preview;
    } cases[] = {
        {"a member who is no administrator",
         kForumPage,
         "member",
         "Action=2030&tid=[mytag]",
         {{"TagBody", "changed"}},
         ""},
        {"a tag with no row",
         kAdminPage,
         "Admin",
         "Action=2030&tid=[nosuchtag]",
         {{"TagBody", "changed"}},
         MissingTag()},
        {"a body in the address only",
         kAdminPage,
         "Admin",
         "Action=2030&tid=[mytag]&TagBody=changed",
         {},
         "<p>stored</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.virtualPath = c.page;
        p.loginAs = c.login;
        p.query = c.query;
        p.form = c.form;
        const std::string body = Serve(db.ConnectionString(), p).body;
        if (c.preview.empty()) {
            EXPECT_NE(body.find("name=\"UserLoginName\""), std::string::npos) << body;
            // Being asked to sign in is not enough: the visitor must not get to see the stored
            // body either.
            EXPECT_EQ(body.find("stored"), std::string::npos) << body;
        } else {
            EXPECT_EQ(body, c.preview);
        }
        EXPECT_EQ(Body("[mytag]"), "<p>stored</p>");
        EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTConfigs").AsLong(), rows);
        // The first two checks cover the tag itself and added rows. This one finds a save that
        // landed in some other row.
        EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTConfigs WHERE Body='changed'").AsLong(), 0);
    }

    // An empty posted body is a body too: the administrator may empty a tag.
    Page empty;
    // Differs from the refused save above in that TagBody is present in the form, though empty.
    // The row must end up empty, and an empty preview is answered with a bare HTML element.
    empty.query = "Action=2030&tid=[mytag]";
    empty.form = {{"TagBody", ""}};
    EXPECT_EQ(Serve(db.ConnectionString(), empty).body, "<HTML></HTML>");
    EXPECT_EQ(Body("[mytag]"), "");
}

TEST_F(Tags, PreviewsOfPostedAndStoredBodies) {
    AddTag("[mytag]", "<i>[userconnectedloginname]</i>", 100);
    struct Case {
        const char* what;
        std::string query;
        std::vector<std::pair<std::string, std::string>> form;
        std::string expected;
        // Tells a posted body, which must be answered under the sandbox policy even when it is
        // empty, from a stored one, which gets no policy.
        bool sandboxed;
    } cases[] = {
        {"posted, filled",
         "Action=2040",
         {{"TagBody", "<b>[userconnectedloginname]</b>"}},
         "<b>Admin</b>",
         true},
        {"posted, empty", "Action=2040", {{"TagBody", ""}}, "<HTML></HTML>", true},
        {"posted, nothing", "Action=2040", {}, "<HTML></HTML>", true},
        {"posted, empty once filled",
         "Action=2040",
         {{"TagBody", "[do_filterrange]"}},
         "<HTML></HTML>",
         true},
        {"stored", "Action=2050&tid=[mytag]", {}, "<i>Admin</i>", false},
        {"stored, no row", "Action=2050&tid=[nosuchtag]", {}, MissingTag(), false},
    };
    // The case with [do_filterrange] posts text that becomes empty only by filling, so the bare
    // HTML element has to be chosen after the tokens are filled, not before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.query = c.query;
        p.form = c.form;
        Answer a = Serve(db.ConnectionString(), p);
        EXPECT_EQ(a.body, c.expected);
        EXPECT_EQ(a.Header("Content-Security-Policy"), c.sandboxed ? "sandbox" : "");
    }
}

TEST_F(Tags, OtherActionsOfTheRangeWriteNothing) {
    const std::string before = Body("[page_login]");
    // Numbers between and after the actions used above. Each request names a real tag and a body,
    // so an action that fell through to the save would have something to write.
    for (int action : {2001, 2085, 2090, 2499}) {
        SCOPED_TRACE(action);
        Answer a = Get("Action=" + std::to_string(action) + "&tid=[page_login]&TagBody=x");
        EXPECT_EQ(a.body, "");
    }
    EXPECT_EQ(Body("[page_login]"), before);
}

// The installation's own pages: the list links every tag to its editor and every page with
// lists to the layout editor; the editor posts the fields the save reads.
TEST_F(Tags, InstalledPagesLinkAndPostWhatTheActionsRead) {
    // The links carry the name encoded, underscore included: [page_edittag] becomes
    // %5Bpage%5Fedittag%5D. The visible text keeps the plain name.
    Answer list = Get("Action=2010");
    EXPECT_NE(
        list.body.find("Action=2005&tid=%5Bpage%5Fedittag%5D\" target=\"kdxtag\">[page_edittag]"),
        std::string::npos)
        << list.body;
    EXPECT_NE(list.body.find("Action=2900&fid="), std::string::npos);
    EXPECT_NE(list.body.find(">Forbidden words</a>"), std::string::npos);
    // The list tokens used in these tests begin with "[tags", so one search shows that none was
    // left unfilled.
    EXPECT_EQ(list.body.find("[tags"), std::string::npos);

    // Without a tid the frames open on [configname], which the editor answers with the message
    // page. With a tid, action 2005 pairs the editor (2020) with the stored preview (2050) of the
    // same tag.
    Answer frames = Get("Action=2000");
    EXPECT_NE(frames.body.find("Action=2010"), std::string::npos);
    EXPECT_NE(frames.body.find("Action=2005&tid=%5Bconfigname%5D"), std::string::npos);
    Answer pair = Get("Action=2005&tid=[page_login]");
    EXPECT_NE(pair.body.find("Action=2020&tid=%5Bpage%5Flogin%5D"), std::string::npos) << pair.body;
    EXPECT_NE(pair.body.find("Action=2050&tid=%5Bpage%5Flogin%5D"), std::string::npos);

    Answer editor = Get("Action=2020&tid=[page_login]");
    for (const char* field : {"name=\"tid\"", "name=\"TagBody\"", "Action=2030", "Action=2040"})
        EXPECT_NE(editor.body.find(field), std::string::npos) << field;
    // The round trip is repeated with an installed page, whose text is real markup and not made up
    // for the test.
    EXPECT_EQ(Unescape(TextareaOf(editor.body)), Body("[page_login]"));

    Answer home = Get("Action=2080");
    EXPECT_NE(home.body.find("Action=2060"), std::string::npos) << home.body;
}

}  // namespace
}  // namespace kdx::test
