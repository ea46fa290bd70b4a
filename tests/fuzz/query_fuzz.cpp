// Query strings and URL coding: decoding what was encoded gives the text back, parsing never
// overruns, and every value the request gives out is clean.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz.h"
#include "platform/asp/asp.h"

using namespace kdx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    const std::string name = in.ConsumeRandomLengthString(32);
    const std::string query = in.ConsumeRemainingBytesAsString();

    fuzz::Check(asp::UrlDecode(asp::UrlEncode(query)) == query, "decode(encode(s)) is s");
    const std::string decoded = asp::UrlDecode(query);
    fuzz::Check(decoded.size() <= query.size(), "decoding never grows a text");

    asp::MemoryContext context;
    context.SetQuery(query);
    const asp::Request& request = context.GetRequest();
    fuzz::Check(fuzz::IsClean(request.RawQueryString()), "clean raw query");
    for (const auto& [n, v] : asp::ParseUrlEncoded(query)) {
        const auto value = request.QueryString(vb::CleanText(n));
        fuzz::Check(value.has_value() && fuzz::IsClean(*value), "every name found, clean");
    }
    if (const auto value = request.Item(name)) fuzz::Check(fuzz::IsClean(*value), "clean item");
    return 0;
}
