/*
 * Gives a test its own forum database, either a copy of the built SQLite file or a fresh
 * PostgreSQL database, and runs SQL against it. The constructor settles the engine and the
 * connection string, which the member shortcuts hand to the free functions. Those open a new
 * connection per call, so no transaction spans two calls. Except for TryExecSql, which returns its
 * status, SQL failures are recorded as gtest failures and the test runs on.
 */
#include "support/forumdb.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "platform/ado/ado.h"
#include "support/pgcluster.h"

namespace kdx::test {

std::filesystem::path DemoMdbPath() {
    return ShareDir() / "masterdir" / "databases" / "demo.mdb";
}

Engine DefaultEngine() {
    const char* name = std::getenv("KDX_TEST_ENGINE");
    if (!name || !*name) return Engine::SQLite;
    std::string lower;
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (const char* p = name; *p; ++p)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if (lower == "sqlite") return Engine::SQLite;
    if (lower == "postgresql" || lower == "pg") return Engine::PostgreSQL;
    ADD_FAILURE() << "KDX_TEST_ENGINE=" << name << " names no engine (sqlite or postgresql)";
    return Engine::SQLite;
}

const char* EngineName(Engine engine) {
    return engine == Engine::PostgreSQL ? "postgresql" : "sqlite";
}

ForumDb::ForumDb(Engine engine) : engine_(engine) {
    if (engine_ == Engine::SQLite) {
        MakeSQLite();
        return;
    }
    pg_ = std::make_unique<PgDatabase>(PgDatabase::Contents::Forum);
    if (pg_->skipped()) {
        // Nothing can stop the test from a constructor: the skip is recorded (gtest then
        // leaves out the body of a fixture's test) and the test keeps a working database.
        GTEST_MESSAGE_(
            "KDX_TEST_ENGINE=postgresql but no PostgreSQL server: set KDX_PG "
            "(scripts/pg-cluster.sh start DIR PORT prints its value).",
            ::testing::TestPartResult::kSkip);
        // Both members must change together: Pg() then answers nullptr, and RefuseInserts, which
        // goes by engine_, writes its trigger in SQLite's syntax.
        pg_.reset();
        engine_ = Engine::SQLite;
        MakeSQLite();
        return;
    }
    if (!pg_->error().empty()) throw std::runtime_error("ForumDb: " + pg_->error());
    connectionString_ = pg_->ConnectionString();
}

void ForumDb::MakeSQLite() {
    const std::filesystem::path source = DemoMdbPath();
    if (!std::filesystem::is_regular_file(source))
        throw std::runtime_error("ForumDb: " + source.string() +
                                 " is missing (build the target kdx_install_data)");
    std::filesystem::create_directories(dir_.path() / "databases");
    // The test works on this copy, so its writes leave the built database as it was for the next
    // test.
    path_ = dir_.path() / "databases" / "demo.mdb";
    std::filesystem::copy_file(source, path_);
    connectionString_ =
        "Provider=SQLite;Data Source=" + ado::ConnectionProperties::QuoteValue(path_.string());
}

ForumDb::~ForumDb() {
    // Pooled sessions on the file would outlive it otherwise (the server database drops its
    // own with it).
    ado::ClearPool();
}

void ForumDb::Exec(std::string_view sql) const {
    ExecSql(connectionString_, sql);
}
Variant ForumDb::Value(std::string_view sql) const {
    return QueryValue(connectionString_, sql);
}
std::vector<std::vector<Variant>> ForumDb::Rows(std::string_view sql) const {
    return QueryRows(connectionString_, sql);
}

void ForumDb::RefuseInserts(std::string_view table, std::string_view condition,
                            std::string_view message) const {
    // The counter runs for the whole process, giving kdx_refuse_1, kdx_refuse_2 and so on, so a
    // test can put several triggers on one database without a name clash.
    static int counter = 0;
    const std::string name = "kdx_refuse_" + std::to_string(++counter);
    std::string quoted;
    // The message lands inside a quoted SQL literal, so a quote is doubled: "can't" becomes
    // "can''t". The table and the condition go in unchanged as SQL.
    for (char c : message) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    const std::string t(table), when(condition);
    if (engine_ == Engine::SQLite) {
        Exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + t + " WHEN " + when +
             " BEGIN SELECT RAISE(ABORT, '" + quoted + "'); END");
        return;
    }
    // The function has to exist before the trigger that names it. RETURN NEW lets the other rows
    // through, since a BEFORE trigger that returns null would silently drop them.
    Exec("CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $body$ BEGIN IF " +
         when + " THEN RAISE EXCEPTION '" + quoted + "'; END IF; RETURN NEW; END $body$");
    Exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + t + " FOR EACH ROW EXECUTE FUNCTION " +
         name + "()");
}

Status TryExecSql(std::string_view connectionString, std::string_view sql, int32_t* rowsAffected) {
    ado::Connection connection;
    Status s = connection.Open(connectionString);
    if (!s.ok()) return s;
    s = connection.Execute(sql, rowsAffected);
    // s already holds the outcome of Execute, so closing does not hide a failure. When the open
    // fails, rowsAffected is never written.
    connection.Close();
    return s;
}

void ExecSql(std::string_view connectionString, std::string_view sql) {
    Status s = TryExecSql(connectionString, sql);
    if (!s.ok()) ADD_FAILURE() << "SQL failed: " << s.ToString() << "\n  " << sql;
}

std::vector<std::vector<Variant>> QueryRows(std::string_view connectionString,
                                            std::string_view sql) {
    std::vector<std::vector<Variant>> rows;
    ado::Connection connection;
    Status s = connection.Open(connectionString);
    if (!s.ok()) {
        ADD_FAILURE() << "cannot open " << connectionString << ": " << s.ToString();
        return rows;
    }
    ado::Recordset rs;
    s = rs.Open(sql, connection);
    // s carries the state of both the open and each move: a failed open skips the loop, and a
    // failed move ends it. Either is reported below, and the rows read up to then are still
    // returned.
    while (s.ok() && !rs.EOF()) {
        std::vector<Variant> row;
        for (size_t i = 0; i < rs.FieldCount(); ++i) row.push_back(rs.FieldAt(i)->Value());
        rows.push_back(std::move(row));
        s = rs.MoveNext();
    }
    if (!s.ok()) ADD_FAILURE() << "query failed: " << s.ToString() << "\n  " << sql;
    rs.Close();
    connection.Close();
    return rows;
}

std::pair<std::string, std::string> FolderCountsKeptAndCounted(std::string_view connectionString) {
    // A folder 3 with 5 messages, 4 of them approved, and 2 threads, 1 approved, renders as
    // "3:5/4/2/1;".
    auto render = [&](const char* sql) {
        std::string out;
        for (const auto& r : QueryRows(connectionString, sql))
            out += r[0].AsString() + ":" + r[1].AsString() + "/" + r[2].AsString() + "/" +
                   r[3].AsString() + "/" + r[4].AsString() + ";";
        return out;
    };
    // Grouping the messages yields no row for a folder without any, so the all-zero kept rows are
    // filtered out to keep the two strings comparable. A message with ReplyToID 0 counts as a
    // thread.
    return {render("SELECT FolderID, Messages, ApprovedMessages, Threads, ApprovedThreads FROM "
                   "KDXTFolderCounts WHERE Messages <> 0 OR ApprovedMessages <> 0 OR Threads <> 0 "
                   "OR ApprovedThreads <> 0 ORDER BY FolderID"),
            render("SELECT FolderID, COUNT(*), SUM(CASE WHEN Approved <>0 THEN 1 ELSE 0 END), "
                   "SUM(CASE WHEN ReplyToID = 0 THEN 1 ELSE 0 END), SUM(CASE WHEN Approved <>0 "
                   "AND ReplyToID = 0 THEN 1 ELSE 0 END) FROM KDXTMessages GROUP BY FolderID "
                   "ORDER BY FolderID")};
}

Variant QueryValue(std::string_view connectionString, std::string_view sql) {
    // The whole result is read before the first cell is taken, so an error in a later row fails
    // the test too.
    auto rows = QueryRows(connectionString, sql);
    if (rows.empty() || rows.front().empty()) return Variant();
    return rows.front().front();
}

}  // namespace kdx::test
