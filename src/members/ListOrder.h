// The order clause of the member lists (users, groups, folder rights).
//
// A sort column named by the request is used only when it is a column of the listed table,
// compared ignoring case; the clause then carries the column's own name, never the request's
// text. Columns that hold secrets (the password and the login proof digest) are never sort
// columns. Any other text gives no clause, and the list keeps the database's order.
#pragma once

#include <string>
#include <string_view>

namespace keldrix {

// " Order by <column> DESC" or " Order by <column> ASC", or "" when sortBy names no sortable
// column of table ("KDXTUsers", "KDXTGroups" or "KDXTFolderAccess").
std::string ListOrder(std::string_view table, std::string_view sortBy, bool descending);

}  // namespace keldrix
