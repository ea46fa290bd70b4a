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
//    carry a password: a server database's password stays in its protected registry value,
//    and its connection string names the forum ("Forum=<name>") so that the provider reads
//    that forum's registration and no other.
//  - No message, page or log carries a database password.
//
// Upgrade of a version-1 database (administrators only): UpgradeDatabase opens the version-1
// file read-only, copies its live folder tree depth first with the layouts converted to the
// table-based form, gives each copied folder the six default rights rows of "KELDRIX Users",
// copies every thread below each folder, and puts the copied tree in place of the forum's root
// folder. Refusals ("You can't perform this task...", "Can't upgrade the database - ...") are
// thrown as AppError(AppErrorNumber, text) before anything changes. Any other failure skips
// its step (a folder not stored takes nothing below it), the copy goes on, and the last one is
// reported at the end. The former root is removed only once a copied folder can replace it.
//
// Upscale to a database server (administrators only): UpscaleDatabase runs the installation
// script of the target type ("sqlservr.sql" for 2, "oracle.sql" for 3; none for other types),
// copies every table of UpscaleTableOrder column by column by name, then registers the target
// as the forum's database and rewrites the forum's entry pages. The target's password goes to
// the provider beside the connection string, never inside it. A target that already holds a
// forum's tables or views (types 2 and 3), or rows in the forum's tables (other types), is
// refused before any statement runs: a repeated upscale never empties a forum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/mglobal.h"
#include "platform/ado/ado.h"
#include "platform/variant/variant.h"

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
    // Whether a connection string can stand in the entry pages WriteForumPages writes: inside
    // one double-quoted literal, so no line break or other control character and no "%>".
    static bool FitsInForumPages(std::string_view connectionString);
    // A new password for the forum's registered server database (type 2 or 3), stored
    // protected with the machine key, and the forum's entry pages written again. Answers the
    // database's name. Throws AppError when the forum has no server database or a step fails.
    static std::string StoreDatabasePassword(std::string_view forumName, std::string_view password);

    // ---- Upgrade of a version-1 database ----
    // oldPath is the full path of the version-1 file; forumName is not used.
    static void UpgradeDatabase(cUser& user, kdx::ado::Connection& connection,
                                std::string_view forumName, std::string_view oldPath);
    static bool IsVersion1Database(kdx::ado::Connection& source);
    static void UpgradeFolders(kdx::ado::Connection& source, kdx::ado::Connection& target,
                               int32_t oldParentID, int32_t newParentID);
    static void AddDefaultFolderAccess(kdx::ado::Connection& target, int32_t folderID);
    static void UpgradeMessages(kdx::ado::Connection& source, kdx::ado::Connection& target,
                                int32_t oldFolderID, int32_t newFolderID, int32_t oldReplyToID,
                                int32_t newReplyToID);
    // A version-1 row layout part in the table-based form: "[ExpandType]" right after the tag
    // that opens its first cell (found ignoring case), the whole wrapped in "<TR>" "</TR>".
    static std::string ConvertRowLayout(std::string_view body);

    // ---- Upscale to a database server ----
    // The tables the upscale copies, in their order.
    static const std::vector<std::string>& UpscaleTableOrder();
    // The channel on which a server database's counter triggers notify every change.
    static constexpr const char* kCounterChannel = "kdx_counters";
    // A server database made before TRUNCATE moved the counters gets those triggers (and a
    // change counter of random values), counter functions made before notified changes are
    // replaced by ones that notify kCounterChannel, and every counter trigger is made to fire
    // always, also under session_replication_role replica. Nothing for other engines, for a
    // database without the counters, or when the role may not change the tables (all or
    // nothing). True when the database's counters notify every change from now on.
    // First, on either engine, a database made before the folders' message counts were kept
    // gets them (EnsureFolderCounts).
    static bool EnsureCounterTriggers(kdx::ado::Connection& connection);
    // A database without the table KDXTFolderCounts or the triggers of KDXTMessages that keep
    // it gets both, its counts filled from the messages in the same transaction (after the
    // triggers, which hold other writers off until it commits), so they match the data. True
    // when the database keeps the counts; false, with nothing changed, when the role may not
    // change the tables or another process made them at the same moment.
    static bool EnsureFolderCounts(kdx::ado::Connection& connection);
    static void CreateDatabaseObjects(int32_t typeID, std::string_view serverName,
                                      std::string_view databaseName, std::string_view userName,
                                      std::string_view password);
    // Reads a script: lines starting with commentPrefix are skipped, a line starting with
    // separatorPrefix (both compared in lower case) ends a statement, every other line is
    // appended as it is; text after the last separator is dropped. statements is replaced
    // (statement k is statements[k - 1]); count is their number. Throws AppError when the file
    // cannot be read (count 0).
    static void ReadScriptFile(const std::string& path, std::vector<std::string>& statements,
                               std::string_view commentPrefix, std::string_view separatorPrefix,
                               int32_t& count);
    static void CopyTable(std::string_view tableName, kdx::ado::Connection& srcConn,
                          kdx::ado::Connection& dstConn, bool deleteFirst);
    // Empty or Null replaced by the default of the ADO type (0, now, "", False); any other
    // value, and a Null of any other type, is returned unchanged.
    static kdx::Variant DefaultForNull(const kdx::Variant& value, int32_t adoType);
    static void UpscaleDatabase(cUser& user, kdx::ado::Connection& conn, std::string_view forumName,
                                std::string_view databaseName, int32_t typeID,
                                std::string_view serverName, std::string_view userName,
                                std::string_view password);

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
