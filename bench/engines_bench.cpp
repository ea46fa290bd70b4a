// The folder page and the message page on both engines side by side: one whole request through
// the real Forum on the in-memory scripting context, against a copy of the seed forum on
// SQLite and a fresh database on the private PostgreSQL server named by KDX_PG
// (scripts/pg-cluster.sh start DIR PORT prints it). The listed folder holds 25 messages, five
// threads of a first message and four replies, all on one page; the folder page is measured
// in each message view (MVT 1 linear, 2 outline, 4 tree), as a visitor and as a signed-in
// member (the member "Bench", in the Registered Users group, whose identity cookie is issued
// once). On PostgreSQL each run also reports the round trips to the server per page
// ("trips"). Report: the median.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "content/cMessagesBL.h"
#include "frame/cContext.h"
#include "platform/ado/postgresql/postgresql.h"
#include "platform/asp/asp.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/pgcluster.h"

namespace {

using namespace kdx;

constexpr int32_t kFolder = 1;  // the seeded root folder, readable by visitors

struct Fixture {
    std::unique_ptr<test::ForumDb> db;
    std::string problem;
    int32_t message = 0;       // a reply in the middle of the list
    std::string memberCookie;  // the identity cookie of the member "Bench"

    explicit Fixture(test::Engine engine) {
        if (engine == test::Engine::PostgreSQL && test::PgServer().empty()) {
            problem = "KDX_PG is not set (scripts/pg-cluster.sh start DIR PORT prints it)";
            return;
        }
        try {
            db = std::make_unique<test::ForumDb>(engine);
        } catch (const std::exception& e) {
            problem = e.what();
            return;
        }
        db->Exec("UPDATE KDXTFolders SET MsgPerPage=25 WHERE ID=" + std::to_string(kFolder));
        asp::MemoryContext scripting;
        scripting.SetPage(test::kAdminPage);
        keldrix::cContext context;
        context.SetScriptingContext(&scripting);
        context.SetConnectionString(db->ConnectionString());
        if (!context.Initialize()) {
            problem = "the database did not open";
            return;
        }
        context.User().Load(context.Connection(), "Admin");
        try {
            for (int thread = 1; thread <= 5; ++thread) {
                const std::string subject = "Thread " + std::to_string(thread);
                int32_t root = keldrix::cMessagesBL::AddMessage(
                    context, context.User(), context.Connection(), kFolder, subject,
                    "The first message of " + subject + ".\r\nA second line.", "Name",
                    "name@example.org", false, 0);
                for (int reply = 1; reply <= 4; ++reply) {
                    int32_t id = keldrix::cMessagesBL::AddMessage(
                        context, context.User(), context.Connection(), kFolder,
                        "Re: " + subject + " (" + std::to_string(reply) + ")",
                        "A reply to " + subject + ".", "Name", "name@example.org", true, root);
                    if (thread == 3 && reply == 2) message = id;
                }
            }
            db->Exec(
                "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Approved, System, "
                "PreferedView) VALUES ('Bench', 'Ben', 'Ch', 'bench@example.org', 1, 0, 1)");
            db->Exec(
                "INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', "
                "'Bench')");
            memberCookie = test::IdentityCookie(db->ConnectionString(), "Bench");
        } catch (const std::exception& e) {
            problem = std::string("posting failed: ") + e.what();
        }
    }
};

Fixture& TheFixture(test::Engine engine) {
    static Fixture sqlite(test::Engine::SQLite);
    if (engine == test::Engine::SQLite) return sqlite;
    static Fixture pg(test::Engine::PostgreSQL);
    return pg;
}

test::Engine EngineOf(const benchmark::State& state) {
    return state.range(0) == 0 ? test::Engine::SQLite : test::Engine::PostgreSQL;
}

void Serve(benchmark::State& state, const Fixture& f, const std::string& query,
           const char* mustHold, bool member = false) {
    if (!f.problem.empty()) {
        state.SkipWithError(f.problem.c_str());
        return;
    }
    test::PageRequest request;
    request.page = test::kForumPage;
    request.query = query;
    if (member) request.cookies.emplace_back("KELDRIX", f.memberCookie);
    const std::string& cs = f.db->ConnectionString();
    const std::string page = test::RunPage(cs, request).body;
    if (page.find(mustHold) == std::string::npos ||
        (member && page.find("Bench") == std::string::npos)) {
        state.SkipWithError("the page did not come out as expected");
        return;
    }
    const uint64_t trips = ado::postgresql::RoundTrips();
    for (auto _ : state) benchmark::DoNotOptimize(test::RunPage(cs, request));
    state.SetItemsProcessed(state.iterations());
    state.counters["trips"] =
        static_cast<double>(ado::postgresql::RoundTrips() - trips) / state.iterations();
}

// A visitor's page (member 0) or a signed-in member's (member 1).
void BM_FolderPage(benchmark::State& state) {
    const Fixture& f = TheFixture(EngineOf(state));
    Serve(state, f,
          "Action=2506&fid=" + std::to_string(kFolder) + "&MVT=" + std::to_string(state.range(1)),
          "Thread 5", state.range(2) != 0);
}
BENCHMARK(BM_FolderPage)
    ->ArgNames({"pg", "mvt", "member"})
    ->ArgsProduct({{0, 1}, {1, 2, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_MessagePage(benchmark::State& state) {
    const Fixture& f = TheFixture(EngineOf(state));
    Serve(state, f,
          "Action=3250&MVT=1&fid=" + std::to_string(kFolder) + "&mid=" + std::to_string(f.message),
          "Re: Thread 3 (2)", state.range(1) != 0);
}
BENCHMARK(BM_MessagePage)
    ->ArgNames({"pg", "member"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
