// A member's user row, rights and the message it reads are kept for the state of the database
// a request begins in (its data counter): every way that state can change reaches the member's
// next page, whether the change comes through the library, from a connection outside it, or
// from a restore.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frame/cContext.h"
#include "frame_fixture.h"
#include "members/cSecurityBL.h"
#include "platform/asp/asp.h"
#include "support/forum.h"
#include "support/pgcluster.h"

namespace {

using namespace kdx;

class KeptRows : public test::FrameDb {
  protected:
    void SetUp() override {
        FrameDb::SetUp();
        // Only administrators read the root folder: what the member may do shows in its page.
        Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=1");
        Exec(
            "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, "
            "UserID, Approved) VALUES (501, 1, 0, 'KeptOne', 'first body', "
            "'2026-01-01 10:00:00', 'Admin', 1)");
        cookie_ = test::IdentityCookie(cs_, "Admin");
        ASSERT_NE(Page("Action=2506&fid=1", "").find("<title>Sign in"), std::string::npos)
            << "a visitor does not read the folder";
        ASSERT_EQ(Page("Action=2506&fid=1", cookie_).find("<title>Sign in"), std::string::npos)
            << "the administrator does";
    }
    void TearDown() override {
        if (raw_) PQfinish(raw_);
        FrameDb::TearDown();
    }

    std::string Page(const std::string& query, const std::string& cookie) {
        test::PageRequest r;
        r.query = query;
        if (!cookie.empty()) r.cookies = {{"KELDRIX", cookie}};
        return test::RunPage(cs_, r).body;
    }
    template <class Change>
    bool Shows(const Change& k) {
        return Page(k.query, cookie_).find(k.text) != std::string::npos;
    }
    // Statements through the library, on a connection of this process.
    void Library(std::string_view sql) {
        for (size_t start = 0; start < sql.size();) {
            const size_t end = std::min(sql.find("; ", start), sql.size());
            Exec(std::string(sql.substr(start, end - start)));
            start = end + 2;
        }
    }
    // The page as it stands, asked three times: made, made again (a query asked a second time
    // is kept), then served from what was kept.
    template <class Change>
    void ShownBefore(const Change& k, bool shown) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Shows(k), shown) << "asked the " << i + 1 << ". time";
    }
    template <class Change>
    void ShownBefore(const Change& k) {
        ShownBefore(k, !k.shownAfter);
    }
    // Whether the member's page shows the change's text as `expected` within a few seconds (a
    // change from outside reaches a server's requests once the server has told of it).
    template <class Change>
    bool ShowsOnceTold(const Change& k, bool expected) {
        for (int i = 0; i < 500; ++i) {
            if (Shows(k) == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Statements on a connection of their own, outside the library.
    void Outside(const std::string& sql) {
        if (db_.engine() == test::Engine::PostgreSQL) {
            if (!raw_) {
                raw_ = PQconnectdb(db_.Pg()->ConnInfo().c_str());
                ASSERT_EQ(PQstatus(raw_), CONNECTION_OK) << PQerrorMessage(raw_);
                PQclear(PQexec(raw_, "SET search_path = dbo, public"));
            }
            PGresult* res = PQexec(raw_, sql.c_str());
            EXPECT_EQ(PQresultStatus(res), PGRES_COMMAND_OK)
                << sql << ": " << PQresultErrorMessage(res);
            PQclear(res);
            return;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.Path().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << sql << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // Copies one SQLite database into another through SQLite's backup, as a restore does.
    static void CopyDatabase(const std::filesystem::path& from, const std::filesystem::path& to) {
        sqlite3 *source = nullptr, *target = nullptr;
        ASSERT_EQ(sqlite3_open(from.c_str(), &source), SQLITE_OK);
        ASSERT_EQ(sqlite3_open(to.c_str(), &target), SQLITE_OK);
        sqlite3_busy_timeout(target, 5000);
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
        ASSERT_NE(backup, nullptr) << sqlite3_errmsg(target);
        EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
        sqlite3_backup_finish(backup);
        sqlite3_close(source);
        sqlite3_close(target);
    }

    std::string cookie_;
    PGconn* raw_ = nullptr;
};

// Each change flips whether the member's page shows `text`; `undo` puts it back.
struct Change {
    const char* name;
    const char* query;  // the member's page
    const char* sql;
    const char* undo;  // nullptr: not undone
    const char* text;
    bool shownAfter;
};
constexpr const char* kFolder = "Action=2506&fid=1";
constexpr const char* kMessage = "Action=3250&fid=1&mid=501&MVT=1";
constexpr const char* kRefused = "<title>Sign in";  // a refused folder shows the sign-in page
const Change kChanges[] = {
    // The rights.
    {"membership of the administrators taken away", kFolder,
     "DELETE FROM KDXTGroupMembers WHERE UserID='Admin' AND GroupID='KELDRIX Administrators'",
     "INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Administrators', 'Admin')",
     kRefused, true},
    {"access granted to a group of the member", kFolder,
     "INSERT INTO KDXTFolderAccess (FolderID, GroupName, Permission) VALUES (1, 'KeptGroup', "
     "2048); INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KeptGroup', 'Admin')",
     "DELETE FROM KDXTFolderAccess WHERE GroupName='KeptGroup'; DELETE FROM KDXTGroupMembers "
     "WHERE GroupID='KeptGroup'",
     kRefused, false},
    {"that access taken back", kFolder, "DELETE FROM KDXTFolderAccess WHERE GroupName='KeptGroup'",
     "INSERT INTO KDXTFolderAccess (FolderID, GroupName, Permission) VALUES (1, 'KeptGroup', "
     "2048)",
     kRefused, true},
    {"an administrator again", kFolder,
     "INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Administrators', 'Admin')",
     "DELETE FROM KDXTGroupMembers WHERE UserID='Admin' AND GroupID='KELDRIX Administrators'",
     kRefused, false},
    {"the member unapproved", kFolder, "UPDATE KDXTUsers SET Approved=0 WHERE LoginName='Admin'",
     "UPDATE KDXTUsers SET Approved=1 WHERE LoginName='Admin'", kRefused, true},
    {"approved again", kFolder, "UPDATE KDXTUsers SET Approved=1 WHERE LoginName='Admin'",
     "UPDATE KDXTUsers SET Approved=0 WHERE LoginName='Admin'", kRefused, false},
    // The message the member reads.
    {"its subject changed", kMessage, "UPDATE KDXTMessages SET Subject='KeptRenamed' WHERE ID=501",
     "UPDATE KDXTMessages SET Subject='KeptOne' WHERE ID=501", "KeptRenamed", true},
    {"its body changed", kMessage, "UPDATE KDXTMessages SET Message='second body' WHERE ID=501",
     "UPDATE KDXTMessages SET Message='first body' WHERE ID=501", "second body", true},
    {"a newer message beside it", kMessage,
     "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, UserID, "
     "Approved) VALUES (502, 1, 0, 'KeptTwo', 'b', '2026-01-02 10:00:00', 'Admin', 1)",
     "DELETE FROM KDXTMessages WHERE ID=502", "mid=502", true},
    {"it deleted", kMessage, "DELETE FROM KDXTMessages WHERE ID=501",
     "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, UserID, "
     "Approved) VALUES (501, 1, 0, 'KeptRenamed', 'second body', '2026-01-01 10:00:00', "
     "'Admin', 1)",
     "second body", false},
    // The folder's lists: the linear view, the threads and the expanded threads.
    {"a message posted to the folder", kFolder,
     "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, UserID, "
     "Approved) VALUES (503, 1, 0, 'KeptThree', 'c', '2026-01-03 10:00:00', 'Admin', 1)",
     "DELETE FROM KDXTMessages WHERE ID=503", "KeptThree", true},
    {"a reply below it, in the expanded threads", "Action=2506&fid=1&MVT=4",
     "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, UserID, "
     "Approved) VALUES (504, 1, 503, 'KeptReply', 'd', '2026-01-04 10:00:00', 'Admin', 1)",
     "DELETE FROM KDXTMessages WHERE ID=504", "KeptReply", true},
    {"the thread renamed, in the threads", "Action=2506&fid=1&MVT=2",
     "UPDATE KDXTMessages SET Subject='KeptThread' WHERE ID=503",
     "UPDATE KDXTMessages SET Subject='KeptThree' WHERE ID=503", "KeptThread", true},
    {"the thread moved away", kFolder, "UPDATE KDXTMessages SET FolderID=2 WHERE ID IN (503, 504)",
     "UPDATE KDXTMessages SET FolderID=1 WHERE ID IN (503, 504)", "KeptThread", false},
    // Last: the member is a visitor from then on.
    {"the login proof replaced (a sign-in elsewhere)", kFolder,
     "UPDATE KDXTUsers SET LoginProof='0000' WHERE LoginName='Admin'", nullptr, kRefused, true},
};

TEST_F(KeptRows, ChangesThroughTheLibraryReachTheNextPage) {
    for (const Change& k : kChanges) {
        SCOPED_TRACE(k.name);
        ShownBefore(k);
        Library(k.sql);
        EXPECT_EQ(Shows(k), k.shownAfter);
    }
}

TEST_F(KeptRows, ChangesFromOutsideReachTheNextPage) {
    for (const Change& k : kChanges) {
        SCOPED_TRACE(k.name);
        ShownBefore(k);
        Outside(k.sql);
        EXPECT_TRUE(ShowsOnceTold(k, k.shownAfter));
    }
}

// Requests of one state share what is kept while a writer moves the state on: each page is
// made whole (no request sees another's rows half kept), and the last change reaches the next
// page.
TEST_F(KeptRows, ConcurrentRequestsShareWhatIsKept) {
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&, t] {
            const char* const pages[] = {kFolder, kMessage, "Action=2506&fid=1&MVT=2",
                                         "Action=2506&fid=1&MVT=4"};
            for (int i = 0; writing || i < 8; ++i) {
                const std::string body = Page(pages[(t + i) % 4], t % 3 ? cookie_ : "");
                if (body.find("</html>") == std::string::npos) ++failures;
            }
        });
    for (int i = 0; i < 20; ++i)
        Library("UPDATE KDXTMessages SET Subject='Kept" + std::to_string(i) + "' WHERE ID=501");
    writing = false;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(failures, 0);
    const Change last{"the last change", kMessage, "", nullptr, "Kept19", true};
    EXPECT_TRUE(Shows(last));
}

// Once a request has written, its checks ask the database again: what was kept for the state
// it began in no longer answers for it.
TEST_F(KeptRows, ARequestThatWroteChecksAfresh) {
    auto request = [&](const std::function<void(keldrix::cContext&)>& run) {
        asp::MemoryContext scripting;
        scripting.SetPage(test::kForumPage).SetQuery("fid=1").AddCookie("KELDRIX", cookie_);
        keldrix::cContext context;
        context.SetScriptingContext(&scripting);
        context.SetConnectionString(cs_);
        ASSERT_TRUE(context.Initialize());
        run(context);
    };
    auto reads = [](keldrix::cContext& context) {
        return keldrix::cSecurityBL::CanAccessFolder(context.Connection(), context.User(), 1);
    };
    request([&](keldrix::cContext& context) { EXPECT_TRUE(reads(context)); });
    request([&](keldrix::cContext& context) {
        ASSERT_TRUE(reads(context)) << "as kept";
        ASSERT_TRUE(context.Connection()
                        .Execute("DELETE FROM KDXTGroupMembers WHERE UserID='Admin' AND "
                                 "GroupID='KELDRIX Administrators'")
                        .ok());
        EXPECT_FALSE(reads(context)) << "after the request's own write";
    });
    request([&](keldrix::cContext& context) { EXPECT_FALSE(reads(context)); });
}

// A database restored to an earlier state brings back that state's data counter with its
// rows: the member's page is that state's page again.
TEST_F(KeptRows, ARestoreReachesTheNextPage) {
    const bool server = db_.engine() == test::Engine::PostgreSQL;
    const std::filesystem::path saved = db_.Dir() / "saved.mdb";
    for (const Change& k : kChanges) {
        if (!k.undo) continue;
        SCOPED_TRACE(k.name);
        ShownBefore(k);
        const std::string counter =
            Value("SELECT Body FROM KDXTConfigs WHERE Name='[datacounter]'").AsString();
        if (!server) CopyDatabase(db_.Path(), saved);
        Library(k.sql);
        ShownBefore(k, k.shownAfter);
        if (server) {
            // The rows put back by hand and the counter row set to its earlier value, as a
            // restore of the server's database leaves them.
            Outside(std::string(k.undo) + "; UPDATE KDXTConfigs SET Body='" + counter +
                    "' WHERE Name='[datacounter]'");
        } else {
            CopyDatabase(saved, db_.Path());
        }
        EXPECT_TRUE(ShowsOnceTold(k, !k.shownAfter)) << "the restored state's page";
        EXPECT_EQ(Value("SELECT Body FROM KDXTConfigs WHERE Name='[datacounter]'").AsString(),
                  counter);
        Library(k.sql);  // on to the next change
        ASSERT_TRUE(ShowsOnceTold(k, k.shownAfter));
    }
}

}  // namespace
