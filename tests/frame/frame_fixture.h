// A fresh copy of the seed forum database for the frame tests, with small helpers to arrange
// rows and read them back through the ado layer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ado/ado.h"
#include "platform/variant/variant.h"
#include "support/forumdb.h"

namespace kdx::test {

class FrameDb : public ::testing::Test {
  protected:
    void SetUp() override {
        cs_ = db_.ConnectionString();
        ASSERT_TRUE(connection_.Open(cs_).ok()) << cs_;
    }
    void TearDown() override {
        connection_.Close();
        vb::SetNowOverride(std::nullopt);
    }
    void Exec(const std::string& sql) {
        Status s = connection_.Execute(sql);
        ASSERT_TRUE(s.ok()) << sql << ": " << s.ToString();
    }
    // The first column of the first row, or Empty.
    Variant Value(const std::string& sql) {
        ado::Recordset rs;
        if (!rs.Open(sql, connection_).ok() || rs.EOF()) return Variant();
        return rs.FieldAt(0)->Value();
    }
    void AddTemplate(const std::string& name, const std::string& body, int system = 0) {
        Exec("DELETE FROM KDXTConfigs WHERE Name='" + name + "'");
        Exec("INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('" +
             name + "', '" + body + "', 100, 'test', " + std::to_string(system) + ")");
    }
    static DateTime At(const char* text) { return *DateTime::Parse(text); }

    ForumDb db_;
    std::string cs_;
    ado::Connection connection_;
};

}  // namespace kdx::test
