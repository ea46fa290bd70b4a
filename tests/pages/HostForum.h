// A forum "f1" published by the real host on a loopback port, over a fresh forum database
// (either engine), with ways to sign in, add folders and post through the forum's own pages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/companions/webdir.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace kdx::test {

// Reads the bytes as they are, with no change to line ends. A file that cannot be opened gives an
// empty text and no error.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search goes on one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A forum "f1" in the host: the installation's web directory and entry pages over a fresh
// copy of demo.mdb.
class HostPagesTest : public ::testing::Test {
  protected:
    RunningHost host;
    ForumDb db;
    // Members are initialised in the order they are declared, so db must stay above this line,
    // which calls it.
    std::filesystem::path webdir = db.Dir() / "webdir";

    void SetUp() override {
        std::filesystem::create_directories(webdir);
        std::filesystem::copy(ShareDir() / "masterdir" / "webdir", webdir,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        std::string page = ReadFile(ShareDir() / "refasp.ref");
        // The connection string lands inside a quoted VBScript text, where a quote is written
        // twice.
        page = vb::Replace(page, "[ConnectionString]",
                           vb::Replace(db.ConnectionString(), "\"", "\"\""));
        // Both entry pages are the same text under two names. Each stream closes at the end of its
        // statement, so the files are complete before the directory is published.
        for (const char* name : {"keldrix.asp", "kdxadmin.asp"})
            std::ofstream(webdir / name, std::ios::binary) << page;
        ASSERT_TRUE(com::WebAliases().Create("f1", webdir.string(), "keldrix.asp").ok());
    }
    // The cookie is made from this database's connection string and the login, so no sign-in page
    // has to be passed.
    RequestOptions As(const std::string& login) {
        RequestOptions o;
        o.cookies = {{"KELDRIX", IdentityCookie(db.ConnectionString(), login)}};
        return o;
    }
    int32_t NewFolder(const std::string& title) {
        host.PostForm("/f1/keldrix.asp?Action=2520&fid=1&iAction=2506",
                      {{"FolderName", title}, {"FolderDescription", "About " + title}},
                      As("Admin"));
        // Takes the highest ID as that of the new folder, which holds when the post succeeded and
        // nothing else adds folders meanwhile.
        return db.Value("SELECT MAX(ID) FROM KDXTFolders").AsLong();
    }
    int32_t Post(int32_t folder, const std::string& subject, int day) {
        // Sent without a cookie, so the message comes from a visitor with the given sender name.
        host.PostForm("/f1/keldrix.asp?Action=3020&fid=" + std::to_string(folder) + "&iAction=2506",
                      {{"MessageSubject", subject},
                       {"MessageBody", "Text of " + subject + "\r\nsecond line"},
                       {"MessageSenderName", "Ann"},
                       {"MessageSenderEmail", "ann@example.org"}});
        const int32_t id = db.Value("SELECT MAX(ID) FROM KDXTMessages").AsLong();
        // Replaces the real date, so the order of messages follows the test. Day 5 becomes
        // 2024-02-05; the day must be one that February 2024 has, 1 to 29.
        db.Exec("UPDATE KDXTMessages SET DateCreated='2024-02-" + std::string(day < 10 ? "0" : "") +
                std::to_string(day) + " 08:00:00' WHERE ID=" + std::to_string(id));
        return id;
    }
};

}  // namespace kdx::test
