// Template sets over an installed state directory: a forum "f1" made from the installation's
// masterdir and registered under the product key, and sets made from its database under the
// installation's "templates" directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/cCustomizationBL.h"
#include "content/cFoldersBL.h"
#include "customization/customization_fixture.h"
#include "frame/cForumsBL.h"
#include "frame/cRegistry.h"
#include "host/Install.h"
#include "platform/fs/fs.h"
#include "platform/state.h"
#include "support/forumdb.h"

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;
using keldrix::cCustomizationBL;

constexpr const char* kCantOpen =
    "-2147216504 - -2147216504 - Can't open the template database - Operation canceled";

class TemplateSets : public ::testing::Test {
  protected:
    void SetUp() override {
        host::InstallOptions options;
        options.stateDir = temp_.str() + "/state";
        options.adminPassword = "customization-test-pw";
        options.shareDir = ShareDir().string();
        host::InstallResult result;
        Status s = host::Install(options, result);
        ASSERT_TRUE(s.ok()) << s.ToString();
        state::SetDirectory(result.stateDir);
        base_ = result.stateDir + "/install";
        forumDir_ = base_ + "/f1";
        ASSERT_TRUE(fs::CopyTree(base_ + "/masterdir", forumDir_, false).ok());
        keldrix::cRegistry registry;
        std::string key = std::string(keldrix::kProductKey) + "\\f1";
        ASSERT_TRUE(registry.CreateKey(keldrix::HKEY_LOCAL_MACHINE, key));
        std::string dir = forumDir_;
        ASSERT_TRUE(
            registry.SetStringValue(keldrix::HKEY_LOCAL_MACHINE, key, "InstallDirectory", dir));
        forum_ = "Provider=SQLite;Data Source=" + forumDir_ + "/databases/demo.mdb";
        stdfs::remove_all(Templates());
        stdfs::create_directories(Templates());
    }

    std::string Templates() const { return base_ + "/templates"; }
    std::string Images() const { return forumDir_ + "/webdir/images"; }

    // A set whose database starts as the forum's own; answers its connection string.
    std::string MakeSet(const std::string& name, bool images = true) {
        std::string dir = Templates() + "/" + name;
        stdfs::create_directories(dir);
        stdfs::copy_file(forumDir_ + "/databases/demo.mdb", dir + "/scheme");
        if (images) stdfs::create_directories(dir + "/images");
        return "Provider=SQLite;Data Source=" + dir + "/scheme";
    }
    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string ForumBody(const std::string& name) {
        return QueryValue(forum_, "SELECT Body FROM KDXTConfigs WHERE Name=" + Lit(name))
            .AsString();
    }
    std::string ForumHeader(int32_t id) {
        return QueryValue(forum_, "SELECT Header FROM KDXTFolders WHERE ID=" + std::to_string(id))
            .AsString();
    }

    Answer Import(const std::string& set, const std::string& login = "Admin",
                  const std::string& page = kAdminPage, bool posted = true) {
        Page p;
        p.virtualPath = page;
        p.physicalPath = forumDir_ + "/webdir/" + page.substr(page.rfind('/') + 1);
        p.loginAs = login;
        p.query = "Action=2070&iAction=2060";
        if (posted)
            p.form = {{"TemplateID", set}};
        else
            p.query += "&TemplateID=" + asp::UrlEncode(set);
        return Serve(forum_, p);
    }

    TempDir temp_;
    std::string base_;
    std::string forumDir_;
    std::string forum_;
};

TEST_F(TemplateSets, ListPageNumbersTheInstalledSets) {
    ExecSql(forum_,
            "UPDATE KDXTFolders SET Header='H|', BodyFolder='[Field_Selection]:[linenumber]:"
            "[templatename]|', Footer='F' WHERE ParentID=-2000");
    struct Case {
        const char* what;
        std::vector<std::string> sets;  // nullptr-free: {} for none
        bool removeDirectory;
        std::string rows;
    } cases[] = {
        {"no templates directory", {}, true, ""},
        {"an empty one", {}, false, ""},
        {"two sets", {"Winter", "Autumn"}, false, "0:1:Autumn|1:2:Winter|"},
        {"a name with markup", {"a<b>&c"}, false, "0:1:a&lt;b&gt;&amp;c|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(Templates());
        if (!c.removeDirectory) stdfs::create_directories(Templates());
        for (const auto& s : c.sets) stdfs::create_directories(Templates() + "/" + s);
        auto list = cCustomizationBL::GetTemplateList();
        EXPECT_EQ(list.has_value(), !c.sets.empty());
        Page p;
        p.query = "Action=2060";
        EXPECT_EQ(Serve(forum_, p).body, "H|" + c.rows + "F");
    }
}

TEST_F(TemplateSets, ImportCopiesBodiesLayoutsAndImagesOverTheForum) {
    const std::string set = MakeSet("Classic");
    // Configuration rows: one the set changes, one only the forum has, one only the set has,
    // one whose name holds a quote.
    ExecSql(set, "UPDATE KDXTConfigs SET Body='set login' WHERE Name='[page_login]'");
    ExecSql(forum_,
            "INSERT INTO KDXTConfigs (Name, Body, TokenType, System) VALUES "
            "('[forumonly]', 'keep', 100, 0)");
    ExecSql(set,
            "INSERT INTO KDXTConfigs (Name, Body, TokenType, System) VALUES "
            "('[setonly]', 'new', 100, 0)");
    for (const std::string& db : {forum_, set})
        ExecSql(db,
                "INSERT INTO KDXTConfigs (Name, Body, TokenType, System) VALUES "
                "('[it''s]', 'before', 100, 0)");
    ExecSql(set, "UPDATE KDXTConfigs SET Body='quoted' WHERE Name='[it''s]'");
    // Folders: the set's root gives its layout to the forum's folders of the same System
    // flag; two set rows under -10, the last one wins; one under -100.
    ExecSql(set,
            "UPDATE KDXTFolders SET Header='SETROOT', Footer='SETFOOT', System=0 "
            "WHERE ParentID=0");
    ExecSql(forum_,
            "INSERT INTO KDXTFolders (ID, ParentID, Title, Header, Approved, System) VALUES "
            "(100, 1, 'Plain', 'OLD', 1, 0)");
    ExecSql(forum_,
            "INSERT INTO KDXTFolders (ID, ParentID, Title, Header, Approved, System) VALUES "
            "(101, 1, 'Special', 'OLD', 1, 1)");
    ExecSql(set, "UPDATE KDXTFolders SET Header='S10A' WHERE ParentID=-10");
    ExecSql(set,
            "INSERT INTO KDXTFolders (ID, ParentID, Title, Header, BodyMessage, Approved, "
            "System) VALUES (500, -10, 'Second', 'S10B', 'S10BM', 1, 1)");
    ExecSql(set, "UPDATE KDXTFolders SET Header='S100' WHERE ParentID=-100");
    ExecSql(set, "UPDATE KDXTFolders SET Header='S2000' WHERE ParentID=-2000");
    const std::string listHeader =
        QueryValue(forum_, "SELECT Header FROM KDXTFolders WHERE ParentID=-2000").AsString();
    // Images: one the set replaces, one only the forum has, one the set brings.
    WriteFile(Images() + "/logo.gif", "old");
    WriteFile(Images() + "/forum.gif", "mine");
    WriteFile(Templates() + "/Classic/images/logo.gif", "new");
    WriteFile(Templates() + "/Classic/images/extra.gif", "extra");

    // Set names match ignoring case.
    Answer a = Import("classic");
    EXPECT_EQ(a.body.find("error"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("Template sets"), std::string::npos) << a.body;  // the list again

    EXPECT_EQ(ForumBody("[page_login]"), "set login");
    EXPECT_EQ(ForumBody("[forumonly]"), "keep");
    EXPECT_EQ(ForumBody("[it's]"), "quoted");
    EXPECT_EQ(
        QueryValue(forum_, "SELECT COUNT(*) FROM KDXTConfigs WHERE Name='[setonly]'").AsLong(), 0);
    EXPECT_EQ(ForumHeader(1), "SETROOT");
    EXPECT_EQ(ForumHeader(100), "SETROOT");
    EXPECT_EQ(QueryValue(forum_, "SELECT Footer FROM KDXTFolders WHERE ID=100").AsString(),
              "SETFOOT");
    EXPECT_EQ(ForumHeader(101), "OLD");
    for (const auto& row : QueryRows(forum_,
                                     "SELECT Header, BodyMessage FROM KDXTFolders "
                                     "WHERE ParentID=-10")) {
        EXPECT_EQ(row[0].AsString(), "S10B");
        EXPECT_EQ(row[1].AsString(), "S10BM");
    }
    EXPECT_EQ(QueryValue(forum_, "SELECT Header FROM KDXTFolders WHERE ParentID=-100").AsString(),
              "S100");
    EXPECT_EQ(QueryValue(forum_, "SELECT Header FROM KDXTFolders WHERE ParentID=-2000").AsString(),
              listHeader);
    EXPECT_EQ(ReadFile(Images() + "/logo.gif"), "new");
    EXPECT_EQ(ReadFile(Images() + "/forum.gif"), "mine");
    EXPECT_EQ(ReadFile(Images() + "/extra.gif"), "extra");
}

// Refused imports change nothing: not an administrator, or a name that is no installed set.
TEST_F(TemplateSets, InstalledDefaultSetRestoresTheInstallationsLook) {
    stdfs::copy(ShareDir() / "templates" / "default", Templates() + "/default",
                stdfs::copy_options::recursive);
    const std::string original = ForumBody("[page_erroroccured]");
    ASSERT_FALSE(original.empty());
    ExecSql(forum_, "UPDATE KDXTConfigs SET Body='edited' WHERE Name='[page_erroroccured]'");
    const std::string rootHeader = ForumHeader(1);
    ExecSql(forum_, "UPDATE KDXTFolders SET Header='edited' WHERE ID=1");

    // The forum's own counters and settings are no part of a look.
    ExecSql(forum_, "UPDATE KDXTConfigs SET Body='57' WHERE Name='[idlastmessageadded]'");
    ExecSql(forum_,
            "UPDATE KDXTConfigs SET Body='smtp.example.org' WHERE "
            "Name='[email_servername]'");

    Import("default");

    EXPECT_EQ(ForumBody("[page_erroroccured]"), original);
    EXPECT_EQ(ForumBody("[idlastmessageadded]"), "57");
    EXPECT_EQ(ForumBody("[email_servername]"), "smtp.example.org");
    EXPECT_EQ(ForumHeader(1), rootHeader);
}

TEST_F(TemplateSets, RefusedImportsChangeNothing) {
    const std::string set = MakeSet("Classic");
    ExecSql(set, "UPDATE KDXTConfigs SET Body='set login' WHERE Name='[page_login]'");
    WriteFile(Templates() + "/Classic/images/logo.gif", "new");
    // A database outside the templates directory that a path could reach.
    stdfs::create_directories(forumDir_ + "/images");
    stdfs::copy_file(Templates() + "/Classic/scheme", forumDir_ + "/scheme");
    ExecSql(forum_,
            "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, "
            "DateCreated, PreferedView, Approved, System, LoginProof) VALUES ('member', 'F', "
            "'L', '', '', '2024-01-01 00:00:00', 1, 1, 0, '')");
    ExecSql(forum_,
            "INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', "
            "'member')");
    const std::string login = ForumBody("[page_login]");

    struct Case {
        const char* what;
        std::string set;
        std::string login;
        std::string page;
        bool posted;
        std::string error;
    } cases[] = {
        {"a member who is no administrator", "Classic", "member", kForumPage, true,
         "name=\"UserLoginName\""},  // the sign-in page: the tag pages need the admin rule
        {"a path out of the templates directory", "../f1", "Admin", kAdminPage, true, kCantOpen},
        {"a path back into a set", "../templates/Classic", "Admin", kAdminPage, true, kCantOpen},
        {"an absolute path", Templates() + "/Classic", "Admin", kAdminPage, true, kCantOpen},
        {"a name with no set", "Modern", "Admin", kAdminPage, true, kCantOpen},
        {"no name", "", "Admin", kAdminPage, true, kCantOpen},
        {"a set named in the address only", "Classic", "Admin", kAdminPage, false, kCantOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = Import(c.set, c.login, c.page, c.posted);
        EXPECT_NE(a.body.find(c.error), std::string::npos) << a.body;
        EXPECT_EQ(ForumBody("[page_login]"), login);
        EXPECT_FALSE(fs::Exists(Images() + "/logo.gif"));
    }
}

// A set is a look: whatever rows it holds, the forum's id counters and settings stay.
TEST_F(TemplateSets, ASetNeverOverwritesTheForumsCountersOrSettings) {
    const std::string set = MakeSet("Hostile");
    const char* const own[] = {
        "[idlastfolderadded]", "[idlastmessageadded]", "[users_autoacceptnewusers]",
        "[email_servername]",  "[email_senderemail]",  "[email_isenablenotification]",
        "[page_forum]"};
    std::vector<std::string> before;
    for (const char* name : own) {
        // Spelled in capitals in the set: names match ignoring case.
        ExecSql(set, "UPDATE KDXTConfigs SET Name=upper(Name), Body='1' WHERE Name=" + Lit(name));
        before.push_back(ForumBody(name));
    }
    ExecSql(set, "UPDATE KDXTConfigs SET Body='set login' WHERE Name='[page_login]'");

    Answer a = Import("Hostile");
    EXPECT_EQ(a.body.find("error"), std::string::npos) << a.body;
    EXPECT_EQ(ForumBody("[page_login]"), "set login");
    for (size_t i = 0; i < std::size(own); ++i) EXPECT_EQ(ForumBody(own[i]), before[i]) << own[i];

    // The next folder still gets a fresh id.
    ado::Connection connection;
    ASSERT_TRUE(connection.Open(forum_).ok());
    const int32_t id = keldrix::cFoldersBL::GetNextFolderID(connection);
    EXPECT_EQ(id, std::stoi(before[0]) + 1);
    EXPECT_EQ(QueryValue(forum_, "SELECT COUNT(*) FROM KDXTFolders WHERE ID=" + std::to_string(id))
                  .AsLong(),
              0);
    connection.Close();
}

// A set whose tables lack a column the import reads is refused, and nothing changes.
TEST_F(TemplateSets, ASetWithoutTheColumnsTheImportReadsIsRefused) {
    struct Case {
        const char* what;
        const char* sql;
        const char* missing;
    } cases[] = {
        {"no Body",
         // The change counter's triggers write that column.
         "DROP TRIGGER KDXTConfigsInserted; DROP TRIGGER KDXTConfigsUpdated; "
         "DROP TRIGGER KDXTConfigsDeleted; DROP TRIGGER KDXTFoldersInserted; "
         "DROP TRIGGER KDXTFoldersUpdated; DROP TRIGGER KDXTFoldersDeleted; "
         "ALTER TABLE KDXTConfigs DROP COLUMN Body",
         "its table KDXTConfigs has no column Body"},
        {"no Footer", "DROP VIEW KDXQFolders; ALTER TABLE KDXTFolders DROP COLUMN Footer",
         "its table KDXTFolders has no column Footer"},
        {"no folders table", "DROP VIEW KDXQFolders; DROP TABLE KDXTFolders",
         "it has no table KDXTFolders"},
    };
    const std::string login = ForumBody("[page_login]");
    const std::string root = ForumHeader(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(Templates() + "/Broken");
        const std::string set = MakeSet("Broken");
        ExecSql(set, "UPDATE KDXTConfigs SET Body='set login' WHERE Name='[page_login]'");
        ExecSql(set, "UPDATE KDXTFolders SET Header='SETROOT' WHERE ParentID=0");
        WriteFile(Templates() + "/Broken/images/logo.gif", "new");
        ExecSql(set, c.sql);

        Answer a = Import("Broken");
        EXPECT_NE(a.body.find(std::string("-2147216504 - Can't import the template set Broken: ") +
                              c.missing + "; nothing was changed"),
                  std::string::npos)
            << a.body;
        EXPECT_EQ(ForumBody("[page_login]"), login);
        EXPECT_EQ(ForumHeader(1), root);
        EXPECT_FALSE(fs::Exists(Images() + "/logo.gif"));
    }
}

// Rows are copied before the images; a set without images still changes the rows and
// reports the failed copy.
TEST_F(TemplateSets, FailedImageCopyIsReportedAfterTheRows) {
    const std::string set = MakeSet("Bare", false);
    ExecSql(set, "UPDATE KDXTConfigs SET Body='bare login' WHERE Name='[page_login]'");
    Answer a = Import("Bare");
    EXPECT_NE(a.body.find("An error occured"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("images"), std::string::npos) << a.body;
    EXPECT_EQ(ForumBody("[page_login]"), "bare login");
}

// The page of the request belongs to no registered forum: the rows change, the image
// copy has nowhere to go and is reported.
TEST_F(TemplateSets, PageOutsideEveryForumReportsTheImageCopy) {
    MakeSet("Classic");
    WriteFile(Templates() + "/Classic/images/logo.gif", "new");
    Page p;
    p.physicalPath = temp_.str() + "/elsewhere/webdir/kdxadmin.asp";
    p.query = "Action=2070&iAction=2060";
    p.form = {{"TemplateID", "Classic"}};
    Answer a = Serve(forum_, p);
    EXPECT_NE(a.body.find("Can't read the directory of the forum"), std::string::npos) << a.body;
    EXPECT_FALSE(fs::Exists(Images() + "/logo.gif"));
}

TEST(FindCriteria, ByTheKeyType) {
    struct Case {
        const char* field;
        int32_t type;
        const char* value;
        const char* criterion;
    } cases[] = {
        {"DateCreated", 7, "2024-01-02 03:04:05", "DateCreated = #2024-01-02 03:04:05#"},
        {"Stamp", 135, "2024-01-02", "Stamp = #2024-01-02#"},
        {"Name", 202, "[it's]", "Name = '[it''s]'"},
        {"Name", 129, "a''b", "Name = 'a''''b'"},
        {"Body", 203, "", "Body = ''"},
        {"ID", 3, "42", "ID = 42"},
        {"System", 11, "True", "System = True"},
        {"Amount", 5, "1.5", "Amount = 1.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cCustomizationBL::BuildFindCriteria(c.field, c.type, c.value), c.criterion)
            << c.field << " " << c.type;
}

}  // namespace
}  // namespace kdx::test
