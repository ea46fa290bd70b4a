// Template filling: any page text, filled with the seed forum's templates and the context
// tokens of any request, and any paging figures, gives a page and never overruns; the context
// tokens filled in one pass give what filling each in turn gives (their values hold no bracket).
#include <fuzzer/FuzzedDataProvider.h>

#include "content/PageText.h"
#include "frame/cContext.h"
#include "fuzz.h"
#include "platform/asp/asp.h"

using namespace kdx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    const int32_t perPage = in.ConsumeIntegral<int32_t>();
    const int32_t total = in.ConsumeIntegral<int32_t>();
    const int32_t first = in.ConsumeIntegral<int32_t>();
    const std::string query = in.ConsumeRandomLengthString(200);
    std::string text = in.ConsumeRemainingBytesAsString();

    asp::MemoryContext scripting;
    scripting.SetQuery(query).SetPage("/forum/keldrix.asp");
    keldrix::cContext context;
    context.SetScriptingContext(&scripting);
    context.SetConnectionString(fuzz::DemoDatabase());
    fuzz::Check(context.Initialize(), "the context opens the database");
    (void)context.BuildFilterRange(perPage, total, first);
    context.SetRecordsPerPage(perPage);
    context.SetRecordCount(total);

    std::string inTurn = text, onePass = text;
    context.FillAdminParts(inTurn);
    for (std::string_view token : keldrix::cContext::ContextTokens()) {
        std::string value(token);
        context.ReplaceContextTokens(value);
        keldrix::ReplaceToken(inTurn, token, value);
    }
    context.ReplaceContextTokens(onePass);
    fuzz::Check(onePass == inTurn, "the one-pass fill equals replacing each token in turn");

    context.FillPage(text);
    return 0;
}
