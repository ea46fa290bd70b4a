// Groups and memberships: KDXTGroups and KDXTGroupMembers.
//
// Contract:
//  - The changing operations need an administrator (cSecurityBL::IsAdministrator for the
//    acting user's login); otherwise they change nothing and throw the refusal. Every step
//    runs; a failure is thrown once at the end as AppError (AppError.h).
//  - Texts stand in SQL quoted (mglobal::SqlQuote); names and descriptions are cut to their
//    columns' defined sizes when stored.
//  - DeleteGroup removes only groups whose System flag is 0, and their memberships only when
//    the group went; the group's folder rights stay. DeleteGroupMember never removes "Admin"
//    from "KELDRIX Administrators" (any letter case): that call does nothing, whoever asks.
//  - The lists are client-side static recordsets (counted, movable), ordered by the sort
//    column only when it is a column of the listed table (ListOrder); nullptr when the query
//    fails. GetGroup is forward-only. The reading operations check no right.
// No state: all functions are static.
#pragma once

#include <memory>
#include <string_view>

#include "frame/cUser.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cGroupsBL {
  public:
    static constexpr const char* kUsersGroup = "KELDRIX Users";

    static void AddGroup(const cUser& user, kdx::ado::Connection& connection,
                         std::string_view groupName, std::string_view description);
    static void AddGroupMember(const cUser& user, kdx::ado::Connection& connection,
                               std::string_view groupName, std::string_view loginName);
    static void DeleteGroup(const cUser& user, kdx::ado::Connection& connection,
                            std::string_view groupName);
    static void UpdateGroup(const cUser& user, kdx::ado::Connection& connection,
                            std::string_view groupName, std::string_view description);
    static std::unique_ptr<kdx::ado::Recordset> GetGroup(kdx::ado::Connection& connection,
                                                         std::string_view groupName);
    static std::unique_ptr<kdx::ado::Recordset> GetGroupList(kdx::ado::Connection& connection,
                                                             std::string_view sortColumn,
                                                             bool descending);
    static std::unique_ptr<kdx::ado::Recordset> GetGroupMembers(const cUser& user,
                                                                kdx::ado::Connection& connection,
                                                                std::string_view groupName,
                                                                std::string_view sortColumn,
                                                                bool descending);
    static std::unique_ptr<kdx::ado::Recordset> GetGroupNonMembers(const cUser& user,
                                                                   kdx::ado::Connection& connection,
                                                                   std::string_view groupName,
                                                                   std::string_view sortColumn,
                                                                   bool descending);
    static void DeleteGroupMember(const cUser& user, kdx::ado::Connection& connection,
                                  std::string_view groupName, std::string_view loginName);

    // Adds one KDXTGroupMembers row (group, login), each cut to its column's size, through
    // an updatable recordset; throws AppError on failure, and when the group or the user does
    // not exist (then nothing is stored). No right is asked here: callers ask first.
    static void InsertMembership(kdx::ado::Connection& connection, std::string_view groupName,
                                 std::string_view loginName);
};

}  // namespace keldrix
