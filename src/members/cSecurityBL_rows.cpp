// The folder access rows: grant, revoke, copy to a new folder and list.
#include <limits>

#include "content/cFiltersBL.h"
#include "frame/AppError.h"
#include "frame/mglobal.h"
#include "members/ListOrder.h"
#include "members/cSecurityBL.h"

namespace keldrix {

using kdx::ado::Connection;
using kdx::ado::Recordset;

// The range test must come before the cast to 16 bits. Without it a stored 65664 (65536 + 128)
// would wrap to 128 and be shown under the name of Moderate; here it gives "".
std::string cSecurityBL::GetPermissionName(int32_t code) {
    if (code < std::numeric_limits<int16_t>::min() || code > std::numeric_limits<int16_t>::max())
        return "";
    return GetPermissionName(static_cast<int16_t>(code));
}

// One INSERT ... SELECT copies the rows, so they never pass through the program and a parent
// without rows adds none. The copy is a snapshot: later grants on the parent do not reach the new
// folder. Existing rows are not tested, so a second call for the same pair of folders inserts the
// rows again.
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
    // The refusal is raised before the step that writes; the INSERT below relies on RaiseIfFailed
    // leaving the method once Refuse was called.
    if (!IsAdministrator(connection, user.LoginName())) {
        errors.Refuse();
        errors.RaiseIfFailed();
    }
    errors.Step([&] {
        // The group name is stored as given, never cut, so that a revoke by the same name
        // finds the row (an engine whose column cannot hold it refuses the row instead); the
        // source is cut to its column, as the recordset cuts any text.
        Recordset rs;
        // The condition 1=0 selects no row: the recordset is opened only to learn the defined size
        // of SourceDS from the database itself.
        RaiseFailure(rs.Open("SELECT SourceDS FROM KDXTFolderAccess WHERE 1=0", connection));
        const kdx::ado::Field* source = rs.Fields("SourceDS");
        // Size 0 means that the column's size is not known; the source then goes into the INSERT
        // uncut.
        const int32_t size = source ? source->DefinedSize() : 0;
        rs.Close();
        // SqlText delivers a complete SQL literal, so no quotes are written around it, unlike
        // SqlQuote in DeleteFolderAccess, which needs them.
        mglobal::ExecuteSQL(
            connection,
            "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
            "Permission) VALUES (" +
                std::to_string(folderID) + ", " + mglobal::SqlText(groupName) + ", " +
                (isExternalGroup ? "1" : "0") + ", " +
                mglobal::SqlText(size > 0 ? cFiltersBL::CutToColumn(sourceDS, size)
                                          : std::string(sourceDS)) +
                ", " + std::to_string(permission) + ")");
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
    // Neither SourceDS nor IsExternalGroup is compared, so rows that differ only in these go
    // together, as do duplicates left by repeated grants.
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
    // The sort field reaches the SQL only through ListOrder, which is given the table name to test
    // the field against its columns.
    return mglobal::OpenRecordset(
        connection,
        "SELECT * FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(folderID) +
            ListOrder("KDXTFolderAccess", sortField, descending),
        false);
}

}  // namespace keldrix
