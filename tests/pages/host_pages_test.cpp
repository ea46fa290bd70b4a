// The folder and message pages end to end: a forum published by the real host on a loopback
// port, its pages fetched over HTTP, an attachment uploaded and downloaded, and the main pages
// rendered by a headless browser when one is installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "pages/HostForum.h"
#include "platform/companions/webdir.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;

// Folders come first in the paged list and messages follow. With 3 folders, 25 messages and 10
// rows to a page, frm is the position of the first row across both kinds.
TEST_F(HostPagesTest, DefaultFolderPageSharesItsPagesBetweenFoldersAndMessages) {
    // The limit counts folders and messages together: the page at frm=1 holds 3 folders and 7
    // messages, not 3 folders and 10 messages.
    db.Exec("UPDATE KDXTFolders SET MsgPerPage=10 WHERE ID=1");
    for (const char* title : {"Announcements", "Help", "Lounge"}) NewFolder(title);
    // The third argument rises with the topic number, and the expectations below put the highest
    // one first, so Topic 25 heads the messages.
    for (int k = 1; k <= 25; ++k) Post(1, "Topic " + std::to_string(k), k);

    // Row 1 starts a page of 3 folders and Topics 25 to 19. Row 11 comes after 3 folders and 7
    // messages, so it is Topic 18. Row 3 is the last folder, which leaves 9 rows for messages from
    // Topic 25 on.
    struct Case {
        int frm;
        size_t folders, messages;
        const char* firstMessage;
    } cases[] = {{1, 3, 7, "Topic 25"}, {11, 0, 10, "Topic 18"}, {3, 1, 9, "Topic 25"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frm);
        HttpResult r = host.Get("/f1/keldrix.asp?Action=2506&MVT=1&frm=" + std::to_string(c.frm));
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(Count(r.body, "<tr class=\"kdxfolder\">"), c.folders);
        EXPECT_EQ(Count(r.body, "<tr class=\"kdxmessage\">"), c.messages);
        // The closing tag of the link is part of the search, so only a whole title that ends there
        // can match.
        EXPECT_NE(r.body.find(std::string(">") + c.firstMessage + "</a>"), std::string::npos);
        EXPECT_NE(r.body.find("kdxpaging"), std::string::npos);  // the bar
    }
}

// The uploaded content is HTML with a script. It has to come back byte for byte, but under headers
// that make a browser save it instead of running it as a page of the forum.
TEST_F(HostPagesTest, AttachmentIsUploadedAndServedAsADownload) {
    const int32_t m = Post(1, "With a file", 1);
    const std::string content = "<html><script>alert(1)</script></html>";
    // The upload is sent as Admin because a visitor without a login is not offered attachments in
    // folder 1, as AttachChoiceFollowsTheAttachRight checks.
    HttpResult upload = host.PostMultipart(
        "/f1/keldrix.asp?Action=3120&fid=1&mid=" + std::to_string(m) + "&iAction=2506",
        {{"File1", content, "page.html", "text/html"}}, As("Admin"));
    ASSERT_EQ(upload.status, 200);
    // The name in the upload folder is not the name that was sent, so it is read back from the
    // attachment row. Both the link and the download address below are built from it.
    const std::string name =
        db.Value("SELECT PathToFile FROM KDXTFilesAttachment WHERE MessageID=" + std::to_string(m))
            .AsString();
    // Without a stored name the checks below would look for a link to the bare upload folder, so
    // the test stops here and prints the reply to the upload.
    ASSERT_FALSE(name.empty()) << upload.body;

    HttpResult message = host.Get("/f1/keldrix.asp?Action=3250&fid=1&mid=" + std::to_string(m));
    // The link is relative: seen from /f1/keldrix.asp it leads to /f1/upload/, the path fetched
    // next.
    EXPECT_NE(message.body.find("href=\"upload/" + name + "\""), std::string::npos) << message.body;

    HttpResult file = host.Get("/f1/upload/" + name);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, content);
    EXPECT_NE(file.Header("Content-Disposition").find("attachment"), std::string::npos);
    // This header keeps a browser from guessing a type from the content, which here looks like a
    // page.
    EXPECT_EQ(file.Header("X-Content-Type-Options"), "nosniff");
}

// In the framed views the list's messages open in the message frame and every link of a
// frame keeps the view; the frameless pages carry no view at all.
TEST_F(HostPagesTest, FramedViewsKeepTheirFrames) {
    const int32_t f = NewFolder("Framed");
    const std::string m = std::to_string(Post(f, "Framed topic", 1));
    const std::string fid = std::to_string(f);
    // view is what the request carries, keys is what the links of the answer must carry on, and
    // target is the frame in which a message of the list opens. Only view 3 names a frame other
    // than the link's own.
    struct Case {
        std::string view, keys, target;
    } cases[] = {{"", "", "_self"},
                 {"&ForumView=2", "&ForumView=2", "_self"},
                 {"&ForumView=3", "&ForumView=3", "kdxbottomright"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        HttpResult list = host.Get("/f1/keldrix.asp?Action=2506&MVT=1&fid=" + fid + c.view);
        // The whole anchor is compared, so the order of the parameters in the address is part of
        // what the test holds fixed.
        EXPECT_NE(list.body.find("<a target=\"" + c.target +
                                 "\" href=\"/f1/keldrix.asp?Action=3250&fid=" + fid + "&mid=" + m +
                                 "&MVT=1&iAction=2506" + c.keys + "\">Framed topic</a>"),
                  std::string::npos)
            << list.body;
        EXPECT_NE(list.body.find("href=\"/f1/keldrix.asp?Action=2506" + c.keys + "\">Home</a>"),
                  std::string::npos);
        // Without a view the parameter has to be left out altogether; a link with a zero value
        // would fail here.
        EXPECT_EQ(list.body.find("ForumView=0"), std::string::npos);
        // The tree is asked for with fid=1, yet the link looked for is that of the new folder. The
        // closing quote after the keys shows that nothing follows them, which for the frameless
        // case means no view parameter.
        HttpResult tree = host.Get("/f1/keldrix.asp?Action=2503&fid=1" + c.view);
        EXPECT_NE(tree.body.find("Action=2506&fid=" + fid + c.keys + "\""), std::string::npos)
            << tree.body;
        HttpResult message =
            host.Get("/f1/keldrix.asp?Action=3250&fid=" + fid + "&mid=" + m + c.view);
        // The request names no MVT, so the value 1 in this link is supplied by the page itself,
        // followed directly by the view.
        EXPECT_NE(message.body.find("&MVT=1" + c.keys + "\""), std::string::npos) << message.body;
    }
}

// A download keeps the name it was uploaded with, typed by its extension; the message page
// names the file and its size. A database made before names were kept gets the column with
// the first upload, and a file stored before then keeps its stored name.
TEST_F(HostPagesTest, DownloadKeepsTheUploadedName) {
    // Removing the column puts the table in its older shape. The first case of the loop therefore
    // also covers adding the column back, and the later cases run with it in place.
    db.Exec("ALTER TABLE KDXTFilesAttachment DROP COLUMN FileName");
    struct Case {
        const char* what;
        std::string uploaded;
        // The plain filename part is ASCII only, with one underscore for each byte outside it: the
        // a-umlaut is the two bytes C3 A4 in UTF-8 and becomes two underscores. The filename* part
        // carries the same bytes as %C3%A4 and appears only when the name needs it.
        std::string disposition;  // expected Content-Disposition
        std::string type;
        // On the page the name is escaped as HTML, while the header keeps it as it was sent: the
        // name with <v2> shows the difference.
        std::string link;  // the link text on the message page
    } cases[] = {
        {"plain name", "report.pdf", "attachment; filename=\"report.pdf\"", "application/pdf",
         ">report.pdf</a>"},
        {"name outside ASCII", "Protokoll M\xC3\xA4rz.txt",
         "attachment; filename=\"Protokoll M__rz.txt\"; filename*=UTF-8''Protokoll%20M%C3%A4rz.txt",
         "text/plain", ">Protokoll M\xC3\xA4rz.txt</a>"},
        {"markup in the name", "Plan <v2> & notes.html",
         "attachment; filename=\"Plan <v2> & notes.html\"", "text/html",
         ">Plan &lt;v2&gt; &amp; notes.html</a>"},
        {"no extension", "README", "attachment; filename=\"README\"", "application/octet-stream",
         ">README</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t m = Post(1, c.what, 1);
        // 1536 bytes divided by 1024 is 1.5, the size the message page has to show below.
        const std::string content(1536, 'x');
        // Each part is declared as application/octet-stream, whatever its name. An answer of
        // application/pdf or text/plain can therefore come only from the extension, not from what
        // the sender claimed.
        host.PostMultipart(
            "/f1/keldrix.asp?Action=3120&fid=1&mid=" + std::to_string(m) + "&iAction=2506",
            {{"File1", content, c.uploaded, "application/octet-stream"}}, As("Admin"));
        // Each case posts a message of its own, so the message ID leads to exactly the file
        // uploaded in this round.
        const std::string stored = db.Value(
                                         "SELECT PathToFile FROM KDXTFilesAttachment WHERE "
                                         "MessageID=" +
                                         std::to_string(m))
                                       .AsString();
        ASSERT_FALSE(stored.empty());
        HttpResult file = host.Get("/f1/upload/" + stored);
        EXPECT_EQ(file.body, content);
        EXPECT_EQ(file.Header("Content-Disposition"), c.disposition);
        EXPECT_EQ(file.Header("Content-Type"), c.type);
        EXPECT_EQ(file.Header("X-Content-Type-Options"), "nosniff");
        HttpResult page = host.Get("/f1/keldrix.asp?Action=3250&fid=1&mid=" + std::to_string(m));
        EXPECT_NE(page.body.find(c.link), std::string::npos) << page.body;
        EXPECT_NE(page.body.find("<span class=\"kdxsize\">1.5 KB</span>"), std::string::npos);
    }

    // A file stored before names were kept: its stored name, as an unknown type.
    const int32_t old = Post(1, "older file", 2);
    // The file is written straight into the upload folder, past the upload handler. The stream is
    // a temporary that is closed at the end of this statement, so its content is on disk before
    // the host is asked for it.
    std::ofstream(webdir / "upload" / "01022024080000-0123456789abcdef") << "old";
    // FileName is left out of the insert, so the row looks like one stored before names were kept.
    // This has to come after the loop, whose first upload brings the column back.
    db.Exec("INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (" +
            std::to_string(old) + ", 0, '01022024080000-0123456789abcdef')");
    HttpResult file = host.Get("/f1/upload/01022024080000-0123456789abcdef");
    // With no uploaded name to fall back on, the stored one is offered. It has no extension, which
    // gives the general type checked next.
    EXPECT_EQ(file.Header("Content-Disposition"),
              "attachment; filename=\"01022024080000-0123456789abcdef\"");
    EXPECT_EQ(file.Header("Content-Type"), "application/octet-stream");
}

// The choice to attach a file is offered only to those who may attach in the folder; a post
// that asks for one without the right is stored and says that the file could not follow.
TEST_F(HostPagesTest, AttachChoiceFollowsTheAttachRight) {
    struct Case {
        const char* login;
        bool offered;
    } cases[] = {{"", false}, {"Admin", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        // An empty login means a visitor: the first character is then the terminating zero, and
        // the request goes out with default options.
        const RequestOptions who = *c.login ? As(c.login) : RequestOptions{};
        // The new-thread form and the reply form are both checked. The list is built anew for each
        // login, so each round replies to a fresh message.
        for (const std::string form :
             {std::string("Action=3010&fid=1&iAction=2506"),
              "Action=3260&fid=1&mid=" + std::to_string(Post(1, "to reply to", 1)) +
                  "&iAction=2506"}) {
            HttpResult r = host.Get("/f1/keldrix.asp?" + form, who);
            // Both sides are truth values, so the same line demands the choice for Admin and its
            // absence for the visitor.
            EXPECT_EQ(r.body.find("Attach a file next") != std::string::npos, c.offered) << form;
        }
    }
    // The post is sent without a login and asks for a file although the form never offered that.
    // The server has to decide by the right itself and not rely on what its form showed.
    HttpResult post = host.PostForm("/f1/keldrix.asp?Action=3020&fid=1&iAction=2506",
                                    {{"MessageSubject", "asked for a file"},
                                     {"MessageBody", "text"},
                                     {"MessageAttachFile", "1"}});
    EXPECT_NE(post.body.find("<h1>Your message has been posted without the file.</h1>"),
              std::string::npos)
        << post.body;
    // The missing right costs only the file: the message itself must be stored, and only once.
    EXPECT_EQ(
        db.Value("SELECT COUNT(*) FROM KDXTMessages WHERE Subject='asked for a file'").AsLong(), 1);
}

// The grant form ticks several groups and several rights: each group gets each right, and
// the list shows them by name with yes/no. A code that is no number stores nothing.
TEST_F(HostPagesTest, OneGrantGivesSeveralRightsToSeveralGroups) {
    const int32_t f = NewFolder("Granted");
    // Access rows the folder received when it was made are removed, so only the grants made below
    // remain in the table.
    db.Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(f));
    // The comma inside the group name is the point: if the posted names were joined with commas
    // and split again, this one group would fall into "Readers" and "Writers".
    db.Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('Readers, Writers', '', 0)");
    // Admin's visit is stamped as now before kdxadmin.asp is opened; the other tests here that use
    // the administration pages do the same first.
    SetVisitStamps(db.ConnectionString(), "Admin", std::nullopt, vb::Now());
    const std::string grant = "/f1/kdxadmin.asp?Action=5020&iAction=5000&fid=" + std::to_string(f);
    // The rows pile up from case to case, so the loop calls this before and after each post and
    // compares only the difference.
    auto rows = [&] {
        return db.Value("SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(f))
            .AsLong();
    };

    HttpResult form =
        host.Get("/f1/kdxadmin.asp?Action=5010&iAction=5000&fid=" + std::to_string(f), As("Admin"));
    // The value of the tick box ends in the separator @KDXIS@, which marks where a name stops and
    // lets the comma inside it pass unharmed.
    EXPECT_NE(form.body.find("name=\"GroupsList\" value=\"Readers, Writers@KDXIS@\""),
              std::string::npos)
        << form.body;
    EXPECT_NE(form.body.find("name=\"AccessPermissionsList\" value=\"64\"> Attach File"),
              std::string::npos);

    // The fields are a list of pairs and not a map because ticked boxes repeat the same field
    // name, once for each tick.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> fields;
        // Two groups times two rights give 4 rows. In the last case 64 alone would be a valid
        // right, but the bad code beside it refuses the whole grant, so the count is 0 and not 1.
        int64_t added;
    } cases[] = {
        {"two groups, two rights",
         {{"GroupsList", "KELDRIX Users@KDXIS@"},
          {"GroupsList", "Readers, Writers@KDXIS@"},
          {"AccessPermissionsList", "64"},
          {"AccessPermissionsList", "128"}},
         4},
        {"one group and one right, as the combo boxes post them",
         {{"GroupsList", "KELDRIX Users"}, {"AccessPermissionsList", "1024"}},
         1},
        {"nothing ticked", {{"SourceDS", ""}}, 0},
        {"no right ticked", {{"GroupsList", "KELDRIX Users@KDXIS@"}}, 0},
        {"a code that is no number",
         {{"GroupsList", "KELDRIX Users@KDXIS@"},
          {"AccessPermissionsList", "64"},
          {"AccessPermissionsList", "lots"}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t before = rows();
        host.PostForm(grant, c.fields, As("Admin"));
        EXPECT_EQ(rows() - before, c.added);
    }
    // The group with the comma must own exactly the rows for 64 and 128 under its full name. The
    // count of 4 above could not tell which group received them.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTFolderAccess WHERE GroupName='Readers, Writers' "
                       "AND Permission IN (64, 128) AND FolderID=" +
                       std::to_string(f))
                  .AsLong(),
              2);

    HttpResult list =
        host.Get("/f1/kdxadmin.asp?Action=5000&fid=" + std::to_string(f), As("Admin"));
    EXPECT_NE(list.body.find("<td>Attach File</td><td>no</td>"), std::string::npos) << list.body;
    // The code 64 may not show through in brackets where the name of the right belongs.
    EXPECT_EQ(list.body.find("(64)"), std::string::npos);
}

// A post goes only into a folder of the tree, whatever "fid" says, and a reply only to a
// message the reply form would show; a refused one is the error page and stores nothing.
TEST_F(HostPagesTest, PostsAndRepliesGoOnlyWhereTheFormsLead) {
    // The message is posted normally and then set back to unapproved in the database, so its ID is
    // valid and only its state can cause the refusal.
    const int32_t pending = Post(1, "Pending", 1);
    db.Exec("UPDATE KDXTMessages SET Approved=0 WHERE ID=" + std::to_string(pending));
    SetVisitStamps(db.ConnectionString(), "Admin", std::nullopt, vb::Now());
    // Rows of the folder table with a negative parent are layout rows, not folders of the tree.
    // Using a real one shows that the existence of the ID is not enough to post there.
    const std::string layout =
        db.Value("SELECT MIN(ID) FROM KDXTFolders WHERE ParentID<0").AsString();
    // All cases share this subject, so a single count after the loop covers them together.
    const std::vector<std::pair<std::string, std::string>> form = {{"MessageSubject", "Astray"},
                                                                   {"MessageBody", "b"}};
    struct Case {
        const char* what;
        std::string query;
        // The cases with a bad folder are sent as Admin, so the refusal cannot be put down to a
        // missing login. The reply to the unapproved message is tried as a visitor on the forum
        // page and as Admin on the administration page.
        bool admin;
        // Only the last case names another page; the others take this default.
        const char* page = "keldrix.asp";
    } cases[] = {
        {"no fid", "Action=3020&iAction=2506", true},
        {"fid not a number", "Action=3020&fid=abc&iAction=2506", true},
        {"fid 0", "Action=3020&fid=0&iAction=2506", true},
        {"fid negative", "Action=3020&fid=-2500&iAction=2506", true},
        {"a layout row", "Action=3020&fid=" + layout + "&iAction=2506", true},
        {"no such folder", "Action=3020&fid=9999&iAction=2506", true},
        {"a reply to an unapproved message",
         "Action=3270&fid=1&mid=" + std::to_string(pending) + "&iAction=2506", false},
        {"a reply to an unapproved message on the administration page",
         "Action=3270&fid=1&mid=" + std::to_string(pending) + "&iAction=2505", true,
         "kdxadmin.asp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResult r = host.PostForm("/f1/" + std::string(c.page) + "?" + c.query, form,
                                     c.admin ? As("Admin") : RequestOptions{});
        EXPECT_NE(r.body.find("<p>You can't perform this task because you don't have "
                              "sufficient rights</p>"),
                  std::string::npos)
            << r.body;
    }
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTMessages WHERE Subject='Astray'").AsLong(), 0);

    // The reply form refuses the same reply.
    HttpResult replyForm =
        host.Get("/f1/keldrix.asp?Action=3260&fid=1&mid=" + std::to_string(pending));
    EXPECT_NE(replyForm.body.find("sufficient rights"), std::string::npos) << replyForm.body;
    // Into a folder of the tree the same post is stored.
    host.PostForm("/f1/keldrix.asp?Action=3020&fid=1&iAction=2506", form, As("Admin"));
    // The same fields and login now store one message, which shows that the refusals above came
    // from the target and not from the content of the form.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTMessages WHERE Subject='Astray'").AsLong(), 1);
}

// A reply moved on its own into another folder heads a thread there: the threaded views of
// the target list it with its replies.
TEST_F(HostPagesTest, AMovedReplyHeadsItsOwnThreadInTheTarget) {
    const int32_t target = NewFolder("Target");
    const int32_t root = Post(1, "Root", 1);
    // The new message is found as the highest ID. That holds because the test makes one post at a
    // time and reads the ID right after it.
    auto reply = [&](int32_t to, const std::string& subject) {
        host.PostForm(
            "/f1/keldrix.asp?Action=3270&fid=1&mid=" + std::to_string(to) + "&iAction=2506",
            {{"MessageSubject", subject}, {"MessageBody", "b"}});
        return static_cast<int32_t>(db.Value("SELECT MAX(ID) FROM KDXTMessages").AsLong());
    };
    // The thread is now three deep: Root, the reply that will be moved, and below that a reply of
    // its own. Moving the middle one cuts the thread in two.
    const int32_t moved = reply(root, "Moved reply");
    reply(moved, "Its own reply");
    // The lst value decodes to the letter m, the ID and the separator @KDXIS@. The folder to move
    // to is not in the address but in the posted form.
    HttpResult move = host.PostForm(
        "/f1/keldrix.asp?Action=2620&fid=1&lst=m" + std::to_string(moved) + "%40KDXIS%40",
        {{"target", std::to_string(target)}}, As("Admin"));
    ASSERT_EQ(move.status, 200);
    EXPECT_EQ(
        db.Value("SELECT FolderID FROM KDXTMessages WHERE ID=" + std::to_string(moved)).AsLong(),
        target)
        << move.body;

    for (const char* view : {"2", "4"}) {
        SCOPED_TRACE(std::string("MVT=") + view);
        HttpResult there =
            host.Get("/f1/keldrix.asp?Action=2506&fid=" + std::to_string(target) + "&MVT=" + view);
        EXPECT_NE(there.body.find(">Moved reply</a>"), std::string::npos) << there.body;
        // View 2 lists only the head of the thread, one row. View 4 lists its reply as well, two
        // rows, which shows that the reply went along with the moved message.
        EXPECT_EQ(Count(there.body, "<tr class=\"kdxmessage\">"), view[0] == '4' ? 2u : 1u);
        // The old folder keeps the root, and the moved message is gone from it: a move must not
        // leave a copy behind.
        HttpResult here = host.Get("/f1/keldrix.asp?Action=2506&fid=1&MVT=" + std::string(view));
        EXPECT_NE(here.body.find(">Root</a>"), std::string::npos);
        EXPECT_EQ(here.body.find("Moved reply"), std::string::npos);
    }
}

// An unapproved folder hides everything below it on the forum page from those who may not
// approve it: its approved sub-folder, that folder's page and messages, and search results.
TEST_F(HostPagesTest, AnUnapprovedFolderHidesEverythingBelowIt) {
    const int32_t hidden = NewFolder("Hidden");
    // The sub-folder is made through the add-folder form, where fid names the parent, so it ends
    // up below the hidden folder as one made by a user would.
    host.PostForm("/f1/keldrix.asp?Action=2520&fid=" + std::to_string(hidden) + "&iAction=2506",
                  {{"FolderName", "Below"}, {"FolderDescription", "Under the hidden one"}},
                  As("Admin"));
    const int32_t below =
        static_cast<int32_t>(db.Value("SELECT MAX(ID) FROM KDXTFolders").AsLong());
    // If the form had stored nothing, the highest ID would still be that of the parent, and the
    // checks below would look at the wrong folder.
    ASSERT_NE(below, hidden);
    const int32_t secret = Post(below, "Needle below", 3);
    // Only the parent loses its approval, and only once its contents exist. The sub-folder and the
    // message keep their own state, so whatever hides them must come from looking up the tree.
    db.Exec("UPDATE KDXTFolders SET Approved=0 WHERE ID=" + std::to_string(hidden));
    const std::string fid = "&fid=" + std::to_string(below);
    // These are the ways in from the side: the sub-folder's two pages and the message by direct
    // address, the search, and two folder views of folder 1. The last one also names the hidden
    // folder in fte, as if its branch had been opened.
    const std::string pages[] = {
        "Action=2506" + fid,
        "Action=2505" + fid,
        "Action=3250" + fid + "&mid=" + std::to_string(secret),
        "Action=2950&ValueToSearch=Needle",
        "Action=2506&fid=1&FVT=4",
        "Action=2506&fid=1&FVT=2&fte=1%40KDXIS%40" + std::to_string(hidden) + "%40KDXIS%40",
    };
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        HttpResult visitor = host.Get("/f1/keldrix.asp?" + page);
        EXPECT_EQ(visitor.body.find("Needle below"), std::string::npos) << visitor.body;
        // The brackets around the name limit the match to the text of an element, apart from the
        // message subject checked above.
        EXPECT_EQ(visitor.body.find(">Below<"), std::string::npos) << visitor.body;
    }
    // What stays shown is still found, and its page walks the search's threads.
    const int32_t shown = Post(1, "Needle shown", 4);
    for (const char* view : {"1", "2"}) {
        HttpResult found =
            host.Get("/f1/keldrix.asp?Action=3250&fid=1&mid=" + std::to_string(shown) +
                     "&ValueToSearch=Needle&MVT=" + view);
        EXPECT_EQ(found.status, 200);
        EXPECT_NE(found.body.find("Needle shown"), std::string::npos) << view << found.body;
    }
    HttpResult search = host.Get("/f1/keldrix.asp?Action=2950&ValueToSearch=Needle");
    EXPECT_NE(search.body.find("Needle shown"), std::string::npos) << search.body;
    // An administrator approves folders: the folder page shows them what lies below.
    HttpResult adminPage = host.Get("/f1/keldrix.asp?Action=2506" + fid, As("Admin"));
    // The same address that showed the visitor nothing now shows the message, so the content was
    // withheld and not lost.
    EXPECT_NE(adminPage.body.find("Needle below"), std::string::npos) << adminPage.body;
}

// Archiving deletes threads: a link does nothing, the archive page's form (a bare submit
// button) archives.
TEST_F(HostPagesTest, ArchivingRunsOnlyForAPostedForm) {
    const int32_t old = Post(1, "Old thread", 1);
    db.Exec("UPDATE KDXTFolders SET MaxMsgAge=1 WHERE ID=1");
    // The query is kept as text because it is run twice, after the link and after the form, and
    // must ask the same question both times.
    const std::string live = "SELECT COUNT(*) FROM KDXTMessages WHERE ID=" + std::to_string(old);
    // Address and login are the same as in the post below, so the method of the request is the
    // only thing that can make the difference.
    HttpResult link = host.Get("/f1/keldrix.asp?Action=7010&iAction=2506&fid=1", As("Admin"));
    EXPECT_EQ(link.status, 200);
    EXPECT_EQ(db.Value(live).AsLong(), 1);
    // The form is posted with no fields, as a button without a name sends nothing. The handler
    // must go by the request being a post, not by finding a field in it.
    host.PostForm("/f1/keldrix.asp?Action=7010&iAction=2506&fid=1", {}, As("Admin"));
    EXPECT_EQ(db.Value(live).AsLong(), 0);
    // The message must turn up in the archive table under its old ID: archiving moves it there and
    // does not merely delete it.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTArchiveMessages WHERE ID=" + std::to_string(old))
                  .AsLong(),
              1);
}

// A page about a folder, message, group, user or tag that does not exist is the error page
// that says so; a link to a handler that needs a posted form shows the page it leads to.
TEST_F(HostPagesTest, MissingThingsAndLinksToFormHandlersGetClearPages) {
    // This message serves the cases for things that exist, and its title is what the folder page
    // shows when a link to a posting handler leads back there.
    const int32_t m = Post(1, "Here", 1);
    SetVisitStamps(db.ConnectionString(), "Admin", std::nullopt, vb::Now());
    struct Case {
        const char* what;
        std::string path;
        // The text also decides on a further check: where it contains "does not exist", the loop
        // searches the page for unreplaced tokens too.
        const char* shows;
    } cases[] = {
        {"folder page", "keldrix.asp?Action=2506&fid=9999",
         "The folder you asked for does not exist"},
        {"flat page", "keldrix.asp?Action=2505&fid=9999",
         "The folder you asked for does not exist"},
        {"edit-folder form", "kdxadmin.asp?Action=2590&fid=9999",
         "The folder you asked for does not exist"},
        {"new-thread form", "keldrix.asp?Action=3010&fid=9999",
         "The folder you asked for does not exist"},
        {"subscriptions of a folder", "kdxadmin.asp?Action=6500&fid=9999",
         "The folder you asked for does not exist"},
        // The forms about a folder, asked without one.
        {"edit-folder form without fid", "kdxadmin.asp?Action=2590",
         "The folder you asked for does not exist"},
        {"add-folder form without fid", "kdxadmin.asp?Action=2510",
         "The folder you asked for does not exist"},
        {"layout editor without fid", "kdxadmin.asp?Action=2900",
         "The folder you asked for does not exist"},
        {"layout part editor with fid 0", "kdxadmin.asp?Action=2905&fid=0",
         "The folder you asked for does not exist"},
        {"new-thread form without fid", "kdxadmin.asp?Action=3010",
         "The folder you asked for does not exist"},
        {"new-thread form on the forum page without fid", "keldrix.asp?Action=3010",
         "The folder you asked for does not exist"},
        {"add-folder form on the forum page, fid not a number", "keldrix.asp?Action=2510&fid=x",
         "The folder you asked for does not exist"},
        // The subscription list without a folder offers to pick one.
        {"subscriptions without fid", "kdxadmin.asp?Action=6500", "name=\"fid\""},
        {"subscribing to a message", "keldrix.asp?Action=6520&fid=1&mid=9999",
         "The message you asked for does not exist"},
        {"message page", "keldrix.asp?Action=3250&fid=1&mid=9999",
         "The message you asked for does not exist"},
        {"reply form", "keldrix.asp?Action=3260&fid=1&mid=9999",
         "The message you asked for does not exist"},
        {"message page without mid", "keldrix.asp?Action=3250&fid=1",
         "The message you asked for does not exist"},
        {"members of a group", "kdxadmin.asp?Action=3580&gid=Nobody",
         "The group you asked for does not exist"},
        {"non-members of a group", "kdxadmin.asp?Action=3590&gid=Nobody",
         "The group you asked for does not exist"},
        {"edit-group form", "kdxadmin.asp?Action=3560", "The group you asked for does not exist"},
        {"edit-user form", "kdxadmin.asp?Action=4040&uid=nobody",
         "The user you asked for does not exist"},
        {"groups of a user", "kdxadmin.asp?Action=4060&uid=nobody",
         "The user you asked for does not exist"},
        {"other groups of a user", "kdxadmin.asp?Action=4070&uid=nobody",
         "The user you asked for does not exist"},
        {"tag editor", "kdxadmin.asp?Action=2020&tid=%5Bnosuchtag%5D",
         "The tag you asked for does not exist"},
        {"stored tag preview", "kdxadmin.asp?Action=2050&tid=%5Bnosuchtag%5D",
         "The tag you asked for does not exist"},
        // What exists still shows.
        {"an existing message", "keldrix.asp?Action=3250&fid=1&mid=" + std::to_string(m), "Here"},
        {"an existing group", "kdxadmin.asp?Action=3580&gid=KELDRIX%20Administrators",
         "KELDRIX Administrators"},
        {"an existing user", "kdxadmin.asp?Action=4040&uid=Admin", "Admin"},
        // Links to handlers that need a posted form.
        {"add a folder", "keldrix.asp?Action=2520&fid=1&iAction=2506", ">Here</a>"},
        {"post a message", "keldrix.asp?Action=3020&fid=1&iAction=2506", ">Here</a>"},
        {"reply, from nowhere", "keldrix.asp?Action=3270&fid=1&mid=" + std::to_string(m),
         "<title>Reply - KELDRIX</title>"},
        {"sign in", "keldrix.asp?Action=4005", "<h1>Sign in</h1>"},
        {"send the reminder", "keldrix.asp?Action=4140", "<h1>Sign in</h1>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case runs as Admin, so a refusal for lack of rights cannot stand in for the
        // message about the missing thing.
        HttpResult r = host.Get("/f1/" + c.path, As("Admin"));
        // The error pages are ordinary answers with status 200 as well, so only the text tells
        // them from a page that worked.
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find(c.shows), std::string::npos) << r.body;
        if (std::string(c.shows).find("does not exist") != std::string::npos) {
            // For the tag cases, whose tid decodes to [nosuchtag], this also means that the page
            // may not repeat the name that was asked for.
            EXPECT_EQ(r.body.find('['), std::string::npos) << "a raw token: " << r.body;
        }
    }
}

// The browser named on PATH, or "".
std::string FindChromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        // The shell reports through its exit code whether the name can be run; its output is
        // thrown away. The first name found wins, and the tests skip themselves when there is
        // none.
        std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return name;
    }
    return "";
}

// The layout preview shows the posted part to an administrator only, and sandboxed.
TEST_F(HostPagesTest, LayoutPreviewIsSandboxedAndForAdministratorsOnly) {
    const std::vector<std::pair<std::string, std::string>> form = {
        {"FieldName", "Header"}, {"FolderPart", "<p>PREVIEW</p><script>alert(1)</script>"}};
    HttpResult admin = host.PostForm("/f1/keldrix.asp?Action=2920&fid=1", form, As("Admin"));
    ASSERT_EQ(admin.status, 200);
    EXPECT_NE(admin.body.find("<p>PREVIEW</p>"), std::string::npos) << admin.body;
    // A sandbox policy without any exceptions keeps the browser from running scripts and gives the
    // page an origin of its own, so the posted script stays inert although it is sent back as it
    // came.
    EXPECT_EQ(admin.Header("Content-Security-Policy"), "sandbox");

    HttpResult visitor = host.PostForm("/f1/keldrix.asp?Action=2920&fid=1", form);
    EXPECT_EQ(visitor.body.find("PREVIEW"), std::string::npos) << visitor.body;
    EXPECT_NE(visitor.body.find("sufficient rights"), std::string::npos) << visitor.body;
    // The visitor also posts the same part to action 2910. The count that follows looks into the
    // stored headers, since an error page alone would not show that nothing was written.
    host.PostForm("/f1/keldrix.asp?Action=2910&fid=1", form);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTFolders WHERE Header LIKE '%PREVIEW%'").AsLong(),
              0);
}

// The browser named on PATH, or "".
std::string FindChromium();

// What a browser makes of a page: the text it shows (hidden elements left out), then
// "@valid=" and, for each form, whether it would submit. The page is read from a file beside
// the installation's stylesheet.
std::string RenderedText(const std::string& chromium, const std::string& html) {
    TempDir dir;
    // The copy lies beside the page so that a relative link to the stylesheet works. The text read
    // below depends on it, because styles decide what is hidden.
    stdfs::copy_file(ShareDir() / "masterdir" / "webdir" / "keldrix.css",
                     dir.path() / "keldrix.css");
    // The text is read before the new element is added, so the probe does not report itself. For
    // two forms the line may read "@valid=true,false". A clip is counted only if it has an
    // offsetParent, which an element hidden with display:none lacks.
    const std::string probe =
        "<script>var o=document.createElement('pre');o.id='kdxprobe';o.textContent="
        "document.body.innerText+'\\n@valid='+Array.from(document.forms).map(function(f){"
        "return f.checkValidity()}).join(',')+'\\n@clips='+Array.from(document.querySelectorAll("
        "'.kdxclip')).filter(function(c){return c.offsetParent!==null}).length;"
        "document.body.appendChild(o);</script>";
    std::string page = html;
    // The script goes in front of the last closing body tag, when all forms and marks have been
    // parsed. A page without that tag gets it at the end.
    const size_t end = page.rfind("</body>");
    page.insert(end == std::string::npos ? page.size() : end, probe);
    std::ofstream(dir.path() / "page.html", std::ios::binary) << page;
    std::string flags =
        " --headless --disable-gpu --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --allow-file-access-from-files "
        "--user-data-dir=" +
        (dir.path() / "profile").string();
    // Chromium does not start as root with its sandbox on, which is the usual case in a container.
    if (::geteuid() == 0) flags += " --no-sandbox";
    const stdfs::path out = dir.path() / "dom.html";
    // The dumped document is the state after the scripts have run, so it holds the element the
    // probe added. The time limit ends a browser that hangs.
    const std::string cmd = "timeout 60 " + chromium + flags + " --dump-dom 'file://" +
                            (dir.path() / "page.html").string() + "' > " + out.string() +
                            " 2>/dev/null";
    // A failure is returned as text and not raised: it contains none of the strings the callers
    // look for, so their checks fail and print it.
    if (std::system(cmd.c_str()) != 0) return "(the browser failed)";
    const std::string dom = ReadFile(out);
    std::smatch m;
    // A dot would not match line breaks in this regex dialect, hence the class of all characters.
    // The match is lazy and ends at the first closing tag.
    if (!std::regex_search(dom, m, std::regex("<pre id=\"kdxprobe\">([\\s\\S]*?)</pre>")))
        return "(no probe)";
    std::string text = m[1].str();
    // The ampersand has to come last. Text that showed "&lt;" is dumped as "&amp;lt;"; with the
    // ampersand first it would become "&lt;" and then wrongly "<".
    for (const auto& [ref, c] :
         {std::pair<const char*, const char*>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
        text = vb::Replace(text, ref, c);
    return text;
}

// In a browser: the forum bar offers sign-in to visitors and the member's own links to
// members, the clip marks only the message with a file, and the edit form saves a message
// whose stored address is not a valid address.
TEST_F(HostPagesTest, BarClipAndEditFormBehaveInABrowser) {
    const std::string chromium = FindChromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed: the check is skipped";

    const int32_t with = Post(1, "With file", 2);
    const int32_t without = Post(1, "Without file", 1);
    // Only the table row is made, with no file behind it: the mark in the list is expected from
    // the row alone.
    db.Exec("INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (" +
            std::to_string(with) + ", 0, 'plan.txt')");
    // The address is written directly to the database, so the form below meets a stored value that
    // no input check has seen.
    db.Exec("UPDATE KDXTMessages SET UserEmail='not an address' WHERE ID=" +
            std::to_string(without));

    struct Case {
        std::string login;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"", {"Sign in", "Register", "With file"}, {"Signed in as", "Administration"}},
        {"Admin", {"Signed in as Admin", "Administration", "Switch user"}, {"Register"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        HttpResult r = host.Get("/f1/keldrix.asp?Action=2506&MVT=1",
                                c.login.empty() ? RequestOptions{} : As(c.login));
        // The page is judged as rendered: words that are in the HTML but hidden by the stylesheet
        // do not count as shown.
        const std::string text = RenderedText(chromium, r.body);
        for (const std::string& t : c.shown) EXPECT_NE(text.find(t), std::string::npos) << t;
        for (const std::string& t : c.hidden) EXPECT_EQ(text.find(t), std::string::npos) << t;
        // The attachment mark is the stylesheet's icon, shown only on the row with a file.
        EXPECT_NE(text.find("@clips=1"), std::string::npos) << text;
    }

    SetVisitStamps(db.ConnectionString(), "Admin", std::nullopt, vb::Now());
    HttpResult edit =
        host.Get("/f1/kdxadmin.asp?Action=3230&fid=1&mid=" + std::to_string(without), As("Admin"));
    // This makes sure that the bad address really stands in the form. Without it a valid form
    // would prove nothing.
    ASSERT_NE(edit.body.find("value=\"not an address\""), std::string::npos) << edit.body;
    const std::string text = RenderedText(chromium, edit.body);
    // The browser's own field check must pass; a field of type email holding this value would fail
    // it and block saving the message.
    EXPECT_NE(text.find("@valid=true"), std::string::npos) << text;
}

// Here the browser loads the pages from the running host itself, not from a saved copy, and runs
// twice for each page: once for the document, once for a picture.
TEST_F(HostPagesTest, MainPagesRenderInAHeadlessBrowser) {
    const std::string chromium = FindChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed: the rendering check is skipped";

    NewFolder("Help");
    const int32_t m = Post(1, "Hello there", 1);
    struct Case {
        std::string path;
        // The dump is markup and not plain text, so tags can be part of an expectation: the <br>
        // shows that a line break in a message body reaches the page.
        std::vector<std::string> expected;  // texts the rendered document holds
    } cases[] = {
        {"/f1/keldrix.asp?Action=2506", {"<h1>Forum</h1>", "Hello there", "Help", "New thread"}},
        {"/f1/keldrix.asp?Action=3250&fid=1&mid=" + std::to_string(m),
         {"<h1>Hello there</h1>", "Text of Hello there<br>second line", "Reply"}},
        {"/f1/keldrix.asp?Action=2502&FVT=2", {"Folders", "Help"}},
        {"/f1/keldrix.asp?Action=3010&fid=1", {"New thread in Forum", "MessageSubject"}},
    };
    // One directory serves all cases: the browser profile is reused, and the dump and the picture
    // are overwritten by the next page.
    TempDir profile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const stdfs::path out = profile.path() / "dom.html";
        const stdfs::path shot = profile.path() / "page.png";
        std::string flags =
            " --headless --disable-gpu --disable-quic --no-first-run "
            "--disable-background-networking --disable-component-update "
            "--disable-sync --user-data-dir=" +
            (profile.path() / "profile").string();
        if (::geteuid() == 0) flags += " --no-sandbox";
        // The quotes are needed because the address contains ampersands, which the shell would
        // otherwise take as the end of a command to run in the background.
        const std::string url = "'" + host.BaseUrl() + c.path + "'";
        // The test stops if the browser fails, since the dump read next would be missing or
        // incomplete.
        ASSERT_EQ(std::system(("timeout 60 " + chromium + flags + " --dump-dom " + url + " > " +
                               out.string() + " 2>/dev/null")
                                  .c_str()),
                  0);
        const std::string dom = ReadFile(out);
        for (const std::string& text : c.expected)
            EXPECT_NE(dom.find(text), std::string::npos) << text << "\n" << dom;
        EXPECT_EQ(std::system(("timeout 60 " + chromium + flags + " --window-size=1024,768 " +
                               "--screenshot=" + shot.string() + " " + url + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        // A missing picture counts as size 0 and fails the comparison, where asking for its size
        // would throw. The lower limit demands more than a nearly empty file.
        EXPECT_GT(stdfs::exists(shot) ? stdfs::file_size(shot) : 0, 5000u);
        // KDX_PAGES_SCREENSHOTS=DIR keeps the pictures for a look by eye.
        if (const char* keep = std::getenv("KDX_PAGES_SCREENSHOTS"); keep && stdfs::exists(shot))
            stdfs::copy_file(shot,
                             stdfs::path(keep) / ("page" + std::to_string(&c - cases) + ".png"),
                             stdfs::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace kdx::test
