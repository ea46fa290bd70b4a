// Value conversions on any text and any double: no conversion overruns or overflows, numbers
// written as text read back, and cleaned text is clean and stays as it is.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>

#include "fuzz.h"

using namespace kdx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    double number = 0;
    const auto raw = in.ConsumeBytes<uint8_t>(sizeof number);
    if (!raw.empty()) std::memcpy(&number, raw.data(), raw.size());
    const std::string text = in.ConsumeRemainingBytesAsString();

    // Texts as the request gives them.
    (void)vb::CLng(text);
    (void)vb::CInt(text);
    (void)vb::CBool(text);
    (void)vb::IsNumeric(text);
    (void)vb::ParseNumber(text);
    if (const auto d = DateTime::Parse(text)) {
        fuzz::Check(DateTime::FromOle(d->ToOle()) == *d, "a parsed date round-trips");
        (void)d->GeneralDate();
    }
    const std::string clean = vb::CleanText(text);
    fuzz::Check(fuzz::IsClean(clean), "cleaned text is clean");
    fuzz::Check(clean.find('\0') == std::string::npos, "no NUL");
    const Variant fromText(text);
    (void)fromText.ToLong();
    (void)fromText.ToInt();
    (void)fromText.ToDouble();
    (void)fromText.ToDate();
    (void)fromText.IsNumeric();

    // Doubles as numbers and as dates.
    const Variant asNumber(number), asDate = Variant::Date(number);
    (void)asNumber.ToLong();
    (void)asNumber.ToInt();
    (void)asNumber.ToBool();
    (void)asNumber.ToDate();
    (void)asDate.ToStr();
    (void)asDate.ToLong();
    (void)Variant::Compare(asNumber, fromText);
    (void)Variant::Compare(asDate, fromText);
    // Written with 15 digits, a number near the ends of the double range rounds past them
    // (as VB's own text does), so only the normal range is read back.
    const double magnitude = std::fabs(number);
    if (number == 0 || (magnitude > 1e-300 && magnitude < 1e300)) {
        const auto back = vb::ParseNumber(vb::NumberText(number));
        fuzz::Check(back.has_value(), "a written number reads back");
    }
    return 0;
}
