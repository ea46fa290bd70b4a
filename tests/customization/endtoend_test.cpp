// The tag editor over HTTP, served by the real host on the installation's own site: the
// administrator opens a tag, saves what the form shows, and previews a posted body.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace kdx::test {
namespace {

// The steps lean on one another: the sign-in gives the cookie that the later requests carry, the
// editor is checked against a row written straight to the database, and the save posts a slightly
// different body so that an unchanged row can't pass for a stored one.
TEST(CustomizationOverHttp, EditSaveAndPreviewATag) {
    RunningHost host;
    const std::string db = host.StateDir() + "/site/databases/demo.mdb";
    const std::string cs = "Provider=SQLite;Data Source=" + db;
    // Both pages get the same script, which points the forum at this site's database file. Each
    // stream closes at the end of its pass, so the script is fully written before the first
    // request.
    for (const char* page : {"keldrix.asp", "kdxadmin.asp"}) {
        std::ofstream out(host.SiteWebDir() + "/" + page);
        out << "<%\nSet forum = Server.CreateObject(\"KELDRIX2.Forum\")\n"
               "forum.ConnectionString = \"Provider=SQLite;Data Source="
            << db << "\"\n%>\n";
    }
    // The body mixes both kinds of quote, an ampersand, a page token and a closing textarea tag,
    // so a missed encoding shows up as a cut-off editor or a filled token.
    const std::string body = "<p title=\"it's\">A & B [page_login] </textarea></p>";
    ExecSql(cs,
            "INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES "
            "('[mytag]', '" +
                vb::Replace(body, "'", "''") + "', 100, 'Mine', 0)");

    RequestOptions options = RequestOptions::AsAdmin();
    HttpResult signedIn = host.PostForm(
        "/kdx/kdxadmin.asp?Action=4005&iAction=20",
        {{"UserLoginName", "Admin"}, {"UserPassword", RunningHost::kAdminPassword}}, options);
    // The header must begin with the cookie's name, whose eight characters are cut off:
    // "KELDRIX=abc; path=/" has its semicolon at 11, and 11 - 8 leaves the three characters "abc".
    // A header without a semicolon yields the rest of the text, since substr clips the count.
    std::string cookie;
    for (const std::string& h : signedIn.Headers("Set-Cookie"))
        if (h.rfind("KELDRIX=", 0) == 0) cookie = h.substr(8, h.find(';') - 8);
    ASSERT_FALSE(cookie.empty()) << signedIn.body;
    options.cookies = {{"KELDRIX", cookie}};

    HttpResult list = host.Get("/kdx/kdxadmin.asp?Action=2010", options);
    ASSERT_EQ(list.status, 200);
    EXPECT_NE(list.body.find(">[mytag]</a>"), std::string::npos) << list.body;

    HttpResult editor = host.Get("/kdx/kdxadmin.asp?Action=2020&tid=%5Bmytag%5D", options);
    ASSERT_EQ(editor.status, 200);
    // The brackets must arrive as character references, or [page_login] would be filled with the
    // sign-in page instead of shown. The one plain closing tag in the expected text is the
    // textarea's own.
    EXPECT_NE(editor.body.find("&lt;p title=&quot;it&#39;s&quot;&gt;A &amp; B &#91;page_login&#93;"
                               " &lt;/textarea&gt;&lt;/p&gt;</textarea>"),
              std::string::npos)
        << editor.body;

    // The added "!" tells the saved body from the inserted one. The result is read from the
    // database, not from the answer, so it proves the write itself.
    HttpResult saved = host.PostForm("/kdx/kdxadmin.asp?Action=2030",
                                     {{"tid", "[mytag]"}, {"TagBody", body + "!"}}, options);
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(QueryValue(cs, "SELECT Body FROM KDXTConfigs WHERE Name='[mytag]'").AsString(),
              body + "!");
    EXPECT_EQ(saved.Header("Content-Security-Policy"), "");

    // The script must come back unaltered, because a preview shows the markup as posted. The
    // sandbox policy is what keeps the browser from running it, so body and header are checked
    // together.
    HttpResult preview = host.PostForm("/kdx/kdxadmin.asp?Action=2040",
                                       {{"TagBody", "<script>alert(1)</script>"}}, options);
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(preview.Header("Content-Security-Policy"), "sandbox");
    EXPECT_NE(preview.body.find("<script>alert(1)</script>"), std::string::npos) << preview.body;
}

// Template sets imported over HTTP into a forum made on the new-forum page: a set holding the
// forum's id counter changes the look only, and later folders are still created; a set
// without a Body column is refused and the sign-in page keeps its text.
TEST(CustomizationOverHttp, ImportedSetsChangeTheLookOnly) {
    RunningHost host;
    const std::string cs = host.CreateForum("f1");
    const std::string forumDb = host.StateDir() + "/install/f1/databases/demo.mdb";
    const RequestOptions admin = RunningHost::ForumAdmin(cs);

    // A set is a copy of the forum's database as it is at the time of the call, stored as "scheme"
    // and then altered by the given SQL, so it differs from the forum only in those statements.
    // copy_file fails on an existing target, so a name can be used once.
    auto makeSet = [&](const std::string& name, const std::string& sql) {
        const std::string dir = host.StateDir() + "/install/templates/" + name;
        std::filesystem::create_directories(dir + "/images");
        std::filesystem::copy_file(forumDb, dir + "/scheme");
        ExecSql("Provider=SQLite;Data Source=" + dir + "/scheme", sql);
    };
    auto body = [&](const char* name) {
        return QueryValue(cs, std::string("SELECT Body FROM KDXTConfigs WHERE Name='") + name + "'")
            .AsString();
    };
    auto import = [&](const std::string& name) {
        return host.PostForm("/f1/kdxadmin.asp?Action=2070&iAction=2060", {{"TemplateID", name}},
                             admin);
    };

    // Of these changed rows only the error page belongs to the look. The id counters, the setting
    // for new users and the mail server belong to the forum and must survive the import.
    makeSet("Counter",
            "UPDATE KDXTConfigs SET Body='1' WHERE Name IN ('[idlastfolderadded]', "
            "'[idlastmessageadded]'); UPDATE KDXTConfigs SET Body='0' WHERE "
            "Name='[users_autoacceptnewusers]'; UPDATE KDXTConfigs SET Body='smtp.invalid' WHERE "
            "Name='[email_servername]'; UPDATE KDXTConfigs SET Body='<p>Counter set: "
            "[info_errorcode]</p>' WHERE "
            "Name='[page_erroroccured]'");
    // Read before the import, so that the comparison afterwards shows the forum's own value was
    // kept.
    const std::string counter = body("[idlastfolderadded]");
    HttpResult imported = import("Counter");
    EXPECT_EQ(imported.body.find("An error occured"), std::string::npos) << imported.body;
    EXPECT_EQ(body("[page_erroroccured]"), "<p>Counter set: [info_errorcode]</p>");
    EXPECT_EQ(body("[idlastfolderadded]"), counter);
    EXPECT_EQ(body("[users_autoacceptnewusers]"), "1");
    EXPECT_NE(body("[email_servername]"), "smtp.invalid");
    // The answers to these posts aren't checked. The count below is what fails if either folder
    // was not stored.
    for (const char* title : {"After one", "After two"})
        host.PostForm("/f1/keldrix.asp?Action=2520&fid=1&iAction=2506",
                      {{"FolderName", title}, {"FolderDescription", "new"}}, admin);
    EXPECT_EQ(QueryValue(cs,
                         "SELECT COUNT(*) FROM KDXTFolders WHERE Title IN ('After one', "
                         "'After two')")
                  .AsLong(),
              2);

    // The change counter's triggers write that column.
    makeSet("NoBody",
            "DROP TRIGGER KDXTConfigsInserted; DROP TRIGGER KDXTConfigsUpdated; "
            "DROP TRIGGER KDXTConfigsDeleted; DROP TRIGGER KDXTFoldersInserted; "
            "DROP TRIGGER KDXTFoldersUpdated; DROP TRIGGER KDXTFoldersDeleted; "
            "ALTER TABLE KDXTConfigs DROP COLUMN Body");
    // The whole page is kept for comparison after the refused import. Looking for the login field
    // first makes sure that the two equal texts are sign-in pages and not the same error twice.
    const std::string signIn = host.Get("/f1/keldrix.asp?Action=4170").body;
    ASSERT_NE(signIn.find("UserLoginName"), std::string::npos) << signIn;
    HttpResult refused = import("NoBody");
    EXPECT_NE(refused.body.find("Can't import the template set NoBody: its table KDXTConfigs has "
                                "no column Body; nothing was changed"),
              std::string::npos)
        << refused.body;
    EXPECT_EQ(host.Get("/f1/keldrix.asp?Action=4170").body, signIn);
}

}  // namespace
}  // namespace kdx::test
