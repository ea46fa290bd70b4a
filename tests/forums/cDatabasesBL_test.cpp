// Database registration, connection strings and the forum's entry pages, over an installed
// state directory (its registry store, machine key and installation files).
#include "admin/cDatabasesBL.h"

#include <gtest/gtest.h>

#include <string>

#include "forums_fixture.h"
#include "frame/AppError.h"
#include "frame/cRegistry.h"
#include "frame/cUser.h"
#include "platform/ado/ado.h"
#include "platform/crypto/crypto.h"

namespace kdx::test {
namespace {

using keldrix::AppError;
using keldrix::cDatabasesBL;
using keldrix::cRegistry;
using keldrix::HKEY_LOCAL_MACHINE;

class DatabasesBL : public InstalledState {
  protected:
    void SetUp() override {
        InstalledState::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(registry::Machine()->CreateKey(ForumKey("f1") + "\\databases").ok());
    }
    std::string DbKey(const std::string& db) const { return ForumKey("f1") + "\\databases\\" + db; }
    // Replaces the installation's connection-string templates.
    void Templates(const std::string& lines) {
        WriteFile(Install() + "/constrng.con", "[ConnectionString]\n" + lines);
    }
    // Runs f and answers the text of the AppError it threw ("" when it threw none).
    template <class F>
    static std::string Raised(F&& f) {
        try {
            f();
        } catch (const AppError& e) {
            return e.Text();
        }
        return "";
    }
    keldrix::cUser user_;
    ado::Connection connection_;
};

TEST_F(DatabasesBL, BuildConnectionStringFillsAndQuotesTheTemplate) {
    Templates(
        "1=Provider=SQLite;Data Source=[DATABASENAME]\n"
        "2=Host=[SERVERNAME];Database=[DATABASENAME];User ID=[USERNAME];Password=[PASSWORD]\n"
        "4=u=[username];U=[USERNAME]\n"
        "5=" +
        std::string(250, 'x') + "[USERNAME]\n");
    struct Case {
        int type;
        std::string server, database, user, password, expected;
    } cases[] = {
        {1, "/srv/f/databases", "demo.mdb", "", "",
         "Provider=SQLite;Data Source=/srv/f/databases/demo.mdb"},
        // The joined path is one value: quoted as a whole, inner quotes doubled.
        {1, "/srv/a;b\"c/databases", "demo.mdb", "", "",
         "Provider=SQLite;Data Source=\"/srv/a;b\"\"c/databases/demo.mdb\""},
        {2, "db1", "forum", "kdx", "pw", "Host=db1;Database=forum;User ID=kdx;Password=pw"},
        {2, "db1", "forum", "kdx", "p;w", "Host=db1;Database=forum;User ID=kdx;Password=\"p;w\""},
        {2, " db1", "it's", "kdx", "", "Host=\" db1\";Database=\"it's\";User ID=kdx;Password="},
        // One pass: a value holding a placeholder takes nothing in.
        {2, "db1", "forum", "[PASSWORD]", "secret",
         "Host=db1;Database=forum;User ID=[PASSWORD];Password=secret"},
        // Placeholders match with case only.
        {4, "", "", "kdx", "", "u=[username];U=kdx"},
        // The template is read to 255 characters: the placeholder is cut away.
        {5, "", "", "kdx", "", std::string(250, 'x') + "[USER"},
        {3, "db1", "forum", "kdx", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            cDatabasesBL::BuildConnectionString(c.type, c.server, c.database, c.user, c.password),
            c.expected)
            << "type " << c.type << " server '" << c.server << "'";
    }
}

TEST_F(DatabasesBL, BuildConnectionStringWithoutAnInstallationIsEmpty) {
    std::string v = " ";
    cRegistry().SetStringValue(HKEY_LOCAL_MACHINE, keldrix::kProductKey, "InstallDirectory", v);
    EXPECT_EQ(cDatabasesBL::BuildConnectionString(1, "/d", "demo.mdb", "", ""), "");
}

TEST_F(DatabasesBL, RegisterKeepsOnlyTheNewDatabaseWithItsFourValues) {
    for (const char* old : {"a.mdb", "b.mdb"})
        ASSERT_TRUE(registry::Machine()->CreateKey(DbKey(old) + "\\below").ok());
    cDatabasesBL::RegisterDatabase("f1", "forum", 2, "db1", "kdx", "s3cr;et");

    auto names = cRegistry().EnumKeys(HKEY_LOCAL_MACHINE, ForumKey("f1") + "\\databases");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"forum"});
    EXPECT_EQ(Value(DbKey("forum"), "TypeID"), "2");
    EXPECT_EQ(Value(DbKey("forum"), "ServerName"), "db1");
    EXPECT_EQ(Value(DbKey("forum"), "UserName"), "kdx");
    // The password is stored protected, never in clear.
    auto stored = cRegistry().GetValueAndType(HKEY_LOCAL_MACHINE, DbKey("forum"), "Password");
    EXPECT_EQ(stored.type, registry::ValueType::Binary);
    EXPECT_EQ(stored.data.find("s3cr;et"), std::string::npos);
    EXPECT_EQ(cDatabasesBL::ReadDatabasePassword("f1", "forum"), "s3cr;et");

    // Registering the same name again replaces the values.
    cDatabasesBL::RegisterDatabase("f1", "forum", 1, "/srv/f1/databases", "", "");
    EXPECT_EQ(Value(DbKey("forum"), "TypeID"), "1");
    EXPECT_EQ(Value(DbKey("forum"), "ServerName"), "/srv/f1/databases");
    EXPECT_EQ(cRegistry().GetStringValue(HKEY_LOCAL_MACHINE, DbKey("forum"), "UserName"), "");
    EXPECT_EQ(cDatabasesBL::ReadDatabasePassword("f1", "forum"), "");
}

TEST_F(DatabasesBL, PasswordProtectionRule) {
    ASSERT_TRUE(registry::Machine()->CreateKey(DbKey("clear")).ok());
    ASSERT_TRUE(registry::Machine()->SetString(DbKey("clear"), "Password", "  old pw ").ok());
    EXPECT_EQ(cDatabasesBL::ReadDatabasePassword("f1", "clear"), "old pw");
    // Bytes protected with another key read as no password.
    ASSERT_TRUE(registry::Machine()->CreateKey(DbKey("foreign")).ok());
    ASSERT_TRUE(registry::Machine()
                    ->SetValue(DbKey("foreign"), "Password", registry::ValueType::Binary,
                               std::string(40, '\x17'))
                    .ok());
    EXPECT_EQ(cDatabasesBL::ReadDatabasePassword("f1", "foreign"), "");
    EXPECT_EQ(cDatabasesBL::ReadDatabasePassword("f1", "missing"), "");
}

TEST_F(DatabasesBL, RegisterWithANameThatCannotBeAKeyReportsTheLastStep) {
    std::string text = Raised([] { cDatabasesBL::RegisterDatabase("f1", "", 1, "/d", "", ""); });
    EXPECT_EQ(text, "-2147216504 - -2147216504 - Can't set the value Password to ");
    EXPECT_FALSE(cRegistry().EnumKeys(HKEY_LOCAL_MACHINE, ForumKey("f1") + "\\databases"));
    EXPECT_EQ(Value(ForumKey("f1") + "\\databases", "TypeID"), "");
}

TEST_F(DatabasesBL, GetDatabaseListNamesTheTypes) {
    EXPECT_FALSE(cDatabasesBL::GetDatabaseList("f1"));
    EXPECT_FALSE(cDatabasesBL::GetDatabaseList("nosuchforum"));
    cDatabasesBL::RegisterDatabase("f1", "forum", 2, "db1", "kdx", "pw");
    auto list = cDatabasesBL::GetDatabaseList("f1");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    using keldrix::mglobal::GetPairValue;
    EXPECT_EQ(GetPairValue((*list)[0], "type"), "SQL Server");
    EXPECT_EQ(GetPairValue((*list)[0], "name"), "forum");
    EXPECT_EQ(GetPairValue((*list)[0], "servername"), "db1");

    ASSERT_TRUE(registry::Machine()->SetString(DbKey("forum"), "TypeID", "7").ok());
    list = cDatabasesBL::GetDatabaseList("f1");
    ASSERT_TRUE(list);
    EXPECT_EQ(GetPairValue((*list)[0], "type"), "");
    EXPECT_EQ(GetPairValue((*list)[0], "name"), "forum");
}

TEST_F(DatabasesBL, DeleteAccessDatabaseRemovesTheOneFileAndTheKey) {
    std::string dir = temp_.str() + "/f1/databases";
    WriteFile(dir + "/demo.mdb", "db");
    WriteFile(dir + "/demo.mdb.keep", "other");
    cDatabasesBL::RegisterDatabase("f1", "demo.mdb", 1, dir, "", "");
    EXPECT_EQ(Raised([&] { cDatabasesBL::DeleteDatabase(user_, connection_, "f1", "demo.mdb"); }),
              "");
    EXPECT_FALSE(Exists(dir + "/demo.mdb"));
    EXPECT_TRUE(Exists(dir + "/demo.mdb.keep"));
    EXPECT_FALSE(KeyExists(DbKey("demo.mdb")));

    // A missing file is a failure, reported after the key is gone.
    cDatabasesBL::RegisterDatabase("f1", "demo.mdb", 1, dir, "", "");
    std::string text =
        Raised([&] { cDatabasesBL::DeleteDatabase(user_, connection_, "f1", "demo.mdb"); });
    EXPECT_EQ(text.rfind("-2147216504 - -2147216504 - ", 0), 0u) << text;
    EXPECT_FALSE(KeyExists(DbKey("demo.mdb")));
}

TEST_F(DatabasesBL, DeleteDatabaseOfAnUnknownTypeRemovesOnlyTheKey) {
    for (const char* type : {"", "7", "01"}) {
        ASSERT_TRUE(registry::Machine()->CreateKey(DbKey("x")).ok());
        ASSERT_TRUE(registry::Machine()->SetString(DbKey("x"), "TypeID", type).ok());
        ASSERT_TRUE(registry::Machine()->SetString(DbKey("x"), "ServerName", temp_.str()).ok());
        WriteFile(temp_.str() + "/x", "kept");
        EXPECT_EQ(Raised([&] { cDatabasesBL::DeleteDatabase(user_, connection_, "f1", "x"); }), "");
        EXPECT_FALSE(KeyExists(DbKey("x"))) << "type '" << type << "'";
        EXPECT_TRUE(Exists(temp_.str() + "/x")) << "type '" << type << "'";
    }
}

TEST_F(DatabasesBL, DeleteServerDatabaseThatCannotBeReachedStillRemovesTheKey) {
    Templates("2=Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=[DATABASENAME]\n");
    cDatabasesBL::RegisterDatabase("f1", "forum", 2, "127.0.0.1", "kdx", "topsecret");
    std::string text =
        Raised([&] { cDatabasesBL::DeleteDatabase(user_, connection_, "f1", "forum"); });
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
    EXPECT_FALSE(KeyExists(DbKey("forum")));
}

class ForumPages : public DatabasesBL {
  protected:
    void SetUp() override {
        DatabasesBL::SetUp();
        if (HasFatalFailure()) return;
        forumDir_ = temp_.str() + "/f1";
        std::filesystem::create_directories(forumDir_ + "/webdir");
        std::string dir = forumDir_;
        cRegistry().SetStringValue(HKEY_LOCAL_MACHINE, ForumKey("f1"), "InstallDirectory", dir);
    }
    std::string Page(const char* name) const { return Read(forumDir_ + "/webdir/" + name); }
    std::string forumDir_;
};

TEST_F(ForumPages, PagesHoldTheConnectionStringAsOneLiteral) {
    WriteFile(Install() + "/refasp.ref",
              "<%\nSet f = Server.CreateObject(\"KELDRIX2.Forum\")\n"
              "f.ConnectionString = \"[connectionstring]\"\n' again: [CONNECTIONSTRING]\n%>\n");
    cDatabasesBL::RegisterDatabase("f1", "demo.mdb", 1, "/srv/a\"b;c", "", "");
    cDatabasesBL::WriteForumPages("f1", "demo.mdb");
    // The value is quoted for the connection string, then every quote doubled for the page.
    const std::string literal =
        "\"Provider=SQLite;Data Source=\"\"/srv/a\"\"\"\"b;c/demo.mdb\"\"\"";
    for (const char* page : {"keldrix.asp", "kdxadmin.asp"}) {
        std::string text = Page(page);
        EXPECT_NE(text.find("f.ConnectionString = " + literal + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("' again: Provider=SQLite"), std::string::npos) << text;
        EXPECT_EQ(Mode(forumDir_ + "/webdir/" + page), 0640u) << page;
    }
}

TEST_F(ForumPages, ServerDatabasePagesCarryNoPassword) {
    Templates("2=Provider=PostgreSQL;Host=[SERVERNAME];User ID=[USERNAME];Password=[PASSWORD]\n");
    cDatabasesBL::RegisterDatabase("f1", "forum", 2, "db1", "kdx", "topsecret");
    cDatabasesBL::WriteForumPages("f1", "forum");
    std::string text = Page("keldrix.asp");
    EXPECT_NE(text.find("Host=db1;User ID=kdx;Password="), std::string::npos) << text;
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
}

TEST_F(ForumPages, FailuresLeaveThePagesAsTheyWere) {
    WriteFile(forumDir_ + "/webdir/keldrix.asp", "old page");
    cDatabasesBL::RegisterDatabase("f1", "demo.mdb", 1, "/srv/x%>y", "", "");
    EXPECT_NE(Raised([] { cDatabasesBL::WriteForumPages("f1", "demo.mdb"); }), "");
    EXPECT_EQ(Page("keldrix.asp"), "old page");
    EXPECT_FALSE(Exists(forumDir_ + "/webdir/kdxadmin.asp"));

    cDatabasesBL::RegisterDatabase("f1", "demo.mdb", 1, "/srv/x", "", "");
    std::filesystem::remove(Install() + "/refasp.ref");
    EXPECT_NE(Raised([] { cDatabasesBL::WriteForumPages("f1", "demo.mdb"); }), "");
    EXPECT_EQ(Page("keldrix.asp"), "old page");
    EXPECT_FALSE(Exists(forumDir_ + "/webdir/kdxadmin.asp"));
}

}  // namespace
}  // namespace kdx::test
