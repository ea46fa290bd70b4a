// Fresh forum databases on the private PostgreSQL server of the test command.
//
// The server is named by the environment variable KDX_PG, a libpq connection string such as
// "host=127.0.0.1 port=55432 user=postgres" (scripts/pg-cluster.sh start prints one). When it
// is not set, PgDatabase::skipped() is true and tests that need the server skip themselves:
//
//     kdx::test::PgDatabase db;
//     KDX_REQUIRE_PG(db);
//     kdx::ado::Connection conn;
//     ASSERT_TRUE(conn.Open(db.ConnectionString()).ok());
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/status.h"

namespace kdx::test {

class PgDatabase {
  public:
    enum class Contents {
        Forum,   // the forum schema and every seed file of the installation
        Schema,  // the forum schema, no rows
        Empty,   // nothing: a target for the upscale
    };
    enum class Layout {
        Dbo,          // objects in schema dbo (database type 2)
        RoleDefault,  // objects in the role's default schema (database type 3)
    };

    explicit PgDatabase(Contents contents = Contents::Forum, Layout layout = Layout::Dbo);
    // Drops the database (after dropping the pool's idle sessions, which hold it open).
    ~PgDatabase();
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;

    // No server configured (KDX_PG unset): the test should skip.
    bool skipped() const { return skipped_; }
    // Empty when the database stands ready; else why it could not be made.
    const std::string& error() const { return error_; }

    // The ADO connection string of the database (Provider=PostgreSQL;...;Search Path=...).
    std::string ConnectionString() const;
    // Its parts, for tests that build their own (a connection-string template).
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& name() const { return name_; }
    // The libpq connection string of the database (for checks behind the provider's back).
    std::string ConnInfo() const;

  private:
    bool skipped_ = false;
    std::string error_;
    Layout layout_;
    std::string host_, port_, user_, name_;
};

// A login role of its own that the server makes give its password (a member of the group
// kdx_pwauth, which the test command's server asks for one), so that suites running at the
// same time never share one. Dropped on destruction: destroy the databases it owns first.
class PgPasswordRole {
  public:
    explicit PgPasswordRole(const std::string& password);
    ~PgPasswordRole();
    PgPasswordRole(const PgPasswordRole&) = delete;
    PgPasswordRole& operator=(const PgPasswordRole&) = delete;

    bool skipped() const { return skipped_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    // Gives the role a new password (as an administrator of the server changes it).
    Status SetPassword(const std::string& password) const;
    // Makes the role the owner of a database of the server.
    Status Own(const std::string& database) const;

  private:
    bool skipped_ = false;
    std::string error_;
    std::string name_;
};

// The server's libpq connection string from KDX_PG, or empty when unset.
std::string PgServer();

// The statements of a script in the upscale's line format: "/*" lines skipped, a line that
// starts with "go" (any case) ends a statement, other lines appended as they are, text after
// the last separator dropped; lines end with CR, CR LF or LF.
std::vector<std::string> ReadServerScript(const std::filesystem::path& file);

// Runs a whole SQL file (several statements) on a database with libpq, after
// "SET search_path = <searchPath>" when searchPath is not empty.
Status RunSqlFile(const std::string& connInfo, const std::filesystem::path& file,
                  const std::string& searchPath);

}  // namespace kdx::test

#define KDX_REQUIRE_PG(db)                                                                   \
    do {                                                                                     \
        if ((db).skipped())                                                                  \
            GTEST_SKIP() << "No PostgreSQL server: set KDX_PG (scripts/pg-cluster.sh start " \
                            "DIR PORT prints its value).";                                   \
        ASSERT_TRUE((db).error().empty()) << (db).error();                                   \
    } while (0)
