// The cost of the content operations every post pays: the forbidden-word filter over a
// long text, and one whole post (rights, id counter, insert, approval) on the seed database.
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

void BM_AddMessage(benchmark::State& state) {
    kdx::test::ForumDb db;
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('darn', '****')");
    kdx::asp::MemoryContext scripting;
    scripting.SetPage("/forum/keldrix.asp");
    keldrix::cContext context;
    context.SetScriptingContext(&scripting);
    context.SetConnectionString(db.ConnectionString());
    if (!context.Initialize()) {
        state.SkipWithError("the database did not open");
        return;
    }
    context.User().Load(context.Connection(), "Admin");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cMessagesBL::AddMessage(context, context.User(), context.Connection(), 1, "A subject",
                                    "A darn body", "Name", "name@example.org", false, 0));
    }
}
BENCHMARK(BM_AddMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
