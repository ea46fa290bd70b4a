// Cost of opening a pooled connection per request against a bare SQLite open, and of a point
// query through a forward-only recordset.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "platform/ado/ado.h"
#include "support/paths.h"

namespace {

using namespace kdx;

// One database file for the whole run: a users table of a few thousand rows.
struct Fixture {
    test::TempDir dir;
    std::string file;
    std::string cs;

    Fixture() {
        file = (dir.path() / "bench.mdb").string();
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // The recursive n yields 1 to 5000, so the names run from user1 to user5000. A comparison
        // on LoginName takes the column's NOCASE collation, which the primary key's index shares,
        // so the point queries can search that index instead of scanning.
        sqlite3_exec(db,
                     "CREATE TABLE KDXTUsers (LoginName VARCHAR(50) NOT NULL COLLATE NOCASE "
                     "PRIMARY KEY, FirstName VARCHAR(50), EMail VARCHAR(100), LastVisit "
                     "DATETIME, PreferedView SMALLINT, Approved INTEGER);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000) "
                     "INSERT INTO KDXTUsers SELECT 'user' || i, 'First' || i, 'u' || i || "
                     "'@example.org', '2027-01-01 10:00:00', 1, 1 FROM n;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        cs = "Provider=SQLite;Data Source=" + file;
    }
};

Fixture& TheFixture() {
    // Built on the first call and shared afterwards. Callers fetch it ahead of their timing loop,
    // which keeps the inserts out of the measured time.
    static Fixture f;
    return f;
}

void BM_PooledConnectionOpenClose(benchmark::State& state) {
    const std::string& cs = TheFixture().cs;
    for (auto _ : state) {
        ado::Connection conn;
        if (!conn.Open(cs).ok()) state.SkipWithError("open failed");
        conn.Close();
    }
}
BENCHMARK(BM_PooledConnectionOpenClose);

void BM_BareSqliteOpenClose(benchmark::State& state) {
    const std::string& file = TheFixture().file;
    for (auto _ : state) {
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new empty database,
        // so the fixture must exist first.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            state.SkipWithError("open failed");
        // A real first use reads the schema; without it the open is only lazy bookkeeping.
        sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
}
BENCHMARK(BM_BareSqliteOpenClose);

void BM_PointQueryForwardOnly(benchmark::State& state) {
    ado::Connection conn;
    // Opened outside the loop, so an iteration pays for the recordset and query but not for
    // connecting.
    if (!conn.Open(TheFixture().cs).ok()) state.SkipWithError("open failed");
    int i = 0;
    for (auto _ : state) {
        ado::Recordset rs;
        // The remainder is taken before 1 is added: i = 0 asks for user1, i = 4999 for user5000, i
        // = 5000 for user1 again. These names all exist, so an empty result is a failure.
        std::string sql =
            "SELECT * FROM KDXTUsers WHERE LoginName='user" + std::to_string(1 + i++ % 5000) + "'";
        if (!rs.Open(sql, conn).ok() || rs.EOF()) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(rs.Value("EMail"));
    }
}
BENCHMARK(BM_PointQueryForwardOnly);

void BM_PointQueryForwardOnlyBound(benchmark::State& state) {
    ado::Connection conn;
    if (!conn.Open(TheFixture().cs).ok()) state.SkipWithError("open failed");
    int i = 0;
    for (auto _ : state) {
        ado::Recordset rs;
        std::vector<Variant> key{Variant("user" + std::to_string(1 + i++ % 5000))};
        // The text stays constant and only the bound key changes, in the same order as in
        // BM_PointQueryForwardOnly, so the two differ in literal against parameter.
        if (!rs.Open("SELECT * FROM KDXTUsers WHERE LoginName=?", key, conn).ok() || rs.EOF())
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(rs.Value("EMail"));
    }
}
BENCHMARK(BM_PointQueryForwardOnlyBound);

}  // namespace

BENCHMARK_MAIN();
