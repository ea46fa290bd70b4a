// A fresh forum database for one test, made from the installation's own schema and seed, and
// small helpers to arrange and check rows through the ado layer.
//
// The engine comes from the environment variable KDX_TEST_ENGINE: "sqlite" (the default) copies
// the built demo.mdb; "postgresql" makes a fresh database on the test command's private server
// (named by KDX_PG, see support/pgcluster.h), so the same test code runs on either engine.
// When PostgreSQL is asked for and no server is configured, the current test is marked skipped
// (with the reason) and the fixture falls back to SQLite, so a fixture's SetUp still works and
// gtest skips the test body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "platform/variant/variant.h"
#include "support/paths.h"

namespace kdx::test {

class PgDatabase;

enum class Engine { SQLite, PostgreSQL };

// The engine KDX_TEST_ENGINE names ("sqlite" when unset). An unknown name fails the current
// test and answers SQLite.
Engine DefaultEngine();
const char* EngineName(Engine engine);

// The built demo.mdb of the installation.
std::filesystem::path DemoMdbPath();

class ForumDb {
  public:
    // Throws std::runtime_error when the built database is missing or the PostgreSQL database
    // cannot be made.
    explicit ForumDb(Engine engine = DefaultEngine());
    ~ForumDb();
    ForumDb(const ForumDb&) = delete;
    ForumDb& operator=(const ForumDb&) = delete;

    // The engine the database lives on (SQLite after a fallback).
    Engine engine() const { return engine_; }
    // "Provider=SQLite;Data Source=<path>" or "Provider=PostgreSQL;Host=...;Database=...".
    const std::string& ConnectionString() const { return connectionString_; }
    // The database file (SQLite); empty on PostgreSQL.
    const std::filesystem::path& Path() const { return path_; }
    // A scratch directory of the test (on SQLite it holds databases/demo.mdb); removed with
    // the fixture.
    const std::filesystem::path& Dir() const { return dir_.path(); }
    // The server database (PostgreSQL), or nullptr.
    const PgDatabase* Pg() const { return pg_.get(); }

    // Shortcuts for ExecSql / QueryValue / QueryRows on this database.
    void Exec(std::string_view sql) const;
    Variant Value(std::string_view sql) const;
    std::vector<std::vector<Variant>> Rows(std::string_view sql) const;

    // Makes every later INSERT into table fail with message while condition holds for the new
    // row (written with "NEW.", e.g. "NEW.ID=502"): a trigger of either engine, for tests that
    // need a step to fail part-way.
    void RefuseInserts(std::string_view table, std::string_view condition,
                       std::string_view message) const;

  private:
    void MakeSQLite();

    Engine engine_;
    TempDir dir_;
    std::unique_ptr<PgDatabase> pg_;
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
// The folders' message counts the database keeps (KDXTFolderCounts, rows of zeros left out)
// and the same counts taken from KDXTMessages, each as "folder:all/approved/threads/approved
// threads;" in folder order: equal when the kept counts match the data.
std::pair<std::string, std::string> FolderCountsKeptAndCounted(std::string_view connectionString);

}  // namespace kdx::test
