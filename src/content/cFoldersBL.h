// The folder tree of the forum on the database side: adding, approving, updating, moving and
// deleting folders (KDXTFolders), storing one layout part, handing out folder ids, and the
// lookups and lists the folder pages and other subsystems need.
//
// Contract:
//  - Changing operations check their right first (see each one) and follow the library's one
//    way to fail: every step runs even after one failed, and a failure still pending at the
//    end is thrown as AppError(AppErrorNumber, "number - description" of the last failure).
//    A refused right throws the refusal text in place of the refused work.
//  - Member texts (title, description) pass through the forbidden-word filter and are then
//    cut to their column's size, so a longer replacement never makes the write fail.
//  - New ids come from the folder counter "[idlastfolderadded]", taken in one short
//    transaction on the connection: two requests never receive the same id, and a missing
//    or broken counter gives 0, which no folder is ever stored under.
//  - A folder is added only under an existing folder of the tree, and moves only under an
//    existing folder of the tree that is neither itself nor one of its descendants. Walks
//    down the tree never visit a folder twice, so a cycle already in the data ends them.
//  - Lookups never throw: GetRootFolderID, GetFirstChildFolderID and GetNextFolderID answer 0
//    when there is no row, CountChildFolders 0 when its query fails, the lists nullptr.
// No state: every function is static. The connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "frame/cUser.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cContext;

class cFoldersBL {
  public:
    static constexpr const char* kFolderCounter = "[idlastfolderadded]";

    // Needs cSecurityBL::CanAddFolder on the parent; stored unapproved when the user's groups
    // hold code 1 there. Layout, age limit and page size come from the newest sibling, else
    // from the parent; the parent's access rows are copied once the row is stored. Answers
    // the new id.
    static int32_t AddFolder(const cUser& user, kdx::ado::Connection& connection, int32_t parentID,
                             std::string_view title, std::string_view description);
    // Need cSecurityBL::IsModerator of the folder's parent.
    static void ApproveFolder(const cUser& user, kdx::ado::Connection& connection,
                              int32_t folderID);
    static void UnapproveFolder(const cUser& user, kdx::ado::Connection& connection,
                                int32_t folderID);
    // Administrators only. DateCreated becomes now; the root folder keeps its Approved.
    static void UpdateFolder(const cUser& user, kdx::ado::Connection& connection, int32_t folderID,
                             std::string_view title, std::string_view description,
                             int32_t maxMsgAge, int32_t msgPerPage, bool approved);
    // Administrators only; partName one of Header, BodyFolder, BodyMessage, Footer (ignoring
    // case); the text is stored as given. Any other name, or no such folder, stores nothing.
    static void UpdateFolderField(const cUser& user, kdx::ado::Connection& connection,
                                  int32_t folderID, std::string_view partName,
                                  std::string_view text);
    // Administrators only. Deletes the subtree depth first: each folder's messages (System
    // messages stay), its access rows, its row. The root folder, or an id that is no number,
    // is refused.
    static void DeleteFolder(cContext& context, int32_t folderID);
    static void DeleteFolder(cContext& context, std::string_view folderID);
    // Administrators only. The root folder is refused; a move under itself or a descendant
    // changes nothing and reports nothing.
    static void MoveFolder(const cUser& user, kdx::ado::Connection& connection, int32_t folderID,
                           int32_t newParentID);

    static std::unique_ptr<kdx::ado::Recordset> GetFolder(kdx::ado::Connection& connection,
                                                          int32_t folderID);
    static int32_t GetRootFolderID(kdx::ado::Connection& connection);
    static int32_t GetFirstChildFolderID(kdx::ado::Connection& connection, int32_t parentID);
    // Forward-only; its first row is the newest sibling under parentID, else the parent.
    static std::unique_ptr<kdx::ado::Recordset> GetSettingsSourceFolder(
        kdx::ado::Connection& connection, int32_t parentID);
    static int32_t GetNextFolderID(kdx::ado::Connection& connection);
    // Client-side static rows of KDXQFolders ordered by ParentID, then by the request's sort
    // column when sortTable is KDXTFolders and sortBy a column of it, else by Title.
    // Preview mode and a search text that is not blanks only list no folder.
    static std::unique_ptr<kdx::ado::Recordset> GetFolderList(
        const cUser& user, kdx::ado::Connection& connection, bool approvedOnly,
        std::string_view sortTable, std::string_view sortBy, bool descending, bool preview,
        std::string_view searchText);
    // 0 when the trimmed search text is not empty.
    static int32_t CountChildFolders(kdx::ado::Connection& connection, int32_t parentID,
                                     bool approvedOnly, std::string_view searchText);
    // Unapproved folders: all of them for an administrator, else those under the folders the
    // user moderates through a group. The sort values are accepted and not used.
    static std::unique_ptr<kdx::ado::Recordset> GetUnapprovedFolders(
        const cUser& user, kdx::ado::Connection& connection, std::string_view sortTable = "",
        std::string_view sortBy = "", bool sortOrder = false);
    // Forward-only rows (Child, Context) of KDXTTokenRules whose Parent equals parentToken,
    // ordered by Child ascending; nullptr when the query fails.
    static std::unique_ptr<kdx::ado::Recordset> GetTokenRules(kdx::ado::Connection& connection,
                                                              std::string_view parentToken);
    // Whether candidateID lies somewhere below folderID.
    static bool IsSubFolder(kdx::ado::Connection& connection, int32_t folderID,
                            int32_t candidateID);

    // Takes the next value of an id counter row of KDXTConfigs (its Body plus 1, written
    // back) in one short transaction. 0 when the row is missing, its Body is not a whole
    // number, the next value would not be a positive 32-bit number, or the database fails.
    static int32_t TakeCounterValue(kdx::ado::Connection& connection, std::string_view counterName);
    // Whether folderID is a folder of the tree (its row exists and is no layout row).
    static bool IsTreeFolder(kdx::ado::Connection& connection, int32_t folderID);
    // Whether a page that keeps to approved folders may show the folder to the user (and take
    // posts into it): it and every folder above it are approved, or the user may approve the
    // one that is not (a moderator of its parent).
    // An id below 1 stands for the root folder; an id that names no folder is left to the
    // right checks. A lookup that fails answers no.
    static bool MayShowFolder(kdx::ado::Connection& connection, const cUser& user,
                              int32_t folderID);
};

}  // namespace keldrix
