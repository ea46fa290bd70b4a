// One whole request through the real Forum on the in-memory scripting context and a copy of
// the seed database: the error page (forum page, Anonymous) and the administration home page
// (signed-in administrator, whose stamp each request refreshes). Report: the median.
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
        adminCookie = test::IdentityCookie(db.ConnectionString(), "Admin");
        test::SetVisitStamps(db.ConnectionString(), "Admin", std::nullopt, vb::Now());
    }
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

void Serve(benchmark::State& state, const test::PageRequest& request, const char* mustHold) {
    const std::string& cs = TheFixture().db.ConnectionString();
    if (test::RunPage(cs, request).body.find(mustHold) == std::string::npos) {
        state.SkipWithError("the page did not come out as expected");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(test::RunPage(cs, request));
    state.SetItemsProcessed(state.iterations());
}

void BM_ErrorPageRequest(benchmark::State& state) {
    test::PageRequest r;
    r.page = test::kForumPage;
    r.query = "Action=100";
    Serve(state, r, "An error occured");
}
BENCHMARK(BM_ErrorPageRequest)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_AdminHomePageRequest(benchmark::State& state) {
    test::PageRequest r;
    r.page = test::kAdminPage;
    r.cookies = {{"KELDRIX", TheFixture().adminCookie}};
    Serve(state, r, "kdxadmin.asp?Action=4000");
}
BENCHMARK(BM_AdminHomePageRequest)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
