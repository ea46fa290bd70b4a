// A fresh copy of the seed forum database for the member tests, the predefined users as
// acting users, and requests served by the real Forum through the in-memory context.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frame/cUser.h"
#include "frame/mglobal.h"
#include "platform/ado/ado.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"

namespace kdx::test {

// Gives each test its own seeded database and drives it in two ways: directly in SQL through
// connection_, and by whole page requests that RunPage serves from cs_. SetUp opens the connection
// first and then loads admin_ and anonymous_ over it, so a test can pass them as acting users at
// once. The request helpers hand over only the connection string, so a page and a test meet
// through the stored rows. A derived SetUp has to call this one before it uses a helper.
class MembersDb : public ::testing::Test {
  protected:
    void SetUp() override {
        cs_ = db_.ConnectionString();
        ASSERT_TRUE(connection_.Open(cs_).ok()) << cs_;
        admin_.Load(connection_, "Admin");
        anonymous_.Load(connection_, "Anonymous");
        // Load reports nothing here, so the name read back is the proof that the row was found. A
        // fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(admin_.LoginName(), "Admin");
    }
    void TearDown() override {
        connection_.Close();
        // The clock override is not part of the fixture object; left in place it would still hold
        // in the next test.
        vb::SetNowOverride(std::nullopt);
    }
    // A failing statement fails the test and prints its SQL, but ASSERT_TRUE returns only from
    // Exec: the calling test goes on.
    void Exec(const std::string& sql) {
        Status s = connection_.Execute(sql);
        ASSERT_TRUE(s.ok()) << sql << ": " << s.ToString();
    }
    // A failed query and a query without rows both give an empty Variant, so a caller cannot tell
    // them apart.
    Variant Value(const std::string& sql) {
        ado::Recordset rs;
        if (!rs.Open(sql, connection_).ok() || rs.EOF()) return Variant();
        return rs.FieldAt(0)->Value();
    }
    int32_t Count(const std::string& sql) { return Value(sql).AsLong(-1); }
    // The first column of every row, as text.
    std::vector<std::string> Column(ado::Recordset* rs, const std::string& column) {
        // A null recordset gives an empty list. The walk leaves the recordset at its end, so a
        // second call on it finds no rows.
        std::vector<std::string> out;
        while (rs && !rs->EOF()) {
            out.push_back(rs->Value(column).AsString());
            rs->MoveNext();
        }
        return out;
    }
    // Adds the outer quotes itself; callers must not put their own around the result.
    static std::string Q(const std::string& text) {
        return "'" + keldrix::mglobal::SqlQuote(text) + "'";
    }
    void AddUserRow(const std::string& login, const std::string& firstName = "F",
                    const std::string& lastName = "L", int system = 0, int approved = 1) {
        Exec(
            "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, "
            "DateCreated, PreferedView, Approved, System) VALUES (" +
            Q(login) + ", " + Q(firstName) + ", " + Q(lastName) + ", " + Q(login + "@example.org") +
            ", '', '2026-05-01 10:00:00', 1, " + std::to_string(approved) + ", " +
            std::to_string(system) + ")");
    }
    void AddTemplate(const std::string& name, const std::string& body, int system = 1) {
        // A template of the same name from the seed goes first, so that the new row replaces it
        // and does not stand beside it.
        Exec("DELETE FROM KDXTConfigs WHERE Name=" + Q(name));
        Exec("INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES (" +
             Q(name) + ", " + Q(body) + ", 100, 'test', " + std::to_string(system) + ")");
    }
    // Replaces the layout of a list with a small one that shows what matters to a test.
    void SetLayout(int32_t key, const std::string& header, const std::string& row,
                   const std::string& footer, int32_t perPage) {
        // The key is compared with ParentID, not ID. A key that matches no row changes nothing and
        // still counts as success.
        Exec("UPDATE KDXTFolders SET Header=" + Q(header) + ", BodyFolder=" + Q(row) +
             ", Footer=" + Q(footer) + ", MsgPerPage=" + std::to_string(perPage) +
             " WHERE ParentID=" + std::to_string(key));
    }
    // A request by the administrator with the administration window open.
    PageResult AsAdmin(const std::string& query,
                       std::vector<std::pair<std::string, std::string>> form = {},
                       const std::string& page = kAdminPage) {
        PageRequest request;
        request.page = page;
        request.query = query;
        request.form = std::move(form);
        request.loginAs = "Admin";
        request.adminWindowOpen = true;
        return RunPage(cs_, request);
    }
    PageResult AsVisitor(const std::string& query,
                         std::vector<std::pair<std::string, std::string>> form = {},
                         const std::string& page = kForumPage) {
        // Neither loginAs nor adminWindowOpen is set, so the defaults of PageRequest decide both.
        PageRequest request;
        request.page = page;
        request.query = query;
        request.form = std::move(form);
        return RunPage(cs_, request);
    }

    // Declared before connection_, so it is destroyed after it and the database outlives the
    // connection.
    ForumDb db_;
    std::string cs_;
    ado::Connection connection_;
    keldrix::cUser admin_;
    keldrix::cUser anonymous_;
};

// The text the visitor reads for a refused right.
inline const std::string kRefusedText =
    "-2147216504 - -2147216504 - You can't perform this task because you don't have "
    "sufficient rights";

}  // namespace kdx::test
