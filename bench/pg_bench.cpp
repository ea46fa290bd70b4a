// The PostgreSQL provider on the private server named by KDX_PG (scripts/pg-cluster.sh):
// opening a pooled connection per request, point queries with and without bound values, a
// page of rows read into a static recordset, and one id taken from a counter in a transaction.
// The same shapes on SQLite are in ado_bench.cpp; run both to compare the engines.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/ado/ado.h"
#include "support/pgcluster.h"

namespace {

using namespace kdx;

// A forum database with a few thousand users and messages, made once for the run.
struct Fixture {
    test::PgDatabase db;
    std::string cs;
    std::string problem;

    Fixture() {
        if (db.skipped()) {
            problem = "KDX_PG is not set (scripts/pg-cluster.sh start DIR PORT prints it)";
            return;
        }
        if (!db.error().empty()) {
            problem = db.error();
            return;
        }
        cs = db.ConnectionString();
        ado::Connection conn;
        Status s = conn.Open(cs);
        if (s.ok())
            s = conn.Execute(
                "INSERT INTO KDXTUsers (LoginName, FirstName, EMail, LastVisit, PreferedView, "
                "Approved, System) SELECT 'user' || i, 'First' || i, 'u' || i || '@example.org', "
                "'2027-01-01 10:00:00', 1, 1, 0 FROM generate_series(1, 5000) AS i; "
                "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, "
                "DateCreated, UserID, Approved, System) SELECT 100000 + i, 1, 0, 'Subject ' || i, "
                "repeat('text ', 50), '2027-01-01 10:00:00'::timestamp + i * interval '1 minute', "
                "'user' || (1 + i % 5000), 1, 0 FROM generate_series(1, 5000) AS i; ANALYZE");
        if (!s.ok()) problem = s.ToString();
    }
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

bool Ready(benchmark::State& state) {
    if (!TheFixture().problem.empty()) {
        state.SkipWithError(TheFixture().problem.c_str());
        return false;
    }
    return true;
}

void BM_PgPooledConnectionOpenClose(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        ado::Connection conn;
        if (!conn.Open(TheFixture().cs).ok()) state.SkipWithError("open failed");
        conn.Close();
    }
}
BENCHMARK(BM_PgPooledConnectionOpenClose);

void BM_PgPointQueryForwardOnly(benchmark::State& state) {
    if (!Ready(state)) return;
    ado::Connection conn;
    if (!conn.Open(TheFixture().cs).ok()) state.SkipWithError("open failed");
    int i = 0;
    for (auto _ : state) {
        ado::Recordset rs;
        std::string sql =
            "SELECT * FROM KDXTUsers WHERE LoginName='user" + std::to_string(1 + i++ % 5000) + "'";
        if (!rs.Open(sql, conn).ok() || rs.EOF()) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(rs.Value("EMail"));
    }
}
BENCHMARK(BM_PgPointQueryForwardOnly);

void BM_PgPointQueryForwardOnlyBound(benchmark::State& state) {
    if (!Ready(state)) return;
    ado::Connection conn;
    if (!conn.Open(TheFixture().cs).ok()) state.SkipWithError("open failed");
    int i = 0;
    for (auto _ : state) {
        ado::Recordset rs;
        std::vector<Variant> key{Variant("user" + std::to_string(1 + i++ % 5000))};
        if (!rs.Open("SELECT * FROM KDXTUsers WHERE LoginName=?", key, conn).ok() || rs.EOF())
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(rs.Value("EMail"));
    }
}
BENCHMARK(BM_PgPointQueryForwardOnlyBound);

// One page of a folder's message list: 20 rows of the newest messages, read into memory.
void BM_PgMessagePageStatic(benchmark::State& state) {
    if (!Ready(state)) return;
    ado::Connection conn;
    if (!conn.Open(TheFixture().cs).ok()) state.SkipWithError("open failed");
    int page = 0;
    for (auto _ : state) {
        ado::Recordset rs;
        std::string sql =
            "SELECT * FROM KDXTMessages WHERE FolderID=1 AND Approved<>0 ORDER BY DateCreated "
            "DESC LIMIT 20 OFFSET " +
            std::to_string(20 * (page++ % 50));
        if (!rs.Open(sql, conn, ado::adOpenStatic).ok() || rs.RecordCount() != 20)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(rs.Value("Subject"));
    }
}
BENCHMARK(BM_PgMessagePageStatic);

// A new id from the message counter: read and write back inside a transaction.
void BM_PgIdCounterTransaction(benchmark::State& state) {
    if (!Ready(state)) return;
    ado::Connection conn;
    if (!conn.Open(TheFixture().cs).ok()) state.SkipWithError("open failed");
    for (auto _ : state) {
        if (!conn.BeginTrans().ok()) state.SkipWithError("begin failed");
        ado::Recordset rs;
        if (!rs.Open("SELECT * FROM KDXTConfigs WHERE Name='[idlastmessageadded]'", conn,
                     ado::adOpenStatic, ado::adLockOptimistic)
                 .ok() ||
            rs.EOF())
            state.SkipWithError("query failed");
        rs.SetField("Body", std::to_string(rs.Value("Body").AsLong() + 1));
        if (!rs.Update().ok() || !conn.CommitTrans().ok()) state.SkipWithError("update failed");
    }
}
BENCHMARK(BM_PgIdCounterTransaction);

}  // namespace

BENCHMARK_MAIN();
