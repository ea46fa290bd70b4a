// The database pages end to end: a forum made through the new-forum page of a real host on a
// loopback port, its database list, and the upscale posted from the administration page onto
// the private PostgreSQL server, after which the forum is served from the server. Skipped
// without KDX_PG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ado/ado.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"
#include "support/pgcluster.h"

namespace kdx::test {
namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(DatabasesEndToEnd, UpscaleFromTheAdministrationPageOntoTheServer) {
    PgDatabase target(PgDatabase::Contents::Empty);
    KDX_REQUIRE_PG(target);
    RunningHost host;
    const std::string cs = host.CreateForum("f1");
    const std::string dir = host.StateDir() + "/install/f1";
    // The forum's administrator, signed in, inside the administration window.
    const RequestOptions admin = RunningHost::ForumAdmin(cs);

    HttpResult list = host.Get("/f1/kdxadmin.asp?Action=1500", admin);
    ASSERT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("<td>demo.mdb</td><td>MS Access</td>"), std::string::npos)
        << list.body;
    // Not signed in: the login page, not the list.
    EXPECT_EQ(host.Get("/f1/kdxadmin.asp?Action=1500").body.find("<td>demo.mdb</td>"),
              std::string::npos);

    const std::string password = "pw;\"it's\"";
    const std::vector<std::pair<std::string, std::string>> upscale = {
        {"DatabaseType", "2"},
        {"DatabaseServerName", target.host() + ":" + target.port()},
        {"DatabaseName", target.name()},
        {"DatabaseUserName", target.user()},
        {"DatabasePassword", password}};
    HttpResult done = host.PostForm("/f1/kdxadmin.asp?Action=1600&iAction=1500", upscale, admin);
    ASSERT_EQ(done.status, 200);
    EXPECT_EQ(done.body.find("An error occured"), std::string::npos) << done.body;
    // The list that follows is read from the new registration.
    EXPECT_NE(done.body.find("<td>" + target.name() + "</td><td>SQL Server</td>"),
              std::string::npos)
        << done.body;

    for (const char* page : {"keldrix.asp", "kdxadmin.asp"}) {
        std::string text = Read(dir + "/webdir/" + page);
        EXPECT_NE(text.find("Provider=PostgreSQL"), std::string::npos) << text;
        EXPECT_EQ(text.find("pw;"), std::string::npos) << text;
    }

    // The next requests run on the server.
    ExecSql(target.ConnectionString(),
            "UPDATE KDXTFolders SET Title='Served by the server' "
            "WHERE ParentID=0");
    HttpResult forum = host.Get("/f1/keldrix.asp");
    EXPECT_EQ(forum.status, 200);
    EXPECT_NE(forum.body.find("Served by the server"), std::string::npos) << forum.body;
    HttpResult again = host.Get("/f1/kdxadmin.asp?Action=1500", admin);
    EXPECT_NE(again.body.find("<td>" + target.name() + "</td>"), std::string::npos) << again.body;
    // The browser reloads the answer page: the forum now runs on the target, which is refused
    // before anything is dropped, and the forum keeps its rows.
    const int64_t users =
        QueryValue(target.ConnectionString(), "SELECT COUNT(*) FROM KDXTUsers").AsLong();
    HttpResult reload = host.PostForm("/f1/kdxadmin.asp?Action=1600&iAction=1500", upscale, admin);
    EXPECT_NE(reload.body.find("The target database already holds the view KDXQFolders of a "
                               "forum; nothing was changed"),
              std::string::npos)
        << reload.body;
    EXPECT_EQ(QueryValue(target.ConnectionString(), "SELECT COUNT(*) FROM KDXTUsers").AsLong(),
              users);
    EXPECT_NE(host.Get("/f1/keldrix.asp").body.find("Served by the server"), std::string::npos);

    // The old database is left as it was.
    EXPECT_TRUE(std::filesystem::exists(dir + "/databases/demo.mdb"));

    // Deleting the forum removes every object it made on the server: tables, views, the
    // functions its triggers run and its text domains.
    const std::string made =
        "SELECT (SELECT COUNT(*) FROM pg_class WHERE relname LIKE 'kdx%') + "
        "(SELECT COUNT(*) FROM pg_proc WHERE proname LIKE 'kdx%') + "
        "(SELECT COUNT(*) FROM pg_type WHERE typname LIKE 'kdx%')";
    EXPECT_GT(QueryValue(target.ConnectionString(), made).AsLong(), 0);
    HttpResult deleted = host.PostForm("/kdx/kdnewfrm.asp?Action=1040&iAction=1000",
                                       {{"forum1", "f1"}}, RequestOptions::AsAdmin());
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body.find("An error occured"), std::string::npos) << deleted.body;
    ado::ClearPool();
    EXPECT_EQ(QueryValue(target.ConnectionString(), made).AsLong(), 0);
    EXPECT_EQ(host.Get("/f1/keldrix.asp").status, 404);
    ado::ClearPool();
}

}  // namespace
}  // namespace kdx::test
