// A seeded forum for the page tests: a small tree of folders and messages, members with
// known rights, and one call that serves a page through the real Forum object.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "content/ContentForum.h"
#include "support/forum.h"

namespace kdx::test {

// The page a request writes, and small ways to look into it.
struct Page {
    std::string body;
    bool Has(const std::string& text) const { return body.find(text) != std::string::npos; }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (size_t p = body.find(text); p != std::string::npos; p = body.find(text, p + 1)) ++n;
        return n;
    }
    // Every match of the first group of the pattern, in page order.
    std::vector<std::string> All(const std::string& pattern) const {
        std::vector<std::string> found;
        std::regex re(pattern);
        for (std::sregex_iterator it(body.begin(), body.end(), re), end; it != end; ++it)
            found.push_back((*it)[1].str());
        return found;
    }
};

class PagesTest : public ContentTest {
  protected:
    struct Call {
        std::string query;
        std::vector<std::pair<std::string, std::string>> form = {};
        std::string login = "";  // "" : the visitor is Anonymous
        bool admin = false;      // the administration page kdxadmin.asp
    };
    Page Run(const Call& call) {
        PageRequest request;
        request.page = call.admin ? kAdminPage : kForumPage;
        request.query = call.query;
        request.form = call.form;
        if (!call.login.empty()) {
            request.loginAs = call.login;
            request.adminWindowOpen = call.admin;
        }
        return Page{RunPage(db.ConnectionString(), request).body};
    }
    // A layout of the test's own for a folder: each row a short line with the tokens shown.
    void SetLayout(int32_t folder, int32_t perPage, const std::string& header,
                   const std::string& bodyFolder, const std::string& bodyMessage,
                   const std::string& footer) {
        auto q = [](const std::string& s) {
            std::string out;
            for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
            return "'" + out + "'";
        };
        db.Exec("UPDATE KDXTFolders SET MsgPerPage=" + std::to_string(perPage) + ", Header=" +
                q(header) + ", BodyFolder=" + q(bodyFolder) + ", BodyMessage=" + q(bodyMessage) +
                ", Footer=" + q(footer) + " WHERE ID=" + std::to_string(folder));
    }
    void SetSystemLayout(int32_t key, int32_t perPage, const std::string& header,
                         const std::string& bodyFolder, const std::string& bodyMessage,
                         const std::string& footer) {
        SetLayout(static_cast<int32_t>(
                      db.Value("SELECT ID FROM KDXTFolders WHERE ParentID=" + std::to_string(key))
                          .AsLong()),
                  perPage, header, bodyFolder, bodyMessage, footer);
    }
    void SetFragment(const std::string& name, const std::string& body) {
        db.Exec("UPDATE KDXTConfigs SET Body='" + body + "' WHERE Name='" + name + "'");
    }
    // A message with a fixed creation date, so list orders are known (newest first).
    int32_t PostAt(int32_t folder, const std::string& subject, int day, int32_t replyTo = 0) {
        const int32_t id = Post(folder, subject, replyTo);
        char date[32];
        std::snprintf(date, sizeof date, "2024-03-%02d 10:00:00", day);
        db.Exec("UPDATE KDXTMessages SET DateCreated='" + std::string(date) +
                "' WHERE ID=" + std::to_string(id));
        return id;
    }
    void SetApproved(const std::string& table, int32_t id, bool approved) {
        db.Exec("UPDATE " + table + " SET Approved=" + (approved ? "1" : "0") +
                " WHERE ID=" + std::to_string(id));
    }
};

}  // namespace kdx::test
