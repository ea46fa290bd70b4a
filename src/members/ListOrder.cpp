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

std::span<const std::string_view> ColumnsOf(std::string_view table) {
    if (kdx::vb::EqualsNoCase(table, "KDXTUsers")) return kUserColumns;
    if (kdx::vb::EqualsNoCase(table, "KDXTGroups")) return kGroupColumns;
    if (kdx::vb::EqualsNoCase(table, "KDXTFolderAccess")) return kFolderAccessColumns;
    return {};
}

}  // namespace

std::string ListOrder(std::string_view table, std::string_view sortBy, bool descending) {
    if (sortBy.empty()) return "";
    for (std::string_view column : ColumnsOf(table)) {
        if (kdx::vb::EqualsNoCase(column, sortBy)) {
            return " Order by " + std::string(column) + (descending ? " DESC" : " ASC");
        }
    }
    return "";
}

}  // namespace keldrix
