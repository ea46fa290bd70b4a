// The host serving a small static file over loopback to 64 keep-alive connections:
// requests per second and the median and 99th-percentile latency of one request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/companions/webdir.h"
#include "support/host.h"

namespace {

constexpr int kConnections = 64;
constexpr int kRequestsPerConnection = 500;

// The first call builds the host and every later call returns the same one. It is held by a
// pointer that is never deleted, so its destructor does not run when the process exits.
kdx::test::RunningHost& Host() {
    static kdx::test::RunningHost* host = [] {
        auto* h = new kdx::test::RunningHost(0);
        std::string dir = h->StateDir() + "/static";
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of this statement, so all 512 bytes are in the
        // file before the first request.
        std::ofstream(dir + "/small.css") << std::string(512, 'x');
        kdx::com::WebAliases().Create("static", dir, "");
        return h;
    }();
    return *host;
}

void BM_StaticFile64Connections(benchmark::State& state) {
    auto& host = Host();
    // Collected over all iterations: 3 iterations of 64 connections with 500 requests give 96,000
    // samples.
    std::vector<double> latencies;
    double seconds = 0;
    int64_t requests = 0, failures = 0;
    for (auto _ : state) {
        std::mutex mu;
        std::vector<std::thread> threads;
        auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kConnections; ++c) {
            // The threads capture the loop's locals by reference, which holds because they are
            // joined before the iteration ends.
            threads.emplace_back([&] {
                kdx::test::HttpConnection client(host.Port());
                std::vector<double> mine;
                mine.reserve(kRequestsPerConnection);
                int64_t bad = 0;
                for (int i = 0; i < kRequestsPerConnection; ++i) {
                    auto t0 = std::chrono::steady_clock::now();
                    auto r = client.Get("/static/small.css");
                    auto t1 = std::chrono::steady_clock::now();
                    // A failed request still adds its time and counts as a request, so the figures
                    // describe served files only when the failures counter is 0.
                    if (r.status != 200) ++bad;
                    mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                }
                // Each thread merges its samples once, after its last request, so the lock never
                // falls inside a timed request.
                std::lock_guard lock(mu);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
                failures += bad;
            });
        }
        for (auto& t : threads) t.join();
        // The span also covers starting the threads and merging their samples.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        requests += int64_t{kConnections} * kRequestsPerConnection;
    }
    std::sort(latencies.begin(), latencies.end());
    // The rank is cut to a whole index: with 96,000 samples, 0.99 * 95,999 = 95,039.01 reads index
    // 95,039.
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
    };
    state.counters["req_per_s"] = requests / seconds;
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_StaticFile64Connections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
