// A fresh forum for the content tests: its database, a request context on a page of the
// forum (so business operations get their connection, user and request), and a few
// shortcuts to arrange members, rights, folders and messages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "content/cFoldersBL.h"
#include "content/cMessagesBL.h"
#include "frame/cContext.h"
#include "platform/asp/asp.h"
#include "support/forum.h"
#include "support/forumdb.h"

namespace kdx::test {

inline constexpr int32_t kRoot = 1;  // the seeded root folder

// A request context of its own on the forum's database, signed in as a member.
class RequestFor {
  public:
    RequestFor(const ForumDb& db, const std::string& login, const std::string& page = kAdminPage)
        : webdir_(db.Dir() / "webdir") {
        std::filesystem::create_directories(webdir_ / "upload");
        std::string file = page.substr(page.find_last_of('/') + 1);
        scripting_.SetPage(page, (webdir_ / file).string());
        scripting_.SetServerVariable("APPL_PHYSICAL_PATH", webdir_.string() + "/");
        context_.SetScriptingContext(&scripting_);
        context_.SetConnectionString(db.ConnectionString());
        if (!context_.Initialize()) ADD_FAILURE() << "the test database did not open";
        context_.User().Load(context_.Connection(), login);
    }
    keldrix::cContext& ctx() { return context_; }
    kdx::ado::Connection& conn() { return context_.Connection(); }
    const keldrix::cUser& user() { return context_.User(); }
    asp::MemoryContext& scripting() { return scripting_; }
    const std::filesystem::path& webdir() const { return webdir_; }

  private:
    std::filesystem::path webdir_;
    asp::MemoryContext scripting_;
    keldrix::cContext context_;
};

class ContentTest : public ::testing::Test {
  protected:
    ForumDb db;

    // An approved member in the given groups (created when missing).
    void AddMember(const std::string& login, const std::vector<std::string>& groups = {}) {
        db.Exec(
            "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, "
            "DateCreated, PreferedView, Approved, System, LoginProof) VALUES ('" +
            login + "', 'F', 'L', '" + login +
            "@example.org', '', '2024-01-01 00:00:00', 1, "
            "1, 0, '')");
        for (const auto& g : groups) {
            if (db.Value("SELECT COUNT(*) FROM KDXTGroups WHERE ID='" + g + "'").AsLong() == 0)
                db.Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('" + g +
                        "', '', 0)");
            db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('" + g + "', '" +
                    login + "')");
        }
    }
    void Grant(const std::string& group, int32_t folder, int32_t code) {
        db.Exec(
            "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
            "Permission) VALUES (" +
            std::to_string(folder) + ", '" + group + "', 0, '', " + std::to_string(code) + ")");
    }
    // A folder added by the administrator.
    int32_t NewFolder(int32_t parent, const std::string& title) {
        RequestFor admin(db, "Admin");
        return keldrix::cFoldersBL::AddFolder(admin.user(), admin.conn(), parent, title, "");
    }
    // A message posted by the administrator (approved at once).
    int32_t Post(int32_t folder, const std::string& subject, int32_t replyTo = 0) {
        RequestFor admin(db, "Admin");
        return keldrix::cMessagesBL::AddMessage(admin.ctx(), admin.user(), admin.conn(), folder,
                                                subject, "body of " + subject, "Name",
                                                "name@example.org", replyTo != 0, replyTo);
    }
    int64_t Count(const std::string& sql) { return db.Value(sql).AsLong(); }
    std::string Text(const std::string& sql) { return db.Value(sql).AsString(); }
};

// The text an operation threw, or "" when it succeeded.
template <class F>
std::string FailureOf(F&& f) {
    try {
        f();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

inline const std::string kRefused =
    "-2147216504 - -2147216504 - You can't perform this task because you don't have sufficient "
    "rights";

}  // namespace kdx::test
