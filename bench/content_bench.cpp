// The cost of the content operations every post pays: the forbidden-word filter over a
// long text, and one whole post (rights, id counter, insert, approval) on the seed database;
// the first, middle and last 25-row linear page of a folder of 25,000 messages (its rows, and
// the whole page); the threads views of a folder whose newest thread has 25 or 4,000 replies.
#include <benchmark/benchmark.h>

#include <string>

#include "content/cFiltersBL.h"
#include "content/cMessagesBL.h"
#include "frame/PageCache.h"
#include "frame/cConfig.h"
#include "frame/cContext.h"
#include "platform/asp/asp.h"
#include "support/forum.h"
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

// Fills folder 1 with count messages with 1 KB bodies, a minute apart: replies > 0 makes the
// oldest a thread's root and the next replies messages its replies (every fifth one a reply to
// the one before it), the rest roots. 25 rows a page; the kept pages are off, so every page
// is made.
void FillFolder(kdx::test::ForumDb& db, int32_t count, int32_t replies) {
    db.Exec("DELETE FROM KDXTMessages WHERE FolderID=1");
    db.Exec("UPDATE KDXTFolders SET MsgPerPage=25 WHERE ID=1");
    const std::string n = std::to_string(count);
    const std::string r = std::to_string(replies);
    const std::string replyTo = "CASE WHEN I = 1 OR I > " + r + " + 1 THEN 0 WHEN I % 5 = 0 THEN " +
                                "100000 + I - 1 ELSE 100001 END";
    if (db.engine() == kdx::test::Engine::PostgreSQL)
        db.Exec(
            "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, "
            "DateCreated, UserID, UserName, Approved) SELECT 100000 + I, 1, " +
            replyTo +
            ", 'Subject ' || I, repeat('x', 1024), timestamp '2024-01-01' + I * interval "
            "'1 minute', 'Admin', 'Admin', 1 FROM generate_series(1, " +
            n + ") AS N(I)");
    else
        db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " + n +
                ") INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, "
                "DateCreated, UserID, UserName, Approved) SELECT 100000 + I, 1, " +
                replyTo +
                ", 'Subject ' || I, printf('%.1024c', 'x'), datetime('2024-01-01', '+' || I || ' "
                "minutes'), 'Admin', 'Admin', 1 FROM N");
    if (db.engine() == kdx::test::Engine::PostgreSQL) db.Exec("VACUUM ANALYZE KDXTMessages");
    keldrix::PageCache::SetEnabled(false);
    keldrix::cConfig::SetRowsKept(false);
}

// Where a page of 25,000 rows starts: range 0 the first page, 1 the middle, 2 the last.
int32_t FirstOfPage(int64_t position) {
    return position == 0 ? 1 : position == 1 ? 12501 : 25000 - 24;
}

// The rows of a page of the linear list of a folder of 25,000 messages (range(0) as in
// FirstOfPage), read as the page reads them (the count its paging bar took given); range(1)
// 0 reads them the plain way.
void BM_LinearPage(benchmark::State& state) {
    kdx::test::ForumDb db;
    FillFolder(db, 25000, 0);
    kdx::asp::MemoryContext scripting;
    keldrix::cContext context;
    if (!OpenAsAdmin(state, db, scripting, context)) return;
    cMessagesBL::SetPageShortcuts(state.range(1) != 0);
    const int32_t first = FirstOfPage(state.range(0));
    cMessagesBL::PageRead read;
    read.withFirstFile = true;
    read.listedRows = first + 24 >= 25000 ? 25000 : -1;
    for (auto _ : state) {
        auto rs = cMessagesBL::GetMessagePage(context.User(), context.Connection(), 1, true, "", "",
                                              false, false, "", 1, first, 25, read);
        int32_t n = 0;
        for (; rs && !rs->EOF(); rs->MoveNext()) ++n;
        if (n != 25) state.SkipWithError("the page is not 25 rows");
    }
    cMessagesBL::SetPageShortcuts(true);
}
BENCHMARK(BM_LinearPage)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"page", "short"})
    ->Unit(benchmark::kMicrosecond);

// The whole folder page a visitor gets of the linear list of 25,000 messages (range(0) as in
// FirstOfPage), with its count; range(1) 0 reads the rows the plain way.
void BM_LinearFolderPage(benchmark::State& state) {
    kdx::test::ForumDb db;
    FillFolder(db, 25000, 0);
    cMessagesBL::SetPageShortcuts(state.range(1) != 0);
    kdx::test::PageRequest request;
    request.query = "Action=2506&fid=1&MVT=1&frm=" + std::to_string(FirstOfPage(state.range(0)));
    if (kdx::test::RunPage(db.ConnectionString(), request).body.find("Subject ") ==
        std::string::npos)
        state.SkipWithError("the page shows no message");
    for (auto _ : state)
        benchmark::DoNotOptimize(kdx::test::RunPage(db.ConnectionString(), request));
    cMessagesBL::SetPageShortcuts(true);
}
BENCHMARK(BM_LinearFolderPage)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"page", "short"})
    ->Unit(benchmark::kMicrosecond);

// The folder page of the threads view (range(1) 2) or the expanded threads view (4) of a
// folder of 25 threads, the newest of them with range(0) replies; range(2) 0 reads the rows
// the plain way. The rows follow the installed look (range(3) 0, which shows the first 50
// characters of each body) or a row that shows no body (1).
void BM_ThreadsPage(benchmark::State& state) {
    kdx::test::ForumDb db;
    const int32_t replies = static_cast<int32_t>(state.range(0));
    FillFolder(db, replies + 25, replies);
    // The thread is the newest: its root is dated last.
    db.Exec(
        "UPDATE KDXTMessages SET DateCreated = (SELECT MAX(DateCreated) FROM KDXTMessages) "
        "WHERE ID = 100001");
    if (state.range(3) != 0)
        db.Exec(
            "UPDATE KDXTFolders SET BodyMessage='<tr><td>[linenumber]</td><td>[expandtype]"
            "[messagesubject]</td><td>[messagesendername]</td><td>[messagedate]</td></tr>' "
            "WHERE ID=1");
    cMessagesBL::SetPageShortcuts(state.range(2) != 0);
    kdx::test::PageRequest request;
    request.query = "Action=2506&fid=1&MVT=" + std::to_string(state.range(1));
    if (kdx::test::RunPage(db.ConnectionString(), request).body.find("Subject 1") ==
        std::string::npos)
        state.SkipWithError("the page does not show the thread");
    for (auto _ : state)
        benchmark::DoNotOptimize(kdx::test::RunPage(db.ConnectionString(), request));
    cMessagesBL::SetPageShortcuts(true);
}
BENCHMARK(BM_ThreadsPage)
    ->ArgsProduct({{25, 4000}, {2, 4}, {0, 1}, {0, 1}})
    ->ArgNames({"replies", "view", "short", "nobody"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
