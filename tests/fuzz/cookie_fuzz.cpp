// Cookie headers: parsing never overruns, and the cookie and its keys come out clean.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz.h"
#include "platform/asp/asp.h"

using namespace kdx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    // The key is taken first, at most 16 bytes, and ends early at a backslash followed by another
    // character: `ab\nX=1` gives key `ab` and header `X=1`.
    const std::string key = in.ConsumeRandomLengthString(16);
    const std::string header = in.ConsumeRemainingBytesAsString();

    asp::RequestData data;
    data.cookies = asp::ParseCookieHeader(header);
    // Names are copied out now because the move below hands the cookies to the request.
    std::vector<std::string> names;
    for (const auto& [n, v] : data.cookies) names.push_back(n);
    asp::BasicRequest request(std::move(data));
    for (const std::string& name : names) {
        // A lookup that finds nothing passes; only a returned text must be clean.
        const auto cookie = request.Cookie(name);
        if (cookie) fuzz::Check(fuzz::IsClean(*cookie), "clean cookie");
        for (const char* k : {"UID", "PROOF"}) {
            if (const auto v = request.CookieKey(name, k))
                fuzz::Check(fuzz::IsClean(*v), "clean key");
        }
        if (const auto v = request.CookieKey(name, key))
            fuzz::Check(fuzz::IsClean(*v), "clean key");
    }
    return 0;
}
