// The cost of the content operations every post pays: the forbidden-word filter over a
// long text, and one whole post (rights, id counter, insert, approval) on the seed database;
// the first and the last 25-row linear page of a folder of 25,000 messages.
#include <benchmark/benchmark.h>

#include <string>

#include "content/cFiltersBL.h"
#include "content/cMessagesBL.h"
#include "frame/cContext.h"
#include "platform/asp/asp.h"
#include "support/forumdb.h"

namespace {

using keldrix::cFiltersBL;
using keldrix::cMessagesBL;

void BM_ApplyFilterList(benchmark::State& state) {
    cFiltersBL::FilterList filters;
    for (int i = 0; i < state.range(0); ++i)
        filters.emplace_back("word" + std::to_string(i), "w***" + std::to_string(i));
    std::string text;
    while (text.size() < 10000) text += "Some ordinary text with word7 and WORD12 in it. ";
    for (auto _ : state) {
        std::string copy = text;
        cFiltersBL::ApplyFilterList(filters, copy);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ApplyFilterList)->Arg(10)->Arg(100);

// The forum page's context on db, signed in as Admin; false (the benchmark skipped) when the
// database does not open.
bool OpenAsAdmin(benchmark::State& state, kdx::test::ForumDb& db,
                 kdx::asp::MemoryContext& scripting, keldrix::cContext& context) {
    scripting.SetPage("/forum/keldrix.asp");
    context.SetScriptingContext(&scripting);
    context.SetConnectionString(db.ConnectionString());
    if (!context.Initialize()) {
        state.SkipWithError("the database did not open");
        return false;
    }
    context.User().Load(context.Connection(), "Admin");
    return true;
}

void BM_AddMessage(benchmark::State& state) {
    kdx::test::ForumDb db;
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('darn', '****')");
    kdx::asp::MemoryContext scripting;
    keldrix::cContext context;
    if (!OpenAsAdmin(state, db, scripting, context)) return;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cMessagesBL::AddMessage(context, context.User(), context.Connection(), 1, "A subject",
                                    "A darn body", "Name", "name@example.org", false, 0));
    }
}
BENCHMARK(BM_AddMessage)->Unit(benchmark::kMicrosecond);

// A page of the linear list of a folder of 25,000 messages with 1 KB bodies: range(0) 0 is
// the first page, 1 the last.
void BM_LinearPage(benchmark::State& state) {
    kdx::test::ForumDb db;
    db.Exec("DELETE FROM KDXTMessages WHERE FolderID=1");
    db.Exec(
        "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 25000) "
        "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, "
        "UserID, UserName, Approved) SELECT 100000 + I, 1, 0, 'Subject ' || I, "
        "printf('%.1024c', 'x'), datetime('2024-01-01', '+' || I || ' minutes'), 'Admin', "
        "'Admin', 1 FROM N");
    kdx::asp::MemoryContext scripting;
    keldrix::cContext context;
    if (!OpenAsAdmin(state, db, scripting, context)) return;
    const int32_t first = state.range(0) == 0 ? 1 : 25000 - 24;
    for (auto _ : state) {
        auto rs = cMessagesBL::GetMessagePage(context.User(), context.Connection(), 1, true, "", "",
                                              false, false, "", 1, first, 25, true);
        int32_t n = 0;
        for (; rs && !rs->EOF(); rs->MoveNext()) ++n;
        if (n != 25) state.SkipWithError("the page is not 25 rows");
    }
}
BENCHMARK(BM_LinearPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
