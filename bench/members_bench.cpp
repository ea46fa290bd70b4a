// The paged list page through the real Forum on the in-memory scripting context: the user list
// of a forum with 2,000 members, one page of 20 rows from the middle and the first page, as a
// signed-in administrator. Report: the median.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"

namespace {

using namespace kdx;

struct Fixture {
    test::ForumDb db;
    std::string adminCookie;
    Fixture() {
        std::string sql;
        for (int i = 0; i < 2000; ++i) {
            // Starting at 10000 keeps the numbers at five digits, member10000 to member11999, so
            // their text order is also their numeric order.
            std::string login = "member" + std::to_string(10000 + i);
            sql +=
                "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, "
                "DateCreated, PreferedView, Approved, System) VALUES ('" +
                login + "', 'First', 'Last', '" + login +
                "@example.org', '', '2026-01-01 10:00:00', 1, 1, 0);";
        }
        // All 2,000 inserts go to the database as one string in a single call.
        db.Exec(sql);
        adminCookie = test::IdentityCookie(db.ConnectionString(), "Admin");
    }
};

// Built on first use and shared by both benchmarks, so the members are inserted once per process.
Fixture& TheFixture() {
    static Fixture f;
    return f;
}

void ListPage(benchmark::State& state, const char* query) {
    Fixture& f = TheFixture();
    test::PageRequest request;
    request.page = test::kAdminPage;
    request.query = query;
    request.cookies = {{"KELDRIX", f.adminCookie}};
    const std::string& cs = f.db.ConnectionString();
    // Set again on each call, since the fixture may have been built long before this run begins.
    test::SetVisitStamps(cs, "Admin", std::nullopt, vb::Now());
    // One untimed request checks the page first. Every seeded login begins with "member1", so any
    // page of seeded rows passes, whichever part of the list it shows.
    if (test::RunPage(cs, request).body.find("member1") == std::string::npos) {
        state.SkipWithError("the list did not come out as expected");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(test::RunPage(cs, request));
    state.SetItemsProcessed(state.iterations());
}

void BM_UserListMiddlePage(benchmark::State& state) {
    // Row 1003 lies about half way through the 2,000 seeded logins.
    ListPage(state, "Action=4000&sb=LoginName&frm=1003");
}
void BM_UserListFirstPage(benchmark::State& state) {
    ListPage(state, "Action=4000&frm=1");
}

// Each repetition calls the function anew, with its stamp and check, and only the aggregates over
// the nine are printed.
BENCHMARK(BM_UserListMiddlePage)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UserListFirstPage)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
