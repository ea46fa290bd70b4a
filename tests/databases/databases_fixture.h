// An installed state directory with one forum "f1" made by the library's own creation steps,
// a connection to its database as the administrator sees it, and a small version-1 database
// built from SQL for the upgrade.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/AppError.h"
#include "frame/Library.h"
#include "frame/cForumsBL.h"
#include "frame/cUser.h"
#include "host/Install.h"
#include "host/create_forum.h"
#include "platform/ado/ado.h"
#include "platform/crypto/crypto.h"
#include "platform/registry/registry.h"
#include "platform/state.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/paths.h"

namespace kdx::test {

// The tables of a version-1 forum as the upgrade reads them. "Delete" is a keyword of the
// engine and stands bracketed.
inline constexpr const char* kVersion1Schema = R"(
CREATE TABLE tblConfigs (Name VARCHAR(100) PRIMARY KEY, Body TEXT);
CREATE TABLE tblUsers (ID INTEGER PRIMARY KEY, Name VARCHAR(50), EMail VARCHAR(100));
CREATE TABLE tblFolders (ID INTEGER PRIMARY KEY, ParentID INTEGER, Title VARCHAR(255),
    Description VARCHAR(255), DateCreated DATETIME, MaxMsgAge INTEGER, MsgPerPage INTEGER,
    Header TEXT, BodyFolder TEXT, BodyMessage TEXT, Footer TEXT, [Delete] INTEGER);
CREATE TABLE tblMessages (ID INTEGER PRIMARY KEY, FolderID INTEGER, ReplyToID INTEGER,
    Subject VARCHAR(255), Message TEXT, DateCreated DATETIME, UserID INTEGER);
)";

// A small version-1 forum: a live tree (1 with 2 below it), a deleted folder 3 with a live
// folder 4 and a message below it, threads with replies of replies, an author missing from
// tblUsers and a reply whose parent is not in the folder.
inline constexpr const char* kVersion1Rows = R"(
INSERT INTO tblConfigs VALUES ('[DB_VERSION]', '1.2');
INSERT INTO tblUsers VALUES (1, 'Ann', 'ann@example.org');
INSERT INTO tblUsers VALUES (2, 'Bob', 'bob@example.org');
INSERT INTO tblFolders VALUES (1, 0, 'General', 'All about it', '2001-02-03 04:05:06', 30, 15,
    '<h1>General</h1>', '<td class="c1" width="10">[title]</td><td>[description]</td>',
    'no cells here', '<p>end</p>', 0);
INSERT INTO tblFolders VALUES (2, 1, 'Sub', NULL, '2001-02-04 00:00:00', 0, 10,
    NULL, NULL, NULL, NULL, 0);
INSERT INTO tblFolders VALUES (3, 1, 'Gone', '', '2001-02-05 00:00:00', 0, 10, '', '', '', '', 1);
INSERT INTO tblFolders VALUES (4, 3, 'Under gone', '', '2001-02-06 00:00:00', 0, 10, '', '', '',
    '', 0);
INSERT INTO tblMessages VALUES (10, 1, 0, 'Hello', 'First', '2001-03-01 10:00:00', 1);
INSERT INTO tblMessages VALUES (11, 1, 10, 'Re: Hello', 'Second', '2001-03-01 11:00:00', 2);
INSERT INTO tblMessages VALUES (12, 1, 11, 'Re: Re: Hello', 'Third', '2001-03-01 12:00:00', 99);
INSERT INTO tblMessages VALUES (13, 2, 0, 'In sub', 'Fourth', '2001-03-02 10:00:00', 1);
INSERT INTO tblMessages VALUES (14, 3, 0, 'In gone', 'Fifth', '2001-03-03 10:00:00', 1);
INSERT INTO tblMessages VALUES (15, 1, 999, 'Lost reply', 'Sixth', '2001-03-04 10:00:00', 1);
)";

class DatabasesForum : public ::testing::Test {
  protected:
    void SetUp() override {
        host::InstallOptions options;
        options.stateDir = temp_.str() + "/state";
        options.adminPassword = "databases-test-pw";
        options.shareDir = ShareDir().string();
        host::InstallResult installed;
        Status s = host::Install(options, installed);
        ASSERT_TRUE(s.ok()) << s.ToString();
        state_ = installed.stateDir;
        state::SetDirectory(state_);
        keldrix::RegisterLibraryClasses();
        host::CreateForumResult created;
        s = host::CreateForum(state_, "f1", crypto::HashPassword("f1-admin-pw"), created);
        ASSERT_TRUE(s.ok()) << s.ToString();
        dir_ = state_ + "/install/f1";
        cs_ = "Provider=SQLite;Data Source=" + dir_ + "/databases/demo.mdb";
        ASSERT_TRUE(conn_.Open(cs_).ok()) << cs_;
        admin_.Load(conn_, "Admin");
        anonymous_.Load(conn_, "Anonymous");
        ASSERT_EQ(admin_.LoginName(), "Admin");
    }
    void TearDown() override {
        conn_.Close();
        ado::ClearPool();
    }

    // A new SQLite file at path holding the SQL's tables and rows.
    static void MakeDatabase(const std::string& path, const std::string& sql) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc);  // an empty file is a database
        ExecSql("Provider=SQLite;Data Source=" + path, sql);
    }
    // The version-1 fixture with extra SQL run after its rows.
    std::string MakeVersion1(const std::string& extra = "") const {
        std::string path = temp_.str() + "/old/forum1.mdb";
        std::filesystem::remove(path);
        MakeDatabase(path, std::string(kVersion1Schema) + kVersion1Rows + extra);
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string DbKey(const std::string& forum, const std::string& db) {
        return std::string(keldrix::kProductKey) + "\\" + forum + "\\databases\\" + db;
    }
    static std::string RegValue(const std::string& key, const std::string& name) {
        return registry::Machine()->GetString(key, name);
    }

    // Runs f and answers the Text() of the AppError it threw ("" when none).
    template <class F>
    static std::string Raised(F&& f) {
        try {
            f();
        } catch (const keldrix::AppError& e) {
            return e.Text();
        }
        return "";
    }

    // One request of the administrator (or of loginAs) on the forum's administration page.
    PageResult AdminPage(const std::string& query,
                         std::vector<std::pair<std::string, std::string>> form = {},
                         std::optional<std::string> loginAs = std::string("Admin")) const {
        PageRequest r;
        r.page = "/f1/kdxadmin.asp";
        r.query = query;
        r.form = std::move(form);
        r.serverVariables = {{"PATH_TRANSLATED", dir_ + "/webdir/kdxadmin.asp"}};
        r.loginAs = std::move(loginAs);
        r.adminWindowOpen = true;
        return RunPage(cs_, r);
    }

    Variant Value(const std::string& sql) const { return QueryValue(cs_, sql); }
    std::vector<std::vector<Variant>> Rows(const std::string& sql) const {
        return QueryRows(cs_, sql);
    }

    TempDir temp_;
    std::string state_, dir_, cs_;
    ado::Connection conn_;
    keldrix::cUser admin_, anonymous_;
};

}  // namespace kdx::test
