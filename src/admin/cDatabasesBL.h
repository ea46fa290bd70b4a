// The registered databases of a forum: registration in the registry, connection strings from
// the installation's templates, the forum's two entry pages, the database list, and removal.
//
// A database is registered under the forum's key:
//   software\Tessavine\keldrix2\<forum>\databases\<database>
// with the values "TypeID" (the DatabaseType as decimal text), "ServerName" (type 1: the
// directory of the database file; else the server), "UserName" and "Password" (the password
// protected with the machine key, a binary value). One database per forum.
//
// Contract (every operation is static; the class keeps nothing):
//  - Operations that report a failure run all their steps and then throw AppError
//    (AppErrorNumber, "<number> - <description>" of the last failure); see frame/AppError.h.
//  - RegisterDatabase first removes every database key of the forum, then writes the new key
//    and its four values. Its failure texts are the system's own ("Can't create the key ...").
//  - DeleteDatabase runs the removal of the database's type ("1" deletes the file, "2" and "3"
//    drop the forum's views and tables on the server), then removes the key whatever the
//    removal did, and reports the removal's failure after that.
//  - BuildConnectionString fills the template of the type from "constrng.con" (at most 255
//    characters) in one pass, so a value that holds a placeholder takes in nothing; each value
//    is quoted for the connection-string syntax. A missing template gives "". Never throws.
//  - GetDatabaseList answers one PairList per database key (its values, then ("Type", name)
//    for types 1-3, then ("Name", key name)), or nullopt when the forum has none.
//  - WriteForumPages writes "keldrix.asp" and "kdxadmin.asp" in the forum's "webdir" from
//    "refasp.ref", the connection string standing as one double-quoted literal of the page
//    script (inner double quotes doubled). Pages are written whole, mode 0640. The pages never
//    carry a password: a server database's password stays in its protected registry value.
//  - No message, page or log carries a database password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/mglobal.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cUser;

class cDatabasesBL {
  public:
    static void RegisterDatabase(std::string_view forumName, std::string_view databaseName,
                                 int32_t typeID, std::string_view serverName,
                                 std::string_view userName, std::string_view password);
    // The user and the connection are not used.
    static void DeleteDatabase(cUser& user, kdx::ado::Connection& connection,
                               std::string_view forumName, std::string_view databaseName);
    static std::string BuildConnectionString(int32_t typeID, std::string_view serverName,
                                             std::string_view databaseName,
                                             std::string_view userName, std::string_view password);
    static std::optional<std::vector<mglobal::PairList>> GetDatabaseList(
        std::string_view forumName);
    static void WriteForumPages(std::string_view forumName, std::string_view databaseName);

    // The registry key of a registered database, or "" when the names cannot form one.
    static std::string DatabaseKey(std::string_view forumName, std::string_view databaseName);
    // The database's password by the protection rule: a binary value is unprotected with the
    // machine key, a text value is a clear password, a missing value (or one that cannot be
    // unprotected) is the empty password.
    static std::string ReadDatabasePassword(std::string_view forumName,
                                            std::string_view databaseName);

  private:
    static void DeleteAccessDatabase(std::string_view forumName, std::string_view databaseName);
    static void DeleteSqlServerObjects(std::string_view forumName, std::string_view databaseName);
    static void DeleteOracleObjects(std::string_view forumName, std::string_view databaseName);
    static void DeleteServerObjects(std::string_view forumName, std::string_view databaseName,
                                    int32_t typeID, std::string_view owner);
};

}  // namespace keldrix
