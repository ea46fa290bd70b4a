// The folder page and its actions, served by the real Forum object on a seeded forum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pages/PagesForum.h"

#include "content/cFoldersUI.h"
#include "frame/AppError.h"

namespace kdx::test {
namespace {

using Lines = std::vector<std::string>;

// Row templates that show the tokens each rule is about, one row a line.
const std::string kFolderRow = "F[linenumber]/[field_selection]:[foldername]{[expandtype]}\n";
const std::string kMessageRow = "M[linenumber]/[field_selection]:[messagesubject]{[expandtype]}\n";

class FolderPageTest : public PagesTest {
  protected:
    void SetUp() override {
        SetFragment("[icon_folderblank]", "_");
        SetFragment("[do_expandfolder]", "<+[foldertoexpand]|[folderid]|[foldername]>");
        SetFragment("[do_collapsefolder]", "<-[foldertoexpand]|[folderid]|[foldername]>");
    }
    // The rows of a page: its lines that start with F or M.
    static Lines Rows(const Page& page) { return page.All("(?:^|\\n)([FM][^\\n]*)"); }
    std::string Id(int32_t id) { return std::to_string(id); }
};

// 3 sub-folders and 25 messages, 10 rows a page: the folders come first and the messages
// continue their numbering.
TEST_F(FolderPageTest, FoldersAndMessagesFormOnePagedList) {
    for (const char* title : {"a", "b", "c"}) NewFolder(kRoot, title);
    for (int k = 1; k <= 25; ++k) PostAt(kRoot, "s" + std::to_string(k), 30 - k);
    SetLayout(kRoot, 10, "H[do_filterrange]\n", "F[linenumber]:[foldername]\n",
              "M[linenumber]:[messagesubject]\n", "T\n");
    SetFragment("[do_filterrange]", "<bar>");

    auto expect = [](std::initializer_list<std::pair<int, std::string>> first, int n) {
        Lines rows;
        for (auto [line, what] : first) rows.push_back("F" + std::to_string(line) + ":" + what);
        return std::make_pair(rows, n);
    };
    struct Case {
        int frm;
        Lines folders;
        int firstMessage, firstLine, messages;
    } cases[] = {
        {1, {"F1:a", "F2:b", "F3:c"}, 1, 4, 7},
        {11, {}, 8, 11, 10},
        {3, {"F3:c"}, 1, 4, 9},
        {26, {}, 23, 26, 3},
    };
    (void)expect;
    for (const Case& c : cases) {
        SCOPED_TRACE("frm=" + std::to_string(c.frm));
        Page page = Run({"Action=2506&fid=1&MVT=1&frm=" + std::to_string(c.frm)});
        Lines want = c.folders;
        for (int k = 0; k < c.messages; ++k)
            want.push_back("M" + std::to_string(c.firstLine + k) + ":s" +
                           std::to_string(c.firstMessage + k));
        EXPECT_EQ(page.All("(?:^|\\n)([FM][^\\n]*)"), want);
        EXPECT_TRUE(page.Has("H<bar>"));  // 28 rows on pages of 10: the bar shows
    }

    // Page size 0: one page with every row and no bar.
    SetLayout(kRoot, 0, "H[do_filterrange]\n", "F[linenumber]:[foldername]\n",
              "M[linenumber]:[messagesubject]\n", "T\n");
    Page all = Run({"Action=2506&fid=1"});
    EXPECT_EQ(Rows(all).size(), 28u);
    EXPECT_FALSE(all.Has("<bar>"));
}

TEST_F(FolderPageTest, FolderRowsFillingThePageLeaveNoMessageRow) {
    for (const char* title : {"a", "b"}) NewFolder(kRoot, title);
    PostAt(kRoot, "s1", 1);
    SetLayout(kRoot, 2, "", kFolderRow, kMessageRow, "");
    EXPECT_EQ(Rows(Run({"Action=2506"})), (Lines{"F1/1:a{}", "F2/2:b{}"}));
    EXPECT_EQ(Rows(Run({"Action=2506&frm=3"})), (Lines{"M3/3:s1{}"}));
}

// Root -> A (A1 -> A1x, A2), B, C.
class FolderTreeTest : public FolderPageTest {
  protected:
    int32_t a, a1, a1x, a2, b, c;
    void SetUp() override {
        FolderPageTest::SetUp();
        a = NewFolder(kRoot, "A");
        b = NewFolder(kRoot, "B");
        c = NewFolder(kRoot, "C");
        a1 = NewFolder(a, "A1");
        a2 = NewFolder(a, "A2");
        a1x = NewFolder(a1, "A1x");
        SetSystemLayout(-2500, 20, "", kFolderRow, "", "");
        SetSystemLayout(-2550, 20, "", kFolderRow, "", "");
    }
    std::string Path(std::initializer_list<int32_t> ids) {
        std::string p;
        for (int32_t id : ids) p += std::to_string(id) + "@KDXIS@";
        return p;
    }
};

TEST_F(FolderTreeTest, OutlineOpensTheRootAndOneFolderPerDepth) {
    // No "fte" and no "fid": the root is the one top-level row, open, without a link.
    EXPECT_EQ(Rows(Run({"Action=2502&FVT=2"})),
              (Lines{"F1/1:Forum{}", "F2/2:A{_<+" + Path({kRoot, a}) + "|0|A1>}", "F2/2:B{__}",
                     "F2/2:C{__}"}));

    // "fte" naming the root and A: A shows the collapse link that keeps only the root open,
    // its sub-folders follow two levels in.
    EXPECT_EQ(Rows(Run({"Action=2502&FVT=2&fte=" + Path({kRoot, a})})),
              (Lines{"F1/1:Forum{}", "F2/2:A{_<-" + Path({kRoot}) + "|0|A1>}",
                     "F2/2:A1{__<+" + Path({kRoot, a, a1}) + "|0|A1x>}", "F2/2:A2{___}",
                     "F2/2:B{__}", "F2/2:C{__}"}));

    // A path item that is no number opens nothing at its depth, nor anything deeper.
    EXPECT_EQ(Rows(Run({"Action=2502&FVT=2&fte=" + Path({kRoot}) + "x@KDXIS@" + std::to_string(a1) +
                        "@KDXIS@"}))
                  .size(),
              4u);

    // The one-level view of 2502 with view 4 stays the full tree.
    EXPECT_EQ(Rows(Run({"Action=2502&FVT=4"})).size(), 7u);
}

// The installed open link of an outline keeps the folder the page lists, since the open path
// counts its depths from there: following it opens that folder whether the outline stands
// under a folder or starts at the top.
TEST_F(FolderTreeTest, InstalledOpenLinkOpensItsFolder) {
    SetSystemLayout(-2500, 20, "", "<[foldername]:[expandtype]>", "", "");
    SetFragment("[do_expandfolder]",
                "<a href=\"[serverpath]?Action=[actionid]&fte=[foldertoexpand]&FVT=[fviewtype]&"
                "iAction=[initialaction][pagekeys]\">+</a>");
    const std::string root = std::to_string(kRoot);
    for (const std::string& start :
         std::vector<std::string>{"Action=2502&FVT=2", "Action=2502&FVT=2&fid=" + root}) {
        Page outline = Run({start});
        std::vector<std::string> links = outline.All("<A:[^>]*href=\"[^\"?]*\\?([^\"]*)\"");
        ASSERT_EQ(links.size(), 1u) << start << outline.body;
        std::string query = kdx::vb::Replace(links[0], "&amp;", "&");
        EXPECT_FALSE(outline.Has("<A1:")) << start;
        Page opened = Run({query});
        EXPECT_TRUE(opened.Has("<A1:")) << start << " -> " << query << opened.body;
        EXPECT_TRUE(opened.Has("<A2:")) << query;
    }
}

TEST_F(FolderTreeTest, OutlinePagesCountTopLevelRowsOnly) {
    // Page size 2 with A (open), B and C under the root: A and B, with A's rows numbered as B.
    SetSystemLayout(-2500, 2, "", kFolderRow, "", "");
    EXPECT_EQ(
        Rows(Run({"Action=2502&FVT=2&fid=" + Id(kRoot) + "&fte=" + Path({a})})),
        (Lines{"F1/1:A{}", "F2/2:A1{_<+" + Path({a, a1}) + "|0|A1x>}", "F2/2:A2{__}", "F2/2:B{}"}));
}

TEST_F(FolderTreeTest, FullTreeNumbersEveryFolder) {
    EXPECT_EQ(Rows(Run({"Action=2502&FVT=4"})),
              (Lines{"F1/1:Forum{}", "F2/2:A{_}", "F3/3:A1{__}", "F4/4:A1x{___}", "F5/5:A2{__}",
                     "F6/6:B{_}", "F7/7:C{_}"}));
}

// Paged through its "next" links, the full tree followed by the messages shows every folder
// and every message once, numbered without gap: the first page writes every folder whatever
// the page size, and the page size counts the top-level folders and the messages.
TEST_F(FolderTreeTest, FullTreePagesShowEveryRowOnce) {
    for (int k = 1; k <= 9; ++k) PostAt(kRoot, "m" + std::to_string(k), 30 - k);
    for (int k = 1; k <= 4; ++k) PostAt(a, "a" + std::to_string(k), 20 - k);
    SetSystemLayout(-2500, 5, "[do_filterrange]\n", "F[linenumber]:[foldername]\n",
                    "M[linenumber]:[messagesubject]\n", "");
    SetFragment("[do_filterrange]", "<[do_filterrangenext]>");
    SetFragment("[do_filterrangenext]", "next=[recordtostartwith]");
    SetFragment("[do_filterrangeprevious]", "");
    struct Case {
        std::string query;
        Lines folders;
        int messages;
        const char* prefix;
        size_t top;  // the top-level folders of the tree
    } cases[] = {
        // No folder: the tree from the root row, with the root's messages.
        {"Action=2502&FVT=4&MVT=1", {"Forum", "A", "A1", "A1x", "A2", "B", "C"}, 9, "m", 1},
        {"Action=2502&FVT=4&MVT=1&fid=" + Id(a), {"A1", "A1x", "A2"}, 4, "a", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Lines want;
        for (const std::string& f : c.folders)
            want.push_back("F" + std::to_string(want.size() + 1) + ":" + f);
        for (int k = 1; k <= c.messages; ++k)
            want.push_back("M" + std::to_string(want.size() + 1) + ":" + c.prefix +
                           std::to_string(k));
        Lines seen;
        std::string frm = "1";
        for (int pages = 0; !frm.empty() && pages < 10; ++pages) {
            Page page = Run({c.query + "&frm=" + frm});
            const Lines rows = Rows(page);
            const size_t messages = static_cast<size_t>(std::count_if(
                rows.begin(), rows.end(), [](const std::string& r) { return r[0] == 'M'; }));
            EXPECT_EQ(rows.size() - messages, pages == 0 ? c.folders.size() : 0u) << page.body;
            EXPECT_LE(messages + (pages == 0 ? c.top : 0), 5u) << page.body;
            seen.insert(seen.end(), rows.begin(), rows.end());
            const Lines next = page.All("next=(\\d+)");
            frm = next.empty() ? "" : next[0];
        }
        EXPECT_EQ(seen, want);
    }

    // With no page size the tree and the messages are one page, as before.
    SetSystemLayout(-2500, 0, "", kFolderRow, kMessageRow, "");
    EXPECT_EQ(Rows(Run({"Action=2502&FVT=4&MVT=1"})).size(), 16u);
}

TEST_F(FolderTreeTest, FlatListShowsOneLevel) {
    EXPECT_EQ(Rows(Run({"Action=2505&fid=" + Id(a) + "&FVT=2"})),
              (Lines{"F1/1:A1{}", "F2/2:A2{}"}));
}

TEST_F(FolderPageTest, ForumPageListsOnlyApprovedFoldersAndMessages) {
    const int32_t hidden = NewFolder(kRoot, "hidden");
    const int32_t shown = NewFolder(kRoot, "shown");
    SetApproved("KDXTFolders", hidden, false);
    PostAt(kRoot, "visible", 1);
    SetApproved("KDXTMessages", PostAt(kRoot, "pending", 2), false);
    SetLayout(kRoot, 20, "[numberoffolders]/[numberofmessages]\n", kFolderRow, kMessageRow, "");
    (void)shown;

    Page forum = Run({"Action=2506&MVT=1"});
    EXPECT_EQ(Rows(forum), (Lines{"F1/1:shown{}", "M2/2:visible{}"}));
    EXPECT_TRUE(forum.Has("1/1\n"));

    SetSystemLayout(-2550, 20, "[numberoffolders]/[numberofmessages]\n", kFolderRow, kMessageRow,
                    "");
    Page admin = Run({"Action=2505&fid=1&MVT=1", {}, "Admin", true});
    EXPECT_EQ(Rows(admin),
              (Lines{"F1/1:hidden{}", "F2/2:shown{}", "M3/3:pending{}", "M4/4:visible{}"}));
    EXPECT_TRUE(admin.Has("2/2\n"));
}

TEST_F(FolderPageTest, OwnPageChecksTheRightItself) {
    // Without "fid" the root's page, carrying the root's tokens.
    SetLayout(kRoot, 20, "root=[folderid] [foldername]\n", "", "", "");
    EXPECT_TRUE(Run({"Action=2506"}).Has("root=1 Forum"));

    // A visitor without access to the folder: the page names the bare refusal and writes
    // nothing; the frame then sends the visitor to the sign-in page.
    const int32_t closed = NewFolder(kRoot, "closed");
    SetLayout(closed, 20, "SECRET\n", "", "", "");
    db.Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=" + Id(closed) +
            " AND GroupName='KELDRIX Users'");
    {
        RequestFor visitor(db, "Anonymous", kForumPage);
        visitor.ctx().SetFolderID(closed);
        int32_t action = 2506;
        keldrix::cFoldersUI::DispatchAction(visitor.ctx(), action);
        EXPECT_EQ(visitor.ctx().ErrorMessage(), keldrix::kInsufficientRights);
        EXPECT_TRUE(visitor.ctx().PagePending());
        EXPECT_EQ(visitor.scripting().Body(), "");
    }
    Page refused = Run({"Action=1200&fid=" + Id(closed)});
    EXPECT_FALSE(refused.Has("SECRET"));
    EXPECT_TRUE(refused.Has("Sign in")) << refused.body;
}

TEST_F(FolderPageTest, MemberTextsAreEncodedWhereTheyFillAPage) {
    const int32_t f = NewFolder(kRoot, "<b>bold</b> & [foldername]");
    db.Exec("UPDATE KDXTFolders SET Description='\"quoted\" <i>' WHERE ID=" + Id(f));
    SetLayout(kRoot, 20, "", "[foldername]|[folderdescription]\n", "", "");
    Page page = Run({"Action=2506"});
    EXPECT_TRUE(
        page.Has("&lt;b&gt;bold&lt;/b&gt; &amp; &#91;foldername&#93;|&quot;quoted&quot; "
                 "&lt;i&gt;"))
        << page.body;
}

TEST_F(FolderPageTest, AddLinksFollowTheRightOnTheRequestFolder) {
    SetLayout(kRoot, 20, "[do_addfolder]|<a href=\"[url_showaddfolderpage]\">|[do_addmessage]\n",
              "", "", "");
    SetFragment("[url_showinsufficientright]", "NO-RIGHT");
    SetFragment("[do_addfolder]", "ADD-FOLDER");
    SetFragment("[url_showaddfolderpage]", "ADD-URL");
    SetFragment("[do_addmessage]", "ADD-MESSAGE");
    // Visitors may post but not add folders on the root.
    EXPECT_TRUE(Run({"Action=2506&fid=1"}).Has("|<a href=\"NO-RIGHT\">|ADD-MESSAGE"));
    EXPECT_TRUE(Run({"Action=2506&fid=1", {}, "Admin"}).Has("ADD-FOLDER|<a href=\"ADD-URL\">|"));
}

TEST_F(FolderPageTest, TemplatePagesHaveTheirPlainAndAdminForms) {
    db.Exec("UPDATE KDXTConfigs SET Body='plain [foldername]' WHERE Name='[page_addfolder]'");
    db.Exec("UPDATE KDXTConfigs SET Body='admin [foldername]' WHERE Name='[page_addfolderadmin]'");
    EXPECT_TRUE(Run({"Action=2510&fid=1", {}, "Admin"}).Has("plain Forum"));
    EXPECT_TRUE(Run({"Action=2510&fid=1", {}, "Admin", true}).Has("admin Forum"));
}

TEST_F(FolderPageTest, AddingAFolderEndsOnTheNoticeWhenModerated) {
    AddMember("mod", {"Moderated", "KELDRIX Users"});
    Grant("Moderated", kRoot, 1);  // additions moderated
    SetLayout(kRoot, 20, "LIST\n", kFolderRow, "", "");
    db.Exec(
        "UPDATE KDXTConfigs SET Body='NOTICE [foldername]' WHERE "
        "Name='[page_folderaddedmoderated]'");

    Page moderated = Run({"Action=2520&fid=1&iAction=2506",
                          {{"FolderName", "Pending one"}, {"FolderDescription", ""}},
                          "mod"});
    EXPECT_TRUE(moderated.Has("NOTICE Forum")) << moderated.body;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolders WHERE Title='Pending one' AND Approved=0"),
              1);

    Page direct = Run({"Action=2520&fid=1&iAction=2506",
                       {{"FolderName", "Direct one"}, {"FolderDescription", "d"}},
                       "Admin"});
    EXPECT_TRUE(direct.Has("LIST")) << direct.body;
    EXPECT_TRUE(direct.Has(":Direct one{}"));
}

TEST_F(FolderPageTest, SelectionOperationsGoOnAfterARefusal) {
    AddMember("mod", {"Mods"});
    const int32_t area = NewFolder(kRoot, "area");
    const int32_t other = NewFolder(kRoot, "other");
    const int32_t f1 = NewFolder(area, "f1");
    const int32_t f2 = NewFolder(other, "f2");
    const int32_t m = PostAt(area, "msg", 1);
    Grant("Mods", area, 128);
    for (int32_t id : {f1, f2}) SetApproved("KDXTFolders", id, false);
    SetApproved("KDXTMessages", m, false);

    Page page = Run({"Action=2570&fid=" + Id(area) + "&iAction=2505",
                     {{"a", "f" + Id(f1)}, {"b", "f" + Id(f2)}, {"c", "m" + Id(m)}},
                     "mod",
                     true});
    EXPECT_TRUE(page.Has("-2147216504 - -2147216504 - You can&#39;t perform") ||
                page.Has("-2147216504 - -2147216504 - You can't perform"))
        << page.body;
    EXPECT_EQ(Count("SELECT Approved FROM KDXTFolders WHERE ID=" + Id(f1)), 1);
    EXPECT_EQ(Count("SELECT Approved FROM KDXTFolders WHERE ID=" + Id(f2)), 0);
    EXPECT_EQ(Count("SELECT Approved FROM KDXTMessages WHERE ID=" + Id(m)), 1);
}

TEST_F(FolderPageTest, UpdateReadsTheLeadingNumbers) {
    const int32_t f = NewFolder(kRoot, "f");
    struct Case {
        const char* perPage;
        const char* approved;  // nullptr: field absent
        int64_t wantPerPage, wantApproved;
    } cases[] = {
        {"2.5", "1", 2, 1}, {"3.5", nullptr, 4, 0}, {"12abc", "0", 12, 0}, {"x", "7", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perPage);
        std::vector<std::pair<std::string, std::string>> form = {
            {"FolderID", Id(f)},
            {"FolderName", "f2"},
            {"FolderDescription", "d"},
            {"FolderMaxMsgAge", "30"},
            {"FolderMaxMsgPerPage", c.perPage}};
        if (c.approved) form.emplace_back("FolderApproved", c.approved);
        Run({"Action=2600&fid=" + Id(f) + "&iAction=2505", form, "Admin", true});
        EXPECT_EQ(Count("SELECT MsgPerPage FROM KDXTFolders WHERE ID=" + Id(f)), c.wantPerPage);
        EXPECT_EQ(Count("SELECT Approved FROM KDXTFolders WHERE ID=" + Id(f)), c.wantApproved);
    }
}

TEST_F(FolderPageTest, MoveTargetsCarryTheSelectionAndTheMoveShowsTheFlatList) {
    const int32_t from = NewFolder(kRoot, "from");
    const int32_t to = NewFolder(kRoot, "to");
    const int32_t moving = NewFolder(from, "moving");
    const int32_t m = PostAt(from, "travelling", 1);
    const int32_t reply = PostAt(from, "its reply", 2, m);
    SetSystemLayout(-2800, 0, "", "T[folderid]:[foldername]{[expandtype]}\n", "",
                    "lst=[listitems]\n");
    SetSystemLayout(-2550, 20, "FLAT [foldername]\n", kFolderRow, kMessageRow, "");

    Page targets = Run({"Action=2610&fid=" + Id(from),
                        {{"s1", "f" + Id(moving)}, {"s2", "m" + Id(m)}},
                        "Admin",
                        true});
    const std::string lst = "f" + Id(moving) + "@KDXIS@m" + Id(m) + "@KDXIS@";
    EXPECT_TRUE(targets.Has("lst=" + lst)) << targets.body;
    EXPECT_TRUE(targets.Has("T" + Id(moving) + ":moving{__}"));  // the whole tree

    Page moved = Run({"Action=2620&fid=" + Id(from) + "&iAction=2505",
                      {{"target", Id(to)}, {"lst", lst}},
                      "Admin",
                      true});
    EXPECT_TRUE(moved.Has("FLAT from")) << moved.body;
    EXPECT_EQ(Count("SELECT ParentID FROM KDXTFolders WHERE ID=" + Id(moving)), to);
    EXPECT_EQ(Count("SELECT FolderID FROM KDXTMessages WHERE ID=" + Id(reply)), to);
}

TEST_F(FolderPageTest, LayoutPreviewReplacesExactlyTheNamedPart) {
    SetLayout(kRoot, 20, "OLD HEADER\n", kFolderRow, kMessageRow, "END\n");
    NewFolder(kRoot, "child");
    PostAt(kRoot, "message", 1);
    struct Case {
        const char* field;
        bool replaced;
    } cases[] = {{"Header", true}, {"header", false}, {"Title", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Page preview = Run({"Action=2920&fid=1",
                            {{"FieldName", c.field}, {"FolderPart", "NEW [FolderName]\n"}},
                            "Admin",
                            true});
        EXPECT_EQ(preview.Has("NEW Forum"), c.replaced) << preview.body;
        EXPECT_EQ(preview.Has("OLD HEADER"), !c.replaced);
        EXPECT_TRUE(preview.Has("END")) << preview.body;
        EXPECT_TRUE(Rows(preview).empty());  // a preview lists no row
    }

    // 2910 stores, then previews; a name that is no part stores nothing.
    Run({"Action=2910&fid=1", {{"FieldName", "Title"}, {"FolderPart", "X"}}, "Admin", true});
    EXPECT_EQ(Text("SELECT Title FROM KDXTFolders WHERE ID=1"), "Forum");
    Page saved = Run({"Action=2910&fid=1",
                      {{"FieldName", "Header"}, {"FolderPart", "STORED [foldername]\n"}},
                      "Admin",
                      true});
    EXPECT_TRUE(saved.Has("STORED Forum"));
    EXPECT_EQ(Text("SELECT Header FROM KDXTFolders WHERE ID=1"), "STORED [foldername]\n");
}

// The text a browser shows in a text box, and posts back: the page's character
// references decoded.
std::string TextBoxValue(const Page& page) {
    const std::vector<std::string> boxes =
        page.All("<textarea name=\"FolderPart\"[^>]*>([\\s\\S]*?)</textarea>");
    if (boxes.size() != 1) return "(" + std::to_string(boxes.size()) + " text boxes)";
    const std::string& in = boxes[0];
    std::string out;
    for (size_t i = 0; i < in.size();) {
        static const std::pair<const char*, char> kNamed[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}};
        bool named = false;
        for (const auto& [ref, c] : kNamed) {
            if (in.compare(i, std::strlen(ref), ref) == 0) {
                out += c;
                i += std::strlen(ref);
                named = true;
                break;
            }
        }
        if (named) continue;
        if (in.compare(i, 2, "&#") == 0 && in.find(';', i) != std::string::npos) {
            const size_t end = in.find(';', i);
            out += static_cast<char>(std::stoi(in.substr(i + 2, end - i - 2)));
            i = end + 1;
            continue;
        }
        out += in[i++];
    }
    return out;
}

// Each editor page shows its part as stored, tokens and markup included, and a plain save
// stores it back unchanged.
TEST_F(FolderPageTest, LayoutEditorRoundTripsAPartUnchanged) {
    const std::string tricky =
        "[numberoffolders] &lt; </textarea><b>[FolderFooter]</b> [foldername] [do_filterrange]\n";
    struct Case {
        int action;
        const char* field;
    } cases[] = {{2905, "Header"}, {2906, "BodyFolder"}, {2907, "BodyMessage"}, {2908, "Footer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        SetLayout(kRoot, 20, "h", "bf", "bm", "f");
        db.Exec("UPDATE KDXTFolders SET " + std::string(c.field) + "='" + tricky + "' WHERE ID=1");
        Page editor = Run({"Action=" + std::to_string(c.action) + "&fid=1", {}, "Admin", true});
        const std::string shown = TextBoxValue(editor);
        EXPECT_EQ(shown, tricky) << editor.body;
        Run({"Action=2910&fid=1", {{"FieldName", c.field}, {"FolderPart", shown}}, "Admin", true});
        EXPECT_EQ(Text("SELECT " + std::string(c.field) + " FROM KDXTFolders WHERE ID=1"), tricky);
    }
}

// Only an administrator opens the editor, stores a part or previews one; anyone else gets the
// refusal, nothing is stored, and the posted part never reaches a page.
TEST_F(FolderPageTest, LayoutEditorIsForAdministratorsOnly) {
    AddMember("mod", {"KELDRIX Users", "Mods"});
    Grant("Mods", kRoot, 128);  // moderates the root
    SetLayout(kRoot, 20, "STORED HEADER\n", "", "", "");
    const std::vector<std::pair<std::string, std::string>> form = {
        {"FieldName", "Header"}, {"FolderPart", "<script>alert(1)</script>"}};
    struct Case {
        const char* login;
        bool allowed;
    } visitors[] = {{"", false}, {"mod", false}, {"Admin", true}};
    for (const Case& v : visitors) {
        for (int action : {2900, 2905, 2906, 2907, 2908, 2920, 2910}) {
            SCOPED_TRACE(std::string(v.login) + " " + std::to_string(action));
            Page page = Run({"Action=" + std::to_string(action) + "&fid=1", form, v.login});
            EXPECT_EQ(page.Has("sufficient rights"), !v.allowed) << page.body;
            EXPECT_EQ(page.Has("<script>alert(1)</script>"), v.allowed && action >= 2910);
            if (!v.allowed) {
                EXPECT_EQ(Text("SELECT Header FROM KDXTFolders WHERE ID=1"), "STORED HEADER\n");
            }
        }
    }
    EXPECT_EQ(Text("SELECT Header FROM KDXTFolders WHERE ID=1"), "<script>alert(1)</script>");

    // The refusal is the one a refused operation reports, and no page is written.
    RequestFor member(db, "mod", kForumPage);
    member.ctx().SetFolderID(kRoot);
    int32_t action = 2920;
    keldrix::cFoldersUI::DispatchAction(member.ctx(), action);
    EXPECT_EQ(member.ctx().ErrorMessage(), kRefused);
    EXPECT_EQ(member.scripting().Body(), "");
}

// The editor pages reached from the layout page list the tokens each part may hold.
TEST_F(FolderPageTest, LayoutEditorListsTheTokensOfItsPart) {
    Page home = Run({"Action=2900&fid=1", {}, "Admin", true});
    struct Case {
        int action;
        Lines present, absent;
    } cases[] = {
        {2905,
         {"[foldername]", "[numberofmessages]", "[do_filterrange]", "[folderid]"},
         {"[messagesubject]", "[linenumber]"}},
        {2906,
         {"[foldername]", "[linenumber]", "[expandtype]", "[folderid]"},
         {"[messagesubject]", "[do_filterrange]"}},
        {2907,
         {"[messagesubject]", "[messagefilepath]", "[linenumber]", "[folderid]"},
         {"[numberoffolders]", "[do_addfolder]"}},
        {2908, {"[foldername]", "[do_filterrange]"}, {"[messagebody]", "[field_selection]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const Lines links =
            home.All("href=\"[^\"?]*\\?(Action=" + std::to_string(c.action) + "&[^\"]*)\"");
        ASSERT_EQ(links.size(), 1u) << home.body;
        Page editor = Run({links[0], {}, "Admin", true});
        const Lines options = editor.All("<OPTION>([^<]*)</OPTION>");
        for (const std::string& token : c.present)
            EXPECT_NE(std::find(options.begin(), options.end(), token), options.end()) << token;
        for (const std::string& token : c.absent)
            EXPECT_EQ(std::find(options.begin(), options.end(), token), options.end()) << token;
    }
}

// The folders home without a folder links the root folder's layout.
TEST_F(FolderPageTest, FoldersHomeNamesTheRootWithoutAFolder) {
    Page home = Run({"Action=2500", {}, "Admin", true});
    EXPECT_TRUE(home.Has("Action=2900&fid=1\">Layout of Forum<")) << home.body;
    EXPECT_FALSE(home.Has("[folderid]"));
    EXPECT_FALSE(home.Has("[foldername]"));
}

// The forum bar carries the connected login, by which the stylesheet shows a visitor's or a
// member's links.
TEST_F(FolderPageTest, ForumBarCarriesTheConnectedLogin) {
    AddMember("ann", {"KELDRIX Users"});
    for (const auto& [login, shown] :
         {std::pair<std::string, std::string>{"", "Anonymous"}, {"ann", "ann"}}) {
        Page page = Run({"Action=2506", {}, login});
        EXPECT_TRUE(page.Has("<span class=\"kdxuser\" data-login=\"" + shown + "\">")) << page.body;
    }
}

TEST_F(FolderPageTest, SearchShowsMatchesOrItsOwnPage) {
    PostAt(kRoot, "needle here", 1);
    PostAt(kRoot, "hay", 2);
    SetSystemLayout(-10, 20, "RESULTS\n", kFolderRow, kMessageRow, "");
    db.Exec("UPDATE KDXTConfigs SET Body='NOTHING' WHERE Name='[page_searchwithoutresult]'");
    Page found = Run({"Action=2950&ValueToSearch=needle"});
    EXPECT_TRUE(found.Has("RESULTS"));
    EXPECT_EQ(Rows(found), (Lines{"M1/1:needle here{}"}));
    EXPECT_TRUE(Run({"Action=2950&ValueToSearch=absent"}).Has("NOTHING"));
}

// The installed paging links of a search carry the text as typed, URL-encoded, so the next
// page searches for the same; and no paging link holds a raw token.
TEST_F(FolderPageTest, SearchPagingKeepsTheTypedText) {
    for (int i = 1; i <= 22; ++i) PostAt(kRoot, "C++ & #1 part " + std::to_string(i), i % 28 + 1);
    Page first = Run({"Action=2950&ValueToSearch=C%2B%2B+%26+%231"});
    std::vector<std::string> next = first.All("href=\"[^\"?]*\\?([^\"]*)\">Next");
    ASSERT_EQ(next.size(), 2u) << first.body;  // above and below the list
    EXPECT_NE(next[0].find("ValueToSearch=C%2B%2B+%26+%231"), std::string::npos) << next[0];
    EXPECT_EQ(next[0].find('['), std::string::npos) << next[0];
    Page second = Run({next[0]});
    EXPECT_EQ(second.Count("\">C++ &amp; #1 part"), 2u) << second.body;
}

// A search of blanks only lists the folders it counts: paging through the page shows every
// folder and every message once.
TEST_F(FolderPageTest, BlankSearchPagesShowEachRowOnce) {
    for (const char* title : {"a", "b", "c"}) NewFolder(kRoot, title);
    for (int k = 1; k <= 5; ++k) PostAt(kRoot, "s" + std::to_string(k), 10 - k);
    SetLayout(kRoot, 4, "", "F:[foldername]\n", "M:[messagesubject]\n", "");
    Lines seen;
    for (const char* frm : {"1", "5", "9"}) {
        Lines rows =
            Rows(Run({"Action=2506&fid=1&MVT=1&ValueToSearch=%20%20&frm=" + std::string(frm),
                      {},
                      "Admin",
                      true}));
        seen.insert(seen.end(), rows.begin(), rows.end());
    }
    EXPECT_EQ(seen, (Lines{"F:a", "F:b", "F:c", "M:s1", "M:s2", "M:s3", "M:s4", "M:s5"}));
}

TEST_F(FolderPageTest, ActionsOutsideTheTableWriteNothing) {
    for (int action : {2501, 2504, 2530, 2621, 2999}) {
        Page page = Run({"Action=" + std::to_string(action), {}, "Admin", true});
        EXPECT_EQ(page.body.find("<!-- Generated"), 0u) << action << ": " << page.body;
    }
}

}  // namespace
}  // namespace kdx::test
