// A fresh forum database for one test, made from the installation's own demo.mdb, and small
// helpers to arrange and check rows through the ado layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/variant/variant.h"
#include "support/paths.h"

namespace kdx::test {

// The engine a ForumDb lives on. Only SQLite is available so far; a PostgreSQL database
// (a fresh schema on the test command's private server) takes the same interface.
enum class Engine { SQLite, PostgreSQL };

// The built demo.mdb of the installation.
std::filesystem::path DemoMdbPath();

class ForumDb {
  public:
    // Copies demo.mdb into a new temporary directory. Throws std::runtime_error when the
    // built database is missing or the engine is not available.
    explicit ForumDb(Engine engine = Engine::SQLite);
    ~ForumDb();
    ForumDb(const ForumDb&) = delete;
    ForumDb& operator=(const ForumDb&) = delete;

    Engine engine() const { return engine_; }
    // "Provider=SQLite;Data Source=<path>".
    const std::string& ConnectionString() const { return connectionString_; }
    // The database file (SQLite).
    const std::filesystem::path& Path() const { return path_; }
    // The directory that holds it; removed with the fixture.
    const std::filesystem::path& Dir() const { return dir_.path(); }

    // Shortcuts for ExecSql / QueryValue / QueryRows on this database.
    void Exec(std::string_view sql) const;
    Variant Value(std::string_view sql) const;
    std::vector<std::vector<Variant>> Rows(std::string_view sql) const;

  private:
    Engine engine_;
    TempDir dir_;
    std::filesystem::path path_;
    std::string connectionString_;
};

// Runs SQL (one or more statements) on a new connection. A failure fails the current test
// with the SQL and the provider's message.
void ExecSql(std::string_view connectionString, std::string_view sql);
// The same, answering the failure instead (for tests that expect one).
Status TryExecSql(std::string_view connectionString, std::string_view sql,
                  int32_t* rowsAffected = nullptr);
// The first column of the first row; Empty when there is no row. A failing query fails the
// current test and answers Empty.
Variant QueryValue(std::string_view connectionString, std::string_view sql);
// Every row, every column, in the order the query gives them.
std::vector<std::vector<Variant>> QueryRows(std::string_view connectionString,
                                            std::string_view sql);

}  // namespace kdx::test
