// The tag editor over HTTP, served by the real host on the installation's own site: the
// administrator opens a tag, saves what the form shows, and previews a posted body.
#include <gtest/gtest.h>

#include <fstream>

#include "support/forumdb.h"
#include "support/host.h"

namespace kdx::test {
namespace {

TEST(CustomizationOverHttp, EditSaveAndPreviewATag) {
    RunningHost host;
    const std::string db = host.StateDir() + "/site/databases/demo.mdb";
    const std::string cs = "Provider=SQLite;Data Source=" + db;
    for (const char* page : {"keldrix.asp", "kdxadmin.asp"}) {
        std::ofstream out(host.SiteWebDir() + "/" + page);
        out << "<%\nSet forum = Server.CreateObject(\"KELDRIX2.Forum\")\n"
               "forum.ConnectionString = \"Provider=SQLite;Data Source="
            << db << "\"\n%>\n";
    }
    const std::string body = "<p title=\"it's\">A & B [page_login] </textarea></p>";
    ExecSql(cs,
            "INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES "
            "('[mytag]', '" +
                vb::Replace(body, "'", "''") + "', 100, 'Mine', 0)");

    RequestOptions options = RequestOptions::AsAdmin();
    HttpResult signedIn = host.PostForm(
        "/kdx/kdxadmin.asp?Action=4005&iAction=20",
        {{"UserLoginName", "Admin"}, {"UserPassword", RunningHost::kAdminPassword}}, options);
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
    EXPECT_NE(editor.body.find("&lt;p title=&quot;it&#39;s&quot;&gt;A &amp; B &#91;page_login&#93;"
                               " &lt;/textarea&gt;&lt;/p&gt;</textarea>"),
              std::string::npos)
        << editor.body;

    HttpResult saved = host.PostForm("/kdx/kdxadmin.asp?Action=2030",
                                     {{"tid", "[mytag]"}, {"TagBody", body + "!"}}, options);
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(QueryValue(cs, "SELECT Body FROM KDXTConfigs WHERE Name='[mytag]'").AsString(),
              body + "!");
    EXPECT_EQ(saved.Header("Content-Security-Policy"), "");

    HttpResult preview = host.PostForm("/kdx/kdxadmin.asp?Action=2040",
                                       {{"TagBody", "<script>alert(1)</script>"}}, options);
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(preview.Header("Content-Security-Policy"), "sandbox");
    EXPECT_NE(preview.body.find("<script>alert(1)</script>"), std::string::npos) << preview.body;
}

}  // namespace
}  // namespace kdx::test
