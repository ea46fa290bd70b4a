/*
 * Reads and changes the groups in KDXTGroups and their memberships in KDXTGroupMembers. The
 * changing methods that take a user require an administrator before they touch the tables, run
 * their SQL as ErrorKeeper steps and raise a failure at the end. The reading methods check no
 * rights, even where they take a user, and hand the caller a recordset to own. Values enter the
 * SQL text through SqlText and sort columns through ListOrder, so new queries here should do the
 * same.
 */
#include "members/cGroupsBL.h"

#include <string>

#include "frame/AppError.h"
#include "frame/mglobal.h"
#include "members/ListOrder.h"
#include "members/cSecurityBL.h"

namespace keldrix {

using kdx::ado::Connection;
using kdx::ado::Recordset;

namespace {

// The users that are (or are not) members of the group.
std::unique_ptr<Recordset> Members(Connection& connection, std::string_view groupName, bool members,
                                   std::string_view sortColumn, bool descending) {
    // Both lists share one query, and only "in" or "not in" differs. By SQL's rules a single Null
    // UserID in the subquery would make "not in" match no user at all. SqlText has to supply the
    // whole literal, since no quotes are written around it here.
    return mglobal::OpenRecordset(
        connection,
        std::string("SELECT * from KDXTUsers WHERE LoginName ") + (members ? "in" : "not in") +
            " (SELECT UserID From KDXTGroupMembers WHERE GroupID=" + mglobal::SqlText(groupName) +
            ")" + ListOrder("KDXTUsers", sortColumn, descending),
        false);
}

// Throws `missing` unless the query finds a row (a query that fails throws its failure).
void RequireRow(Connection& connection, const std::string& sql, std::string missing) {
    Recordset rs;
    RaiseFailure(rs.Open(sql, connection));
    if (rs.EOF()) RaiseAppError(std::move(missing));
}

}  // namespace

// Checks no rights itself: a caller acting for a user must do that first, as AddGroupMember does.
// Failures are thrown straight to the caller, because no ErrorKeeper is used here.
void cGroupsBL::InsertMembership(Connection& connection, std::string_view groupName,
                                 std::string_view loginName) {
    // A membership joins a group and a user that both exist: a form that lost its subject
    // posts a raw token or nothing, and no row may be stored for a name nobody holds.
    RequireRow(connection, "SELECT ID FROM KDXTGroups WHERE ID=" + mglobal::SqlText(groupName),
               "The group \"" + std::string(groupName) + "\" does not exist");
    RequireRow(connection,
               "SELECT LoginName FROM KDXTUsers WHERE LoginName=" + mglobal::SqlText(loginName),
               "The user \"" + std::string(loginName) + "\" does not exist");
    Recordset rs;
    rs.SetCursorLocation(kdx::ado::adUseClient);
    // The condition 1=0 matches no row, so this fetches only the table's columns, which AddNew
    // needs for its new row, without reading any memberships.
    RaiseFailure(rs.Open("SELECT * FROM KDXTGroupMembers WHERE 1=0", connection,
                         kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
    // The new row is only buffered until Update. A failure in either SetField throws before that,
    // so no half-filled membership is stored.
    RaiseFailure(rs.AddNew());
    RaiseFailure(rs.SetField("GroupID", std::string(groupName)));
    RaiseFailure(rs.SetField("UserID", std::string(loginName)));
    RaiseFailure(rs.Update());
}

void cGroupsBL::AddGroup(const cUser& user, Connection& connection, std::string_view groupName,
                         std::string_view description) {
    // Stands outside the step so that a refusal leaves the method at once, before anything is
    // opened or written.
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper errors;
    errors.Step([&] {
        Recordset rs;
        rs.SetCursorLocation(kdx::ado::adUseClient);
        RaiseFailure(rs.Open("SELECT * FROM KDXTGroups WHERE 1=0", connection,
                             kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
        RaiseFailure(rs.AddNew());
        RaiseFailure(rs.SetField("ID", std::string(groupName)));
        RaiseFailure(rs.SetField("Description", std::string(description)));
        // DeleteGroup removes only groups with System=0, so a group added here can be deleted
        // again later.
        RaiseFailure(rs.SetField("System", static_cast<int32_t>(0)));
        RaiseFailure(rs.Update());
    });
    errors.RaiseIfFailed();
}

void cGroupsBL::AddGroupMember(const cUser& user, Connection& connection,
                               std::string_view groupName, std::string_view loginName) {
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper errors;
    errors.Step([&] { InsertMembership(connection, groupName, loginName); });
    errors.RaiseIfFailed();
}

void cGroupsBL::DeleteGroup(const cUser& user, Connection& connection, std::string_view groupName) {
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper errors;
    // Receives the number of group rows removed and decides whether the memberships go too.
    int32_t deleted = 0;
    errors.Step([&] {
        mglobal::ExecuteSQL(
            connection,
            "DELETE FROM KDXTGroups WHERE System=0 AND ID=" + mglobal::SqlText(groupName), deleted);
    });
    // A system group or an unknown name matches no row, so deleted stays 0 and the memberships are
    // left alone. Without this test, a call for a group with System=1 would keep the group but
    // empty it of its members.
    if (deleted > 0) {
        errors.Step([&] {
            mglobal::ExecuteSQL(connection, "DELETE FROM KDXTGroupMembers WHERE GroupID=" +
                                                mglobal::SqlText(groupName));
        });
    }
    errors.RaiseIfFailed();
}

void cGroupsBL::UpdateGroup(const cUser& user, Connection& connection, std::string_view groupName,
                            std::string_view description) {
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper errors;
    errors.Step([&] {
        Recordset rs;
        rs.SetCursorLocation(kdx::ado::adUseClient);
        // Opens the existing row instead of an empty set, so Update changes it in place. Only
        // Description is written; the ID stays as it is, because the memberships refer to the
        // group by it.
        RaiseFailure(rs.Open("Select * from KDXTGroups WHERE ID=" + mglobal::SqlText(groupName),
                             connection, kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
        RaiseFailure(rs.SetField("Description", std::string(description)));
        RaiseFailure(rs.Update());
    });
    errors.RaiseIfFailed();
}

std::unique_ptr<Recordset> cGroupsBL::GetGroup(Connection& connection, std::string_view groupName) {
    return mglobal::OpenRecordset(
        connection, "SELECT * from KDXTGroups WHERE ID=" + mglobal::SqlText(groupName), true);
}

std::unique_ptr<Recordset> cGroupsBL::GetGroupList(Connection& connection,
                                                   std::string_view sortColumn, bool descending) {
    // ListOrder's text brings its own leading space and may be empty, so it can be appended
    // directly to the table name.
    return mglobal::OpenRecordset(
        connection, "SELECT * from KDXTGroups" + ListOrder("KDXTGroups", sortColumn, descending),
        false);
}

std::unique_ptr<Recordset> cGroupsBL::GetGroupMembers(const cUser& /*user*/, Connection& connection,
                                                      std::string_view groupName,
                                                      std::string_view sortColumn,
                                                      bool descending) {
    return Members(connection, groupName, true, sortColumn, descending);
}

std::unique_ptr<Recordset> cGroupsBL::GetGroupNonMembers(const cUser& /*user*/,
                                                         Connection& connection,
                                                         std::string_view groupName,
                                                         std::string_view sortColumn,
                                                         bool descending) {
    return Members(connection, groupName, false, sortColumn, descending);
}

void cGroupsBL::DeleteGroupMember(const cUser& user, Connection& connection,
                                  std::string_view groupName, std::string_view loginName) {
    // Keeps the administrator user in the administrators group. The request is dropped without an
    // error and before the rights check, so a caller cannot tell from the return that nothing was
    // removed.
    if (cSecurityBL::IsAdministratorsGroup(groupName) && cSecurityBL::IsAdminUser(loginName))
        return;
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper errors;
    errors.Step([&] {
        // Both conditions are needed: GroupID alone would empty the group, and UserID alone would
        // take the user out of every group. The number of rows removed is not asked for, so a
        // membership that does not exist is not reported.
        mglobal::ExecuteSQL(connection, "DELETE From KDXTGroupMembers WHERE GroupID=" +
                                            mglobal::SqlText(groupName) +
                                            " AND UserID=" + mglobal::SqlText(loginName));
    });
    errors.RaiseIfFailed();
}

}  // namespace keldrix
