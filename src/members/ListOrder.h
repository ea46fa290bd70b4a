// The order clause of the member lists (users, groups, folder rights).
//
// A sort column named by the request is used only when it is a column of the listed table,
// compared ignoring case; the clause then carries the column's own name, never the request's
// text. Columns that hold secrets (the password and the login proof digest) are never sort
// columns. Every clause ends with the row's key, ascending, so that rows the sort leaves equal
// (or a list the request does not sort) come in the same order on every engine.
#pragma once

#include <string>
#include <string_view>

namespace keldrix {

// " Order by <column> DESC, <key> ASC", " Order by <column> ASC, <key> ASC", or
// " Order by <key> ASC" when sortBy names no sortable column of table ("KDXTUsers",
// "KDXTGroups" or "KDXTFolderAccess"; the rights of one folder are keyed by group and code).
std::string ListOrder(std::string_view table, std::string_view sortBy, bool descending);

}  // namespace keldrix
