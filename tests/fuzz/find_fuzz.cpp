// Find criteria on a static recordset of the seed users: any criterion, skip and direction
// answers a status and leaves the recordset on a row, at BOF or at EOF.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>

#include "fuzz.h"
#include "platform/ado/ado.h"

using namespace kdx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static ado::Connection connection;
    static std::unique_ptr<ado::Recordset> rs = [] {
        fuzz::Check(connection.Open(fuzz::DemoDatabase()).ok(), "the database opens");
        auto r = std::make_unique<ado::Recordset>();
        fuzz::Check(r->Open("SELECT * FROM KDXTUsers", connection, ado::adOpenStatic).ok(),
                    "the users are read");
        return r;
    }();
    FuzzedDataProvider in(bytes, size);
    const int32_t skip = in.ConsumeIntegralInRange<int32_t>(-2, 5);
    const bool forward = in.ConsumeBool();
    const bool fromEnd = in.ConsumeBool();
    const std::string criterion = in.ConsumeRemainingBytesAsString();

    fuzz::Check((fromEnd ? rs->MoveLast() : rs->MoveFirst()).ok(), "the recordset moves");
    (void)rs->Find(criterion, skip, forward);
    if (!rs->EOF() && !rs->BOF()) (void)rs->Value("LoginName").AsString();
    return 0;
}
