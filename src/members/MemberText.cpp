/*
 * Encodes member texts for a page and reads fields from a recordset's current row.
 */
#include "members/MemberText.h"

#include "frame/mglobal.h"

namespace keldrix {

std::string MemberText(std::string_view text) {
    return mglobal::HtmlEncodeMemberText(text);
}

}  // namespace keldrix

namespace keldrix {

bool OnRow(kdx::ado::Recordset* rs) {
    return rs && rs->IsOpen() && !rs->BOF() && !rs->EOF();
}

std::optional<kdx::Variant> RowValue(kdx::ado::Recordset* rs, std::string_view column) {
    // OnRow must come first: it also rules out a null rs, which the later calls dereference.
    if (!OnRow(rs) || !rs->Fields(column)) return std::nullopt;
    kdx::Variant v = rs->Value(column);
    if (v.IsNull() || v.IsEmpty()) return std::nullopt;
    return v;
}

}  // namespace keldrix
