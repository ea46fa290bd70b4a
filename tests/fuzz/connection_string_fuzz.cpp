// Connection strings: parsing any text never overruns, and a value written with ToString is
// read back as it was, whatever it holds.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz.h"
#include "platform/ado/ado.h"

using namespace kdx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    const std::string value = in.ConsumeRandomLengthString(64);
    const std::string text = in.ConsumeRemainingBytesAsString();

    ado::ConnectionProperties parsed = ado::ConnectionProperties::Parse(text);
    for (const auto& [k, v] : parsed.pairs()) {
        (void)parsed.Get(k);
        (void)ado::ConnectionProperties::QuoteValue(v);
    }
    parsed.Set("Data Source", value);
    const auto back = ado::ConnectionProperties::Parse(parsed.ToString()).Get("Data Source");
    fuzz::Check(back.has_value() && *back == value, "a written value reads back");
    return 0;
}
