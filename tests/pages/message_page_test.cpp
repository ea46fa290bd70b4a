// The message rows of a folder page, the message tokens, and the message pages and posts.
#include <gtest/gtest.h>

#include "content/cMessagesUI.h"
#include "frame/AppError.h"
#include "pages/PagesForum.h"

namespace kdx::test {
namespace {

using keldrix::cMessagesUI;
using keldrix::TextUse;
using Lines = std::vector<std::string>;

const std::string kMessageRow = "M[linenumber]/[field_selection]:[messagesubject]{[expandtype]}\n";

// One folder with three threads: R3 (newest) with r31; R1 with r11 (which has r111) and r12;
// R2 without replies.
class MessageRowsTest : public PagesTest {
  protected:
    int32_t f, r1, r11, r12, r111, r2, r3, r31;
    void SetUp() override {
        f = NewFolder(kRoot, "threads");
        r1 = PostAt(f, "R1", 10);
        r11 = PostAt(f, "r11", 11, r1);
        r12 = PostAt(f, "r12", 12, r1);
        r111 = PostAt(f, "r111", 13, r11);
        r2 = PostAt(f, "R2", 5);
        r3 = PostAt(f, "R3", 20);
        r31 = PostAt(f, "r31", 21, r3);
        SetFragment("[icon_folderblank]", "_");
        SetFragment("[do_expandmessage]", "<+[messagetoexpand]|[messagesubject]>");
        SetFragment("[do_collapsemessage]", "<-[messagetoexpand]|[messagesubject]>");
        PerPage(20);
    }
    void PerPage(int n) { SetLayout(f, n, "", "", kMessageRow, ""); }
    Lines Rows(const std::string& query) {
        return Run({"Action=2506&fid=" + std::to_string(f) + "&" + query})
            .All("(?:^|\\n)(M[^\\n]*)");
    }
    std::string P(std::initializer_list<int32_t> ids) {
        std::string p;
        for (int32_t id : ids) p += std::to_string(id) + "@KDXIS@";
        return p;
    }
};

TEST_F(MessageRowsTest, LinearListIsNewestFirst) {
    EXPECT_EQ(Rows("MVT=1"), (Lines{"M1/1:r31{}", "M2/2:R3{}", "M3/3:r111{}", "M4/4:r12{}",
                                    "M5/5:r11{}", "M6/6:R1{}", "M7/7:R2{}"}));
}

TEST_F(MessageRowsTest, TreeShowsEveryReplyWithoutANumber) {
    EXPECT_EQ(Rows("MVT=4"), (Lines{"M1/1:R3{}", "M.../-1:r31{_}", "M2/2:R1{}", "M.../-1:r12{_}",
                                    "M.../-1:r11{_}", "M.../-1:r111{__}", "M3/3:R2{}"}));
    // With a page of two roots the tree ends after the thread that reaches the last line.
    PerPage(2);
    EXPECT_EQ(Rows("MVT=4").size(), 6u);
    EXPECT_EQ(Rows("MVT=4&frm=3"), (Lines{"M3/3:R2{}"}));
}

TEST_F(MessageRowsTest, OutlineOpensOneMessagePerDepth) {
    // Closed: roots with replies show the expand link, filled with the first reply.
    EXPECT_EQ(Rows("MVT=2"), (Lines{"M1/1:R3{<+" + P({r3}) + "|r31>}",
                                    "M2/2:R1{<+" + P({r1}) + "|r12>}", "M3/3:R2{_}"}));
    // R1 open: its collapse link empties the path; its replies follow one step in.
    EXPECT_EQ(Rows("MVT=2&mte=" + P({r1})),
              (Lines{"M1/1:R3{<+" + P({r3}) + "|r31>}", "M2/2:R1{<-|r12>}", "M.../-1:r12{__}",
                     "M.../-1:r11{_<+" + P({r1, r11}) + "|r111>}", "M3/3:R2{_}"}));
    // Two depths open.
    EXPECT_EQ(Rows("MVT=2&mte=" + P({r1, r11}))[4], "M.../-1:r111{___}");
    // Page size 2: the third root is left out.
    PerPage(2);
    EXPECT_EQ(Rows("MVT=2").size(), 2u);
}

// A chain of 300 replies below R2 is shown whole, each one step deeper; two messages that
// reply to each other (a damaged tree) are never reached and stop nothing.
TEST_F(MessageRowsTest, TreeShowsAThreadOfAnyDepth) {
    db.Exec(
        "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, UserID, "
        "UserName, UserEmail, Approved, System, Reserved) WITH RECURSIVE n(k) AS (SELECT 1 UNION "
        "ALL SELECT k + 1 FROM n WHERE k < 300) SELECT 1000 + k, " +
        std::to_string(f) + ", CASE WHEN k = 1 THEN " + std::to_string(r2) +
        " ELSE 999 + k END, 'c' || k, '', '2024-03-01 10:00:00', 'Admin', 'x', 'x@y', 1, 0, 0 "
        "FROM n");
    db.Exec(
        "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, UserID, "
        "UserName, UserEmail, Approved, System, Reserved) VALUES (2001, " +
        std::to_string(f) +
        ", 2002, 'x1', '', '2024-03-01 10:00:00', 'Admin', 'x', 'x@y', 1, 0, 0), (2002, " +
        std::to_string(f) +
        ", 2001, 'x2', '', '2024-03-01 10:00:00', 'Admin', 'x', 'x@y', 1, 0, 0)");
    const Lines rows = Rows("MVT=4");
    ASSERT_EQ(rows.size(), 7u + 300u);
    EXPECT_EQ(rows[6], "M3/3:R2{}");
    for (int k = 1; k <= 300; ++k)
        ASSERT_EQ(rows[6 + k], "M.../-1:c" + std::to_string(k) + "{" + std::string(k, '_') + "}");
}

// The bar of the outline and the tree pages through threads: following "Next" from the first
// page shows every thread once, and no page is empty.
TEST_F(MessageRowsTest, ThreadedPagesCountThreads) {
    SetFragment("[do_filterrange]", "<bar[do_filterrangenext]>");
    SetFragment("[do_filterrangenext]", "next=[recordtostartwith]");
    SetLayout(f, 2, "[do_filterrange]\n", "", kMessageRow, "");
    for (const char* view : {"MVT=1", "MVT=2", "MVT=4"}) {
        SCOPED_TRACE(view);
        Lines seen;
        std::string frm = "1";
        for (int pages = 0; !frm.empty() && pages < 10; ++pages) {
            Page page = Run({"Action=2506&fid=" + std::to_string(f) + "&" + view + "&frm=" + frm});
            Lines rows = page.All("(?:^|\\n)(M[^\\n]*)");
            EXPECT_FALSE(rows.empty()) << "frm=" << frm;
            seen.insert(seen.end(), rows.begin(), rows.end());
            const auto next = page.All("next=([0-9]+)");
            frm = next.empty() ? "" : next[0];
        }
        // The linear list holds seven rows; the outline the three roots; the tree all seven.
        EXPECT_EQ(seen.size(), std::string(view) == "MVT=2" ? 3u : 7u);
    }
    // Three threads fit on a page of three: no bar, though the folder holds seven messages.
    SetLayout(f, 3, "[do_filterrange]\n", "", kMessageRow, "");
    EXPECT_FALSE(Run({"Action=2506&fid=" + std::to_string(f) + "&MVT=4"}).Has("<bar"));
    EXPECT_TRUE(Run({"Action=2506&fid=" + std::to_string(f) + "&MVT=1"}).Has("<bar"));
}

TEST(MessageBodyTest, BodyIsEncodedBeforeItsLineBreaks) {
    struct Case {
        std::string stored, body, first50;
    } cases[] = {
        {"one\r\ntwo", "one<BR>two", "one<BR>two"},
        {"lone\nfeed", "lone\nfeed", "lone\nfeed"},
        {"<script>&\r\n[x]", "&lt;script&gt;&amp;<BR>&#91;x&#93;",
         "&lt;script&gt;&amp;<BR>&#91;x&#93;"},
        {std::string(60, 'a'), std::string(60, 'a'), std::string(50, 'a') + "..."},
        {std::string(50, 'a'), std::string(50, 'a'), std::string(50, 'a')},
        // 48 characters with two CR LF pairs: 50 characters of the "<BR>" text, no "...",
        // and a "<BR>" that does not fit whole is left out.
        {std::string(20, 'a') + "\r\n" + std::string(24, 'b') + "\r\n",
         std::string(20, 'a') + "<BR>" + std::string(24, 'b') + "<BR>",
         std::string(20, 'a') + "<BR>" + std::string(24, 'b')},
        {std::string(49, 'a') + "\xc3\xa9\xc3\xa9", std::string(49, 'a') + "\xc3\xa9\xc3\xa9",
         std::string(49, 'a') + "\xc3\xa9..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(cMessagesUI::BodyText(c.stored, TextUse::Page), c.body);
        EXPECT_EQ(cMessagesUI::BodyFirst50(c.stored, TextUse::Page), c.first50);
    }
    EXPECT_EQ(cMessagesUI::BodyText("<b>\r\n", TextUse::Mail), "<b><BR>");
}

class MessagePageTest : public PagesTest {
  protected:
    std::string Id(int32_t id) { return std::to_string(id); }
    void SetPage(const std::string& name, const std::string& body) {
        db.Exec("UPDATE KDXTConfigs SET Body='" + body + "' WHERE Name='" + name + "'");
    }
};

TEST_F(MessagePageTest, MessagePageFillsTokensAndLinks) {
    const int32_t f = NewFolder(kRoot, "room");
    const int32_t older = PostAt(f, "older", 1);
    const int32_t m = PostAt(f, "<subject>", 2);
    const int32_t newer = PostAt(f, "newer", 3);
    db.Exec("UPDATE KDXTMessages SET Message='a<b>\r\nc', UserName='[foldername]' WHERE ID=" +
            Id(m));
    SetPage("[page_message]",
            "[linenumber]|[folderid]|[messagesubject]|[messagebody]|[messagesendername]|"
            "[do_showpreviousmessage]|[do_shownextmessage]|[do_downloadfileattachment]|"
            "[do_replytomessage]");
    SetFragment("[do_showpreviousmessage]", "PREV=[messageid]");
    SetFragment("[do_shownextmessage]", "NEXT=[messageid]");
    SetFragment("[do_replytomessage]", "REPLY");
    Page page = Run({"Action=3250&MVT=1&fid=" + Id(f) + "&mid=" + Id(m)});
    EXPECT_TRUE(page.Has("1|" + Id(f) +
                         "|&lt;subject&gt;|a&lt;b&gt;<BR>c|&#91;foldername&#93;|PREV=" + Id(newer) +
                         "|NEXT=" + Id(older) + "||REPLY"))
        << page.body;

    // The first of the list has no previous message; a visitor without the reply right sees
    // no reply link.
    db.Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=" + Id(f) + " AND Permission=1024");
    Page first = Run({"Action=3250&MVT=1&fid=" + Id(f) + "&mid=" + Id(newer)});
    EXPECT_TRUE(first.Has("||NEXT=" + Id(m) + "||<")) << first.body;
}

// The download link shows only while the message has an attachment, whoever adds or
// removes it between two requests.
TEST_F(MessagePageTest, DownloadLinkFollowsTheAttachment) {
    const int32_t f = NewFolder(kRoot, "room");
    const int32_t m = PostAt(f, "with file", 1);
    SetPage("[page_message]", "<[do_downloadfileattachment]>");
    db.Exec("UPDATE KDXTConfigs SET Body='DOWNLOAD' WHERE Name='[do_downloadfileattachment]'");
    const std::string query = "Action=3250&MVT=1&fid=" + Id(f) + "&mid=" + Id(m);
    EXPECT_TRUE(Run({query}).Has("<>"));
    db.Exec("INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (" + Id(m) +
            ", 0, 'a.txt')");
    Page with = Run({query});
    EXPECT_TRUE(with.Has("<DOWNLOAD>")) << with.body;
    db.Exec("DELETE FROM KDXTFilesAttachment WHERE MessageID=" + Id(m));
    EXPECT_TRUE(Run({query}).Has("<>"));
}

TEST_F(MessagePageTest, ForumPageShowsOnlyApprovedMessagesOfReadableFolders) {
    const int32_t open = NewFolder(kRoot, "open");
    const int32_t closed = NewFolder(kRoot, "closed");
    db.Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=" + Id(closed) +
            " AND GroupName='KELDRIX Users'");
    const int32_t pending = PostAt(open, "pending", 1);
    SetApproved("KDXTMessages", pending, false);
    const int32_t hidden = PostAt(closed, "hidden", 2);
    const int32_t fine = PostAt(open, "fine", 3);
    SetPage("[page_message]", "SHOW [messagesubject]");
    struct Case {
        int32_t message;
        bool admin, shown;
    } cases[] = {{fine, false, true},
                 {pending, false, false},
                 {hidden, false, false},
                 {pending, true, true},
                 {hidden, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + (c.admin ? " admin" : " forum"));
        // The forum page is asked about the open folder, whose right the visitor holds.
        Page page = Run({"Action=3250&fid=" + Id(open) + "&mid=" + Id(c.message),
                         {},
                         c.admin ? "Admin" : "",
                         c.admin});
        const std::string subject = c.message == fine      ? "fine"
                                    : c.message == pending ? "pending"
                                                           : "hidden";
        EXPECT_EQ(page.Has("SHOW " + subject), c.shown) << page.body;
    }
}

TEST_F(MessagePageTest, PostAndReplyLeadToThePageTheCaseNames) {
    const int32_t f = NewFolder(kRoot, "posts");
    AddMember("slow", {"KELDRIX Users", "Slow"});
    Grant("Slow", f, 16);  // posts moderated
    SetLayout(f, 20, "LIST\n", "", "M:[messagesubject]\n", "");
    SetPage("[page_messageaddedmoderated]", "WAIT [messagesubject] [messageapproved]");
    SetPage("[page_attachfile]", "ATTACH [messageid]");
    auto post = [&](const std::string& login, const std::string& subject, bool attach,
                    const std::string& extra = "") {
        std::vector<std::pair<std::string, std::string>> form = {
            {"MessageSubject", subject},
            {"MessageBody", "text"},
            {"MessageSenderName", "n"},
            {"MessageSenderEmail", "n@example.org"}};
        if (attach) form.emplace_back("MessageAttachFile", "1");
        return Run({"Action=" + std::string(extra.empty() ? "3020" : "3270") + "&fid=" + Id(f) +
                        "&iAction=2506" + extra,
                    form, login});
    };

    // Not moderated, no attach right: the message is stored once, and the page says that the
    // file could not follow.
    Page plain = post("", "plain one", true);
    EXPECT_TRUE(plain.Has("Your message has been posted without the file.")) << plain.body;
    EXPECT_TRUE(plain.Has(keldrix::kAttachRefusedAfterPost)) << plain.body;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages WHERE Subject='plain one'"), 1);

    // Moderated: the notice, filled with the new message.
    Page waiting = post("slow", "slow one", false);
    EXPECT_TRUE(waiting.Has("WAIT slow one False")) << waiting.body;

    // Allowed to attach: the attach form of the new message.
    Page attach = post("Admin", "with file", true);
    const int64_t id = Count("SELECT ID FROM KDXTMessages WHERE Subject='with file'");
    EXPECT_TRUE(attach.Has("ATTACH " + std::to_string(id))) << attach.body;

    // A reply names the replied-to message and lands on the folder page.
    const int64_t parent = Count("SELECT ID FROM KDXTMessages WHERE Subject='plain one'");
    Page reply = post("", "Re: plain one", false, "&mid=" + std::to_string(parent));
    EXPECT_TRUE(reply.Has("M:Re: plain one")) << reply.body;
    EXPECT_EQ(Count("SELECT ReplyToID FROM KDXTMessages WHERE Subject='Re: plain one'"), parent);
}

TEST_F(MessagePageTest, EditConvertsTheApprovalOrStoresNothing) {
    const int32_t f = NewFolder(kRoot, "edits");
    const int32_t m = PostAt(f, "original", 1);
    const int32_t elsewhere = NewFolder(kRoot, "elsewhere");
    auto edit = [&](std::optional<std::string> approved, int32_t fid) {
        std::vector<std::pair<std::string, std::string>> form = {{"MessageSubject", "edited"},
                                                                 {"MessageBody", "b"},
                                                                 {"MessageSenderName", "n"},
                                                                 {"MessageSenderEmail", "e"}};
        if (approved) form.emplace_back("MessageApproved", *approved);
        db.Exec("UPDATE KDXTMessages SET Subject='original', Approved=1 WHERE ID=" + Id(m));
        return Run({"Action=3240&fid=" + Id(fid) + "&mid=" + Id(m) + "&iAction=2505", form, "Admin",
                    true});
    };
    struct Case {
        std::optional<std::string> approved;
        int32_t fid;
        const char* subject;
        int64_t approvedAfter;
        bool error;
    } cases[] = {
        {"true", f, "edited", 1, false},       {"0", f, "edited", 0, false},
        {std::nullopt, f, "edited", 0, false}, {"maybe", f, "original", 1, true},
        {"", f, "original", 1, true},          {"1", elsewhere, "original", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.approved.value_or("(absent)") + " in " + std::to_string(c.fid));
        Page page = edit(c.approved, c.fid);
        EXPECT_EQ(Text("SELECT Subject FROM KDXTMessages WHERE ID=" + Id(m)), c.subject);
        EXPECT_EQ(Count("SELECT Approved FROM KDXTMessages WHERE ID=" + Id(m)), c.approvedAfter);
        EXPECT_EQ(page.Has("An error occured"), c.error) << page.body;
    }
}

// The attach and edit forms show a message only where the message page would and only for a
// message of the request's folder; the moderation notice names only such a message.
TEST_F(MessagePageTest, FormsAndNoticeShowOnlyAMessageTheVisitorMaySee) {
    const int32_t open = NewFolder(kRoot, "open");
    const int32_t other = NewFolder(kRoot, "other");
    const int32_t closed = NewFolder(kRoot, "closed");
    db.Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=" + Id(closed) +
            " AND GroupName='KELDRIX Users'");
    const int32_t fine = PostAt(open, "fine", 1);
    const int32_t pending = PostAt(open, "pending", 2);
    SetApproved("KDXTMessages", pending, false);
    const int32_t hidden = PostAt(closed, "hidden", 3);
    const int32_t elsewhere = PostAt(other, "elsewhere", 4);
    SetPage("[page_editmessage]", "EDIT <[messagesubject]>");
    SetPage("[page_attachfile]", "ATTACH <[messagesubject]>");
    SetPage("[page_attachfileadmin]", "ATTACH <[messagesubject]>");
    SetPage("[page_messageaddedmoderated]", "NOTICE <[messagesubject]>");
    enum Shows { Shown, Refused, Blank };
    struct Case {
        int action;
        int32_t message;
        int32_t fid;
        bool admin;
        Shows shows;
    } cases[] = {
        {3230, fine, open, false, Shown},       {3230, pending, open, false, Refused},
        {3230, hidden, open, false, Refused},   {3230, elsewhere, open, false, Refused},
        {3110, fine, open, false, Shown},       {3110, pending, open, false, Refused},
        {3110, hidden, open, false, Refused},   {3110, elsewhere, open, false, Refused},
        {3040, fine, open, false, Shown},       {3040, pending, open, false, Blank},
        {3040, hidden, open, false, Blank},     {3230, pending, open, true, Shown},
        {3230, hidden, closed, true, Shown},    {3230, hidden, open, true, Refused},
        {3110, elsewhere, open, true, Refused}, {3110, pending, open, true, Shown},
    };
    auto subject = [&](int32_t m) {
        return m == fine ? "fine" : m == pending ? "pending" : m == hidden ? "hidden" : "elsewhere";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + " " + subject(c.message) +
                     (c.admin ? " admin" : " forum"));
        Page page = Run(
            {"Action=" + std::to_string(c.action) + "&fid=" + Id(c.fid) + "&mid=" + Id(c.message),
             {},
             c.admin ? "Admin" : "",
             c.admin});
        EXPECT_EQ(page.Has(subject(c.message)), c.shows == Shown) << page.body;
        EXPECT_EQ(page.Has("sufficient rights"), c.shows == Refused) << page.body;
        if (c.shows == Blank) {
            EXPECT_TRUE(page.Has("NOTICE <>")) << page.body;
        }
    }

    // A posted form that stores nothing does not make another's message the visitor's own.
    Page posted = Run({"Action=3040&fid=" + Id(open) + "&mid=" + Id(pending), {{"x", "1"}}});
    EXPECT_TRUE(posted.Has("NOTICE <>")) << posted.body;
}

// A moderated poster who may attach gets the attach form of the new, unapproved message.
TEST_F(MessagePageTest, ModeratedPosterAttachesToTheNewMessage) {
    const int32_t f = NewFolder(kRoot, "moderated");
    AddMember("slow", {"KELDRIX Users", "Slow"});
    Grant("Slow", f, 16);  // posts moderated
    Grant("Slow", f, 64);  // may attach
    SetPage("[page_attachfile]", "ATTACH <[messagesubject]>");
    Page page = Run({"Action=3020&fid=" + Id(f) + "&iAction=2506",
                     {{"MessageSubject", "waiting"},
                      {"MessageBody", "b"},
                      {"MessageSenderName", "n"},
                      {"MessageSenderEmail", "e"},
                      {"MessageAttachFile", "1"}},
                     "slow"});
    EXPECT_TRUE(page.Has("ATTACH <waiting>")) << page.body;
    EXPECT_EQ(Count("SELECT Approved FROM KDXTMessages WHERE Subject='waiting'"), 0);
}

// Rows and pages carry the attachment's name, or nothing: no token stays in the page.
TEST_F(MessagePageTest, AttachmentPathIsTheFileOrEmpty) {
    const int32_t f = NewFolder(kRoot, "files");
    const int32_t with = PostAt(f, "with", 2);
    PostAt(f, "without", 1);
    db.Exec("INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (" +
            Id(with) + ", 0, 'plan.txt')");
    // A second row of the same message: the first one counts.
    db.Exec("INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (" +
            Id(with) + ", 0, 'later.txt')");
    SetLayout(f, 20, "", "", "M:[messagesubject]:[messagefilepath]|\n", "");
    Page rows = Run({"Action=2506&MVT=1&fid=" + Id(f)});
    EXPECT_TRUE(rows.Has("M:with:plan.txt|\nM:without:|")) << rows.body;
    // The replies of a threaded page carry theirs.
    const int32_t reply = PostAt(f, "reply", 3, with);
    db.Exec("INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (" +
            Id(reply) + ", 0, 'reply.txt')");
    EXPECT_TRUE(Run({"Action=2506&MVT=4&fid=" + Id(f)})
                    .Has("M:with:plan.txt|\nM:reply:reply.txt|\nM:without:|"));

    // The installation's own row of the forum home marks only the message with a file.
    db.Exec(
        "UPDATE KDXTFolders SET BodyMessage=(SELECT BodyMessage FROM KDXTFolders WHERE ID=1) "
        "WHERE ID=" +
        Id(f));
    Page seeded = Run({"Action=2506&MVT=1&fid=" + Id(f)});
    EXPECT_EQ(seeded.Count("data-file=\"plan.txt\""), 1u) << seeded.body;
    EXPECT_EQ(seeded.Count("data-file=\"\""), 1u);
    EXPECT_FALSE(seeded.Has("[messagefilepath]"));
    EXPECT_FALSE(seeded.Has("[output_messageisfileattached]"));
}

TEST_F(MessagePageTest, AddFormWithoutAMessageHasEmptyTokens) {
    SetPage("[page_addmessage]", "[linenumber]|[messageid]|[messagesubject]|[foldername]");
    EXPECT_TRUE(Run({"Action=3010&fid=1"}).Has("1|||Forum"));
}

}  // namespace
}  // namespace kdx::test
