/*
 * Builds the ORDER BY text that a list query appends to its SELECT. TableOf picks a table's
 * sortable columns and its key from the constant arrays; ListOrder looks the requested name up
 * among those columns and then adds the key columns not already used.
 */
#include "members/ListOrder.h"

#include <array>
#include <span>

#include "platform/variant/variant.h"

namespace keldrix {

namespace {

constexpr std::array<std::string_view, 10> kUserColumns = {
    "LoginName", "FirstName",      "LastName",     "EMail",    "DateCreated",
    "LastVisit", "LastVisitAdmin", "PreferedView", "Approved", "System"};
constexpr std::array<std::string_view, 3> kGroupColumns = {"ID", "Description", "System"};
constexpr std::array<std::string_view, 5> kFolderAccessColumns = {
    "FolderID", "GroupName", "IsExternalGroup", "SourceDS", "Permission"};

constexpr std::array<std::string_view, 1> kUserKey = {"LoginName"};
constexpr std::array<std::string_view, 1> kGroupKey = {"ID"};
constexpr std::array<std::string_view, 2> kFolderAccessKey = {"GroupName", "Permission"};

struct ListTable {
    std::span<const std::string_view> columns;
    std::span<const std::string_view> key;
};

ListTable TableOf(std::string_view table) {
    if (kdx::vb::EqualsNoCase(table, "KDXTUsers")) return {kUserColumns, kUserKey};
    if (kdx::vb::EqualsNoCase(table, "KDXTGroups")) return {kGroupColumns, kGroupKey};
    if (kdx::vb::EqualsNoCase(table, "KDXTFolderAccess"))
        return {kFolderAccessColumns, kFolderAccessKey};
    // Empty spans make ListOrder return an empty string, so a query on an unknown table simply
    // goes unsorted.
    return {};
}

}  // namespace

std::string ListOrder(std::string_view table, std::string_view sortBy, bool descending) {
    const ListTable listed = TableOf(table);
    std::string sorted;
    for (std::string_view column : listed.columns) {
        if (!sortBy.empty() && kdx::vb::EqualsNoCase(column, sortBy)) {
            sorted = column;
            break;
        }
    }
    std::string clause;
    if (!sorted.empty()) clause = sorted + (descending ? " DESC" : " ASC");
    for (std::string_view column : listed.key) {
        // An exact comparison is enough, since sorted holds the array's own spelling. Sorting
        // KDXTFolderAccess by "permission" descending gives " Order by Permission DESC, GroupName
        // ASC", with Permission named once.
        if (column == sorted) continue;
        clause += (clause.empty() ? "" : ", ") + std::string(column) + " ASC";
    }
    return clause.empty() ? "" : " Order by " + clause;
}

}  // namespace keldrix
