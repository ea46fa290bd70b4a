// The kept pages under visitors who make up query strings, through the host over loopback.
//  - JunkQueryMemory: 4,000 visitor pages of the folder, each under its own 40 KB query
//    string, from 8 connections: how much the host's resident memory grows, what the kept
//    pages hold, and whether the page a visitor reads again is still kept.
//  - FirstViewsUnderACrawl: 32 connections crawl distinct visitor pages (every one a first
//    view, past the bound, so pages are evicted all along) while 8 connections load a
//    member's folder page: the 99th-percentile latency of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/PageCache.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace {

using namespace kdx;

// The process's resident memory in bytes.
double ResidentBytes() {
    // The kernel reports VmRSS in kB. substr(6) drops the label, stod skips the blanks and stops
    // at the unit, so "VmRSS: 20480 kB" gives 20480 * 1024 = 20971520. Without such a line the
    // result is 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    return 0;
}

struct Host {
    test::RunningHost host{0};
    test::ForumDb db;
    Host() {
        // The page size equals the number of messages inserted below, so one folder page lists
        // them all.
        db.Exec("UPDATE KDXTFolders SET MsgPerPage=25 WHERE ID=1");
        for (int id = 1; id <= 25; ++id)
            db.Exec(
                "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, "
                "DateCreated, UserID, UserName, UserEmail, Approved, System, Reserved) "
                "VALUES (" +
                std::to_string(id) + ", 1, 0, 'Subject " + std::to_string(id) +
                "', 'A body', '2024-01-01 10:00:00', 'Anonymous', 'Ann', "
                "'ann@example.org', 1, 0, 0)");
        // The alias has to match the path in kFolder.
        test::ServeForum("f1", db.Dir() / "webdir", db.ConnectionString());
    }
};

Host& TheHost() {
    // Allocated once and never deleted, so both benchmarks use the same host and database and no
    // destructor runs at exit.
    static Host* h = new Host();
    return *h;
}

// Already carries a query string, so the benchmarks append their own parameters with "&".
const std::string kFolder = "/f1/keldrix.asp?Action=2506&fid=1&MVT=1";

// Sorts the caller's vector in place and picks the element at the rounded-down rank, without
// interpolating. For 12,800 samples and q = 0.99 that is 0.99 * 12799 = 12671.01, so index 12671.
double Percentile(std::vector<double>& all, double q) {
    if (all.empty()) return 0;
    std::sort(all.begin(), all.end());
    return all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))];
}

void JunkQueryMemory(benchmark::State& state) {
    Host& h = TheHost();
    constexpr int kConnections = 8, kPerConnection = 500;
    const std::string junk(40 * 1024, 'x');
    for (auto _ : state) {
        // Drops what an earlier benchmark left, so the counters below describe this load alone.
        keldrix::PageCache::Clear();
        test::HttpConnection reader(h.host.Port());
        reader.Get(kFolder);
        reader.Get(kFolder);  // read again: a page visitors read
        // Taken after the reader's own requests, so their memory is not counted as growth.
        const double before = ResidentBytes();
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int c = 0; c < kConnections; ++c) {
            // c is copied because the loop changes it while threads run. The other captures are
            // references, which stay valid because the threads are joined within this iteration.
            threads.emplace_back([&, c] {
                test::HttpConnection client(h.host.Port());
                for (int k = 0; k < kPerConnection; ++k) {
                    // Numbers run from 0 to 7 * 500 + 499 = 3999 with no overlap between
                    // connections, so no two requests share a URL.
                    auto r = client.Get(kFolder + "&junk" + std::to_string(c * kPerConnection + k) +
                                        "=" + junk);
                    if (r.status != 200) ++failures;
                }
            });
        }
        for (auto& t : threads) t.join();
        const double after = ResidentBytes();
        // With the load threads joined, the reader's next request is the only one sent, so a
        // higher count afterwards means that request was answered from the kept pages.
        const uint64_t served = keldrix::PageCache::ServedCount();
        reader.Get(kFolder);
        state.counters["rss_growth_mb"] = (after - before) / (1 << 20);
        state.counters["kept_mb"] = static_cast<double>(keldrix::PageCache::Bytes()) / (1 << 20);
        state.counters["read_page_still_kept"] = keldrix::PageCache::ServedCount() > served;
        state.counters["failures"] = failures.load();
    }
}
// One iteration is the entire load. Real time is used because the work happens in other threads
// while this one waits in join.
BENCHMARK(JunkQueryMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstViewsUnderACrawl(benchmark::State& state) {
    Host& h = TheHost();
    constexpr int kCrawlers = 32, kMembers = 8, kPages = 400, kMemberPages = 400;
    const std::string cookie = "KELDRIX=" + test::IdentityCookie(h.db.ConnectionString(), "Admin");
    const std::string pad(2048, 'p');
    for (auto _ : state) {
        keldrix::PageCache::Clear();
        std::vector<double> first, member;
        // Guards both first and member, which the threads append to as they finish.
        std::mutex mu;
        std::atomic<int> failures{0};
        // Holds the threads after they construct their clients, so crawlers and members start
        // loading together rather than in order of creation.
        std::latch go(1);
        std::vector<std::thread> threads;
        for (int c = 0; c < kCrawlers; ++c) {
            threads.emplace_back([&, c] {
                test::HttpConnection client(h.host.Port());
                // Samples gather in a thread's own vector and are merged under the lock after its
                // last request, so waiting for the lock never falls inside a timed interval.
                std::vector<double> mine;
                go.wait();
                for (int k = 0; k < kPages; ++k) {
                    // c * 400 + k gives each of the 12,800 requests its own number, 0 to 12799, so
                    // none repeats an earlier URL. The pad adds 2 KB to each.
                    const std::string path =
                        kFolder + "&crawl=" + std::to_string(c * kPages + k) + "&pad=" + pad;
                    auto t0 = std::chrono::steady_clock::now();
                    auto r = client.Get(path);
                    auto t1 = std::chrono::steady_clock::now();
                    if (r.status != 200) ++failures;
                    mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                }
                std::lock_guard lock(mu);
                first.insert(first.end(), mine.begin(), mine.end());
            });
        }
        for (int c = 0; c < kMembers; ++c) {
            threads.emplace_back([&] {
                test::HttpConnection client(h.host.Port());
                std::vector<double> mine;
                go.wait();
                for (int k = 0; k < kMemberPages; ++k) {
                    auto t0 = std::chrono::steady_clock::now();
                    // Unlike the crawlers, members request the same URL every time, with the Admin
                    // identity cookie.
                    auto r = client.Request("GET", kFolder, {{"Cookie", cookie}});
                    auto t1 = std::chrono::steady_clock::now();
                    if (r.status != 200) ++failures;
                    mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                }
                std::lock_guard lock(mu);
                member.insert(member.end(), mine.begin(), mine.end());
            });
        }
        go.count_down();
        // Percentile sorts the shared vectors without taking the lock, so all threads must have
        // finished first.
        for (auto& t : threads) t.join();
        state.counters["first_view_p50_ms"] = Percentile(first, 0.50);
        state.counters["first_view_p99_ms"] = Percentile(first, 0.99);
        state.counters["member_p50_ms"] = Percentile(member, 0.50);
        state.counters["member_p99_ms"] = Percentile(member, 0.99);
        state.counters["kept_mb"] = static_cast<double>(keldrix::PageCache::Bytes()) / (1 << 20);
        state.counters["failures"] = failures.load();
    }
}
BENCHMARK(FirstViewsUnderACrawl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
