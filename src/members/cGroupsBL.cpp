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

void Check(const kdx::Status& s) {
    if (!s.ok()) RaiseAppError(s.ToString());
}

std::string Quoted(std::string_view text) {
    return "'" + mglobal::SqlQuote(text) + "'";
}

// Refuses (and ends the operation) unless the acting user is an administrator.
void RequireAdministrator(Connection& connection, const cUser& user) {
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        ErrorKeeper errors;
        errors.Refuse();
        errors.RaiseIfFailed();
    }
}

// The users that are (or are not) members of the group.
std::unique_ptr<Recordset> Members(Connection& connection, std::string_view groupName, bool members,
                                   std::string_view sortColumn, bool descending) {
    return mglobal::OpenRecordset(
        connection,
        std::string("SELECT * from KDXTUsers WHERE LoginName ") + (members ? "in" : "not in") +
            " (SELECT UserID From KDXTGroupMembers WHERE GroupID=" + Quoted(groupName) + ")" +
            ListOrder("KDXTUsers", sortColumn, descending),
        false);
}

}  // namespace

void cGroupsBL::InsertMembership(Connection& connection, std::string_view groupName,
                                 std::string_view loginName) {
    Recordset rs;
    rs.SetCursorLocation(kdx::ado::adUseClient);
    Check(rs.Open("SELECT * FROM KDXTGroupMembers WHERE 1=0", connection, kdx::ado::adOpenStatic,
                  kdx::ado::adLockOptimistic));
    Check(rs.AddNew());
    Check(rs.SetField("GroupID", std::string(groupName)));
    Check(rs.SetField("UserID", std::string(loginName)));
    Check(rs.Update());
}

void cGroupsBL::AddGroup(const cUser& user, Connection& connection, std::string_view groupName,
                         std::string_view description) {
    RequireAdministrator(connection, user);
    ErrorKeeper errors;
    errors.Step([&] {
        Recordset rs;
        rs.SetCursorLocation(kdx::ado::adUseClient);
        Check(rs.Open("SELECT * FROM KDXTGroups WHERE 1=0", connection, kdx::ado::adOpenStatic,
                      kdx::ado::adLockOptimistic));
        Check(rs.AddNew());
        Check(rs.SetField("ID", std::string(groupName)));
        Check(rs.SetField("Description", std::string(description)));
        Check(rs.SetField("System", static_cast<int32_t>(0)));
        Check(rs.Update());
    });
    errors.RaiseIfFailed();
}

void cGroupsBL::AddGroupMember(const cUser& user, Connection& connection,
                               std::string_view groupName, std::string_view loginName) {
    RequireAdministrator(connection, user);
    ErrorKeeper errors;
    errors.Step([&] { InsertMembership(connection, groupName, loginName); });
    errors.RaiseIfFailed();
}

void cGroupsBL::DeleteGroup(const cUser& user, Connection& connection, std::string_view groupName) {
    RequireAdministrator(connection, user);
    ErrorKeeper errors;
    int32_t deleted = 0;
    errors.Step([&] {
        mglobal::ExecuteSQL(connection,
                            "DELETE FROM KDXTGroups WHERE System=0 AND ID=" + Quoted(groupName),
                            deleted);
    });
    if (deleted > 0) {
        errors.Step([&] {
            mglobal::ExecuteSQL(connection,
                                "DELETE FROM KDXTGroupMembers WHERE GroupID=" + Quoted(groupName));
        });
    }
    errors.RaiseIfFailed();
}

void cGroupsBL::UpdateGroup(const cUser& user, Connection& connection, std::string_view groupName,
                            std::string_view description) {
    RequireAdministrator(connection, user);
    ErrorKeeper errors;
    errors.Step([&] {
        Recordset rs;
        rs.SetCursorLocation(kdx::ado::adUseClient);
        Check(rs.Open("Select * from KDXTGroups WHERE ID=" + Quoted(groupName), connection,
                      kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
        Check(rs.SetField("Description", std::string(description)));
        Check(rs.Update());
    });
    errors.RaiseIfFailed();
}

std::unique_ptr<Recordset> cGroupsBL::GetGroup(Connection& connection, std::string_view groupName) {
    return mglobal::OpenRecordset(connection,
                                  "SELECT * from KDXTGroups WHERE ID=" + Quoted(groupName), true);
}

std::unique_ptr<Recordset> cGroupsBL::GetGroupList(Connection& connection,
                                                   std::string_view sortColumn, bool descending) {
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
    if (cSecurityBL::IsAdministratorsGroup(groupName) && cSecurityBL::IsAdminUser(loginName))
        return;
    RequireAdministrator(connection, user);
    ErrorKeeper errors;
    errors.Step([&] {
        mglobal::ExecuteSQL(connection, "DELETE From KDXTGroupMembers WHERE GroupID=" +
                                            Quoted(groupName) + " AND UserID=" + Quoted(loginName));
    });
    errors.RaiseIfFailed();
}

}  // namespace keldrix
