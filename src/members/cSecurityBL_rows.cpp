// The folder access rows: grant, revoke, copy to a new folder and list.
#include <limits>

#include "frame/AppError.h"
#include "frame/mglobal.h"
#include "members/ListOrder.h"
#include "members/cSecurityBL.h"

namespace keldrix {

using kdx::ado::Connection;
using kdx::ado::Recordset;

std::string cSecurityBL::GetPermissionName(int32_t code) {
    if (code < std::numeric_limits<int16_t>::min() || code > std::numeric_limits<int16_t>::max())
        return "";
    return GetPermissionName(static_cast<int16_t>(code));
}

void cSecurityBL::CopyFolderAccess(Connection& connection, std::string_view /*loginName*/,
                                   int32_t parentFolderID, int32_t newFolderID) {
    mglobal::ExecuteSQL(connection,
                        "INSERT INTO KDXTFolderAccess"
                        " (FolderID, GroupName, IsExternalGroup, SourceDS, Permission)"
                        " SELECT " +
                            std::to_string(newFolderID) +
                            " AS Expr1,"
                            " KDXTFolderAccess.GroupName, "
                            " KDXTFolderAccess.IsExternalGroup, "
                            " KDXTFolderAccess.SourceDS, "
                            " KDXTFolderAccess.Permission "
                            " FROM KDXTFolderAccess "
                            " WHERE KDXTFolderAccess.FolderID = " +
                            std::to_string(parentFolderID));
}

void cSecurityBL::AddFolderAccess(const cUser& user, Connection& connection, int32_t folderID,
                                  std::string_view groupName, bool isExternalGroup,
                                  std::string_view sourceDS, int32_t permission) {
    ErrorKeeper errors;
    if (!IsAdministrator(connection, user.LoginName())) {
        errors.Refuse();
        errors.RaiseIfFailed();
    }
    errors.Step([&] {
        Recordset rs;
        rs.SetCursorLocation(kdx::ado::adUseClient);
        auto check = [](const kdx::Status& s) {
            if (!s.ok()) RaiseAppError(s.ToString());
        };
        check(rs.Open("SELECT * FROM KDXTFolderAccess WHERE 1=0", connection,
                      kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
        check(rs.AddNew());
        check(rs.SetField("FolderID", folderID));
        check(rs.SetField("GroupName", std::string(groupName)));
        check(rs.SetField("IsExternalGroup", static_cast<int32_t>(isExternalGroup ? 1 : 0)));
        check(rs.SetField("SourceDS", std::string(sourceDS)));
        check(rs.SetField("Permission", permission));
        check(rs.Update());
    });
    errors.RaiseIfFailed();
}

void cSecurityBL::DeleteFolderAccess(const cUser& user, Connection& connection, int32_t folderID,
                                     std::string_view groupName, int32_t permission) {
    ErrorKeeper errors;
    if (!IsAdministrator(connection, user.LoginName())) {
        errors.Refuse();
        errors.RaiseIfFailed();
    }
    errors.Step([&] {
        mglobal::ExecuteSQL(
            connection, "DELETE FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(folderID) +
                            " AND GroupName='" + mglobal::SqlQuote(groupName) +
                            "' AND Permission=" + std::to_string(permission));
    });
    errors.RaiseIfFailed();
}

std::unique_ptr<Recordset> cSecurityBL::GetFolderAccessList(const cUser& /*user*/,
                                                            Connection& connection,
                                                            int32_t folderID,
                                                            std::string_view sortField,
                                                            bool descending) {
    return mglobal::OpenRecordset(
        connection,
        "SELECT * FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(folderID) +
            ListOrder("KDXTFolderAccess", sortField, descending),
        false);
}

}  // namespace keldrix
