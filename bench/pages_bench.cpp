// The folder page with 25 messages in each message view, and a message page: through the
// in-memory context, as a visitor and as a signed-in member (the member "Bench", in the
// Registered Users group), and through the host over loopback with 64 connections.
// Report: requests per second and the median and 99th-percentile latency.
// With KDX_BENCH_PAGE_CACHE=0 in the environment no page is kept for visitors and no member's
// rows are kept, so every page runs its queries (the page's own cost).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/PageCache.h"
#include "frame/cConfig.h"
#include "platform/companions/webdir.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace {

using namespace kdx;
namespace stdfs = std::filesystem;

// 25 messages: in five threads of five under the root (shape 0), so every view has work to
// do, or in one thread whose replies branch (shape 1, the host benchmark's folder).
void Seed(const test::ForumDb& db, int shape = 0) {
    db.Exec("UPDATE KDXTFolders SET MsgPerPage=25 WHERE ID=1");
    int id = 0;
    for (int t = 0; t < 5; ++t) {
        const int root = ++id;
        for (int k = 0; k < 5; ++k) {
            const int me = k == 0 ? root : ++id;
            const int replyTo = shape == 1 ? me / 2 : k == 0 ? 0 : me - 1;
            db.Exec(
                "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, "
                "DateCreated, UserID, UserName, UserEmail, Approved, System, Reserved) "
                "VALUES (" +
                std::to_string(me) + ", 1, " + std::to_string(replyTo) + ", 'Subject " +
                std::to_string(me) + "', 'A body of a few words\r\nand a second line', '2024-01-" +
                (me < 9 ? "0" : "") + std::to_string(1 + me) +
                " 10:00:00', 'Anonymous', 'Ann', "
                "'ann@example.org', 1, 0, 0)");
        }
    }
    db.Exec("UPDATE KDXTConfigs SET Body='" + std::to_string(id) +
            "' WHERE Name='[idlastmessageadded]'");
    db.Exec(
        "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Approved, System, "
        "PreferedView) VALUES ('Bench', 'Ben', 'Ch', 'bench@example.org', 1, 0, 1)");
    db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', 'Bench')");
}

const char* const kPaths[] = {"Action=2506&MVT=1", "Action=2506&MVT=2&mte=1@KDXIS@",
                              "Action=2506&MVT=4", "Action=3250&fid=1&mid=3&MVT=1"};
const char* const kNames[] = {"linear", "outline", "tree", "message"};
// A row each page must show.
const char* const kMustHold[] = {"Subject 3", "Subject 2", "Subject 3", "Subject 3"};

test::ForumDb& Db(int shape) {
    static bool kept = [] {
        const char* keep = std::getenv("KDX_BENCH_PAGE_CACHE");
        if (!keep || std::string(keep) != "0") return true;
        keldrix::PageCache::SetEnabled(false);
        keldrix::cConfig::SetRowsKept(false);
        return false;
    }();
    (void)kept;
    static test::ForumDb db[2];
    static bool seeded = (Seed(db[0], 0), Seed(db[1], 1), true);
    (void)seeded;
    return db[shape];
}

// A visitor's page (member 0) or a signed-in member's (member 1), of the folder of shape 0 or
// 1 (shape).
void InMemory(benchmark::State& state) {
    // Seeded before the clock starts.
    const int shape = static_cast<int>(state.range(2));
    const std::string& cs = Db(shape).ConnectionString();
    test::PageRequest request;
    request.query = kPaths[state.range(0)];
    const bool member = state.range(1) != 0;
    if (member) {
        static const std::string cookie[2] = {
            test::IdentityCookie(Db(0).ConnectionString(), "Bench"),
            test::IdentityCookie(Db(1).ConnectionString(), "Bench")};
        request.cookies.emplace_back("KELDRIX", cookie[shape]);
    }
    for (auto _ : state) {
        auto result = test::RunPage(cs, request);
        if (result.body.find(kMustHold[state.range(0)]) == std::string::npos ||
            (member && result.body.find("Bench") == std::string::npos)) {
            state.SkipWithError("the page lost its rows or its member");
            break;
        }
        state.counters["bytes"] = static_cast<double>(result.body.size());
        benchmark::DoNotOptimize(result.body);
    }
    state.SetLabel(std::string(kNames[state.range(0)]) + (member ? "/member" : "/visitor") +
                   (shape ? "/one thread" : ""));
}
BENCHMARK(InMemory)
    ->ArgNames({"page", "member", "shape"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0}})
    ->Args({1, 1, 1})
    ->Args({2, 1, 1})
    ->Unit(benchmark::kMicrosecond);

// The host on loopback, 64 keep-alive connections each sending requests one after another.
struct Host {
    // The host's default page workers, one per core.
    test::RunningHost host{0};
    test::ForumDb db;
    Host() {
        Seed(db);
        test::ServeForum("f1", db.Dir() / "webdir", db.ConnectionString());
    }
};

void OverLoopback(benchmark::State& state) {
    static Host h;
    const std::string path = std::string("/f1/keldrix.asp?") + kPaths[state.range(0)];
    constexpr int kConnections = 64;
    constexpr int kPerConnection = 200;
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(kConnections);
        std::atomic<int> failures{0};
        // Every connection is open (one untimed request each) before the clock starts: the
        // figures are of serving pages, not of 64 simultaneous connection set-ups.
        std::latch connected(kConnections + 1), go(1);
        std::vector<std::thread> threads;
        for (int c = 0; c < kConnections; ++c) {
            threads.emplace_back([&, c] {
                test::HttpConnection client(h.host.Port());
                if (client.Get(path).status == 0) ++failures;
                connected.count_down();
                go.wait();
                for (int k = 0; k < kPerConnection; ++k) {
                    auto t0 = std::chrono::steady_clock::now();
                    auto r = client.Get(path);
                    auto t1 = std::chrono::steady_clock::now();
                    if (r.status != 200) ++failures;
                    latencies[c].push_back(
                        std::chrono::duration<double, std::milli>(t1 - t0).count());
                }
            });
        }
        connected.arrive_and_wait();
        auto start = std::chrono::steady_clock::now();
        go.count_down();
        for (auto& t : threads) t.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<double> all;
        for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        state.counters["req_per_s"] = all.size() / seconds;
        state.counters["p50_ms"] = all[all.size() / 2];
        state.counters["p99_ms"] = all[all.size() * 99 / 100];
        state.counters["failures"] = failures.load();
    }
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(OverLoopback)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
