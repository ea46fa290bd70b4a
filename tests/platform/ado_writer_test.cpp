// The writers' queue belongs to the database, not to the text of the connection string: two
// strings naming one file share it, and a writer kept waiting says so in the log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/ado/ado.h"
#include "support/paths.h"

namespace kdx::ado {
namespace {

namespace stdfs = std::filesystem;

std::string SqliteString(const std::string& path) {
    ConnectionProperties props;
    props.Set("Provider", "SQLite");
    props.Set("Data Source", path);
    return props.ToString();
}

class WriterQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = (dir_.path() / "forum.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE T (N INTEGER)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        stdfs::create_symlink(file_, dir_.path() / "link.db");
        stdfs::create_directory(dir_.path() / "sub");
    }
    test::TempDir dir_;
    std::string file_;
};

TEST_F(WriterQueue, OneDatabaseHasOneKeyHoweverItIsNamed) {
    const std::string dir = dir_.path().string();
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"a dot in the path", SqliteString(file_), SqliteString(dir + "/./forum.db"), true},
        {"a detour", SqliteString(file_), SqliteString(dir + "/sub/../forum.db"), true},
        {"a symbolic link", SqliteString(file_), SqliteString(dir + "/link.db"), true},
        {"other keys around it", SqliteString(file_),
         "Provider=sqlite; Mode=ReadWrite; Data Source=" + file_, true},
        {"another file", SqliteString(file_), SqliteString(dir + "/other.db"), false},
        {"server by address and by name",
         "Provider=PostgreSQL;Host=localhost;Port=5432;Database=f;User ID=a",
         "Provider=PostgreSQL;Server=127.0.0.1:5432;Database=f;User ID=b;Search Path=dbo", true},
        {"the default port", "Provider=PostgreSQL;Host=db1;Database=f",
         "Provider=PostgreSQL;Host=DB1;Port=5432;Database=f", true},
        {"another database", "Provider=PostgreSQL;Host=db1;Database=f",
         "Provider=PostgreSQL;Host=db1;Database=g", false},
        {"another port", "Provider=PostgreSQL;Host=db1;Port=5433;Database=f",
         "Provider=PostgreSQL;Host=db1;Database=f", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WriterKeyOf(c.a).key == WriterKeyOf(c.b).key, c.same) << c.name;
}

// A transaction held through one spelling keeps a writer through another waiting in the
// queue (not against the engine's lock), and the log says so while it waits.
TEST_F(WriterQueue, TwoSpellingsOfOneFileShareTheQueueAndALongWaitIsLogged) {
    Connection holder;
    ASSERT_TRUE(holder.Open(SqliteString(file_)).ok());
    ASSERT_TRUE(holder.BeginTrans().ok());
    ASSERT_TRUE(holder.Execute("INSERT INTO T VALUES (1)").ok());

    testing::internal::CaptureStderr();
    std::atomic<bool> written{false};
    Status second;
    std::thread writer([&] {
        Connection other;
        ASSERT_TRUE(other.Open(SqliteString(dir_.path().string() + "/./forum.db")).ok());
        second = other.Execute("INSERT INTO T VALUES (2)");
        written = true;
        other.Close();
    });
    // Longer than the engine's own busy wait would let it fail, and than the log's limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_FALSE(written) << "the second writer went past the queue";
    ASSERT_TRUE(holder.CommitTrans().ok());
    writer.join();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(second.ok()) << second.ToString();
    EXPECT_NE(log.find("has waited"), std::string::npos) << log;
    EXPECT_NE(log.find("forum.db"), std::string::npos) << log;
    holder.Close();
}

}  // namespace
}  // namespace kdx::ado
