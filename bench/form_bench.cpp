// Reading a posted form of 10,000 fields, the most a request may carry: the body parsed, then
// every field read by index as the selection forms are read; and the same form posted
// anonymously (2,500 to 10,000 fields) to the approval of selected items (2570) through the
// real Forum over a copy of the seed database, which costs one item operation per field.
// Report: the median time.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/asp/asp.h"
#include "support/forum.h"
#include "support/forumdb.h"

namespace {

using namespace kdx;

std::string UrlEncodedBody(size_t n) {
    std::string body;
    for (size_t i = 0; i < n; ++i)
        body += (i ? "&f" : "f") + std::to_string(i) + "=m" + std::to_string(i);
    return body;
}

std::string MultipartBody(size_t n) {
    std::string body;
    for (size_t i = 0; i < n; ++i)
        body += "--B\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
                "\"\r\n\r\nm" + std::to_string(i) + "\r\n";
    return body + "--B--\r\n";
}

void ParseAndRead(benchmark::State& state, const char* contentType, const std::string& body) {
    for (auto _ : state) {
        asp::RequestData data;
        if (asp::ParseFormBody(contentType, body, data) != asp::BodyStatus::Ok) {
            state.SkipWithError("the form was refused");
            return;
        }
        asp::BasicRequest request(std::move(data));
        size_t bytes = 0;
        for (size_t i = 0, n = request.FormCount(); i < n; ++i) bytes += request.FormItem(i).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * asp::kMaxFormFields);
}

void BM_UrlEncodedFormOf10000Fields(benchmark::State& state) {
    static const std::string body = UrlEncodedBody(asp::kMaxFormFields);
    ParseAndRead(state, "application/x-www-form-urlencoded", body);
}
BENCHMARK(BM_UrlEncodedFormOf10000Fields)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_MultipartFormOf10000Fields(benchmark::State& state) {
    static const std::string body = MultipartBody(asp::kMaxFormFields);
    ParseAndRead(state, "multipart/form-data; boundary=B", body);
}
BENCHMARK(BM_MultipartFormOf10000Fields)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_SelectionPostThroughTheForum(benchmark::State& state) {
    static test::ForumDb db;
    test::PageRequest request;
    request.query = "Action=2570&fid=1&iAction=2506";
    for (int64_t i = 0; i < state.range(0); ++i)
        request.form.emplace_back("f" + std::to_string(i), "m" + std::to_string(i));
    for (auto _ : state) benchmark::DoNotOptimize(test::RunPage(db.ConnectionString(), request));
}
BENCHMARK(BM_SelectionPostThroughTheForum)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
