// Member texts and row values as they fill a page.
//
// Member texts (login and group names, e-mail addresses, descriptions) are HTML-encoded
// (& < > " ') and their square brackets written as character references, so that no later
// filling of the page can read a member's text as a token. The browser shows and posts them
// unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/variant/variant.h"

namespace keldrix {

std::string MemberText(std::string_view text);

// The value of a column of the current row, or nullopt when it cannot be read: no
// recordset, no current row, no such column, or a Null value.
std::optional<kdx::Variant> RowValue(kdx::ado::Recordset* rs, std::string_view column);

// Whether the recordset stands on a row (false for a missing or empty one).
bool OnRow(kdx::ado::Recordset* rs);

}  // namespace keldrix
