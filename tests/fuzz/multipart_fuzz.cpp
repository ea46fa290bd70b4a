// Posted bodies of either form type, read the way a page reads them: the parser must answer
// a status and never overrun; what the request then gives out is clean, bounded and consistent
// between the lookup by name and the lookup by index.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz.h"
#include "platform/asp/asp.h"

using namespace kdx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    const size_t bound = in.ConsumeIntegralInRange<size_t>(0, 64);
    std::string contentType;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            contentType = "multipart/form-data; boundary=B";
            break;
        case 1:
            contentType =
                "multipart/form-data; boundary=\"" + in.ConsumeRandomLengthString(80) + "\"";
            break;
        case 2:
            contentType = "application/x-www-form-urlencoded";
            break;
        default:
            contentType = in.ConsumeRandomLengthString(120);
    }
    const std::string body = in.ConsumeRemainingBytesAsString();

    asp::RequestData data;
    const asp::BodyStatus status = asp::ParseFormBody(contentType, body, data, bound);
    if (status != asp::BodyStatus::Ok) {
        fuzz::Check(data.form.empty() && data.files.empty(), "a refused body leaves no fields");
        return 0;
    }
    fuzz::Check(data.form.size() + data.files.size() <= bound, "the field bound holds");
    std::vector<std::string> names;
    // The request gives names out cleaned, so they are looked up cleaned.
    for (const auto& [name, value] : data.form) names.push_back(vb::CleanText(name));

    asp::BasicRequest request(std::move(data));
    const size_t count = request.FormCount();
    fuzz::Check(count <= names.size(), "no more distinct names than fields");
    for (size_t i = 0; i <= count; ++i)
        fuzz::Check(fuzz::IsClean(request.FormItem(i)), "clean item");
    for (const std::string& name : names) {
        const auto value = request.Form(name);
        fuzz::Check(value.has_value(), "every posted name is found");
        fuzz::Check(fuzz::IsClean(*value), "clean value");
        fuzz::Check(request.Item(name).has_value(), "the combined lookup finds it too");
    }
    for (const auto& file : request.UploadedFiles()) {
        fuzz::Check(fuzz::IsClean(file.fieldName) && fuzz::IsClean(file.fileName) &&
                        fuzz::IsClean(file.contentType),
                    "clean file texts");
        fuzz::Check(file.fileName.find_first_of("/\\") == std::string::npos,
                    "no directory part in a file name");
    }
    return 0;
}
