// Folder permissions and every right check of the forum.
//
// A member holds a permission code on a folder when one of its groups (KDXTGroupMembers)
// holds that code on exactly that folder (KDXTFolderAccess); rights are not inherited.
// Members of "KELDRIX Administrators" are administrators; holders of Moderate (128) on a
// folder are its moderators.
//
// Contract:
//  - Every check takes the request's open connection (except the two name tests), answers a
//    Boolean and never throws: a query that cannot be run or read answers no, and a
//    composite check goes on with its next term as for a plain no.
//  - Login names and the typed password stand in SQL quoted (mglobal::SqlQuote); folder ids
//    and codes as decimal numbers.
//  - The two entry rules read the user's Approved flag and visit stamps from the cUser
//    object; the window test compares whole minutes of the stamp and of kdx::vb::Now():
//    within VisitTimeoutMinutes (10) admits, a future stamp admits, the zero date refuses.
//  - Passwords are kept as salted slow hashes of the trimmed, lower-cased typed text (the
//    check ignores letter case and outer blanks); HashPassword is the one way to make one.
//    A clear password found in older data is accepted once and replaced by its hash. An
//    empty stored password matches nothing.
// No state: all functions are static and thread-safe (each call uses its own queries, or
// the answers its request's RightsMemo keeps, which may come from an earlier request of the
// same state of the database).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frame/Freshness.h"
#include "frame/cConfig.h"
#include "frame/cUser.h"
#include "platform/ado/ado.h"

namespace keldrix {

// FolderPermission codes; one KDXTFolderAccess row carries one code.
enum FolderPermission : int32_t {
    kAddFoldersModerated = 1,
    kAddFoldersUnmoderated = 2,
    kAddFoldersOneLevelModerated = 4,
    kAddFoldersOneLevelUnmoderated = 8,
    kAddMessagesModerated = 16,
    kAddMessagesUnmoderated = 32,
    kAttachFile = 64,
    kModerate = 128,
    kAllowEmailSubscription = 256,
    kRequestEmailNotification = 512,
    kReply = 1024,
    kAccessUnprotected = 2048,
    kAccessProtectedViaCookies = 4096,
    kAccessProtectedViaLoginScreen = 8192,
};

// The answers of the right checks of one request: a check asked again runs no query, until
// the connection writes (a right granted or removed then counts at once). cContext holds one
// for its connection; the checks find it on the thread that made it. A sign-in window that
// admits notes, in `freshness` when given, the moment it would refuse. With `kept` (the rows
// kept for the state of the database the request began in, cConfig::Rows) and `freshness`,
// the answers are taken from, and kept for, later requests of the same state while the
// request has not written.
class RightsMemo {
  public:
    explicit RightsMemo(kdx::ado::Connection& connection, Freshness* freshness = nullptr,
                        cConfig::KeptRows* kept = nullptr);
    ~RightsMemo();
    RightsMemo(const RightsMemo&) = delete;
    RightsMemo& operator=(const RightsMemo&) = delete;
    // The request is about to check the login's rights on the folder: the statement that
    // reads them goes out with the connection's next query where the engine can (see
    // Connection::Expect), and the first check asks it as it would have.
    void Expect(std::string_view loginName, int32_t folderID);

  private:
    friend class cSecurityBL;
    static RightsMemo* For(const kdx::ado::Connection& connection);

    kdx::ado::Connection& connection_;
    RightsMemo* previous_;  // the memo of an enclosing request on the same thread
    uint64_t writeCount_ = 0;
    Freshness* freshness_;
    cConfig::KeptRows* kept_;
    std::unordered_map<std::string, bool> answers_;  // by query
    // The codes a login holds on a folder, read once for every check of that folder.
    using CodesKey = std::pair<std::string, int32_t>;
    std::map<CodesKey, std::vector<int32_t>> codes_;
    void ClearWhenWritten();
    // The kept rows while the request has not written, else nullptr.
    cConfig::KeptRows* Kept() const;
    // The answer of the query, from this request's or the kept answers; nullptr when neither
    // holds one.
    const bool* FindAnswer(const std::string& sql);
    void KeepAnswer(const std::string& sql, bool answer);
    const std::vector<int32_t>* FindCodes(const CodesKey& key);
    const std::vector<int32_t>& KeepCodes(CodesKey key, std::vector<int32_t> codes);
};

class cSecurityBL {
  public:
    static constexpr int32_t VisitTimeoutMinutes = 10;
    static constexpr const char* kAdministratorsGroup = "KELDRIX Administrators";
    static constexpr const char* kAdminUser = "Admin";

    static bool IsAdministrator(kdx::ado::Connection& connection, std::string_view loginName);
    // The guard of administrator-only operations: raises the refusal (AppErrorNumber with
    // kInsufficientRights) unless the login is an administrator.
    static void RequireAdministrator(kdx::ado::Connection& connection, std::string_view loginName);
    static bool IsModerator(kdx::ado::Connection& connection, std::string_view loginName,
                            int32_t folderID);
    static bool IsModeratorOfAnyFolder(kdx::ado::Connection& connection,
                                       std::string_view loginName);
    static bool CanAddFolder(kdx::ado::Connection& connection, std::string_view loginName,
                             int32_t parentFolderID);
    // The forum-page rule. A folder id below 1 stands for the root folder.
    static bool CanAccessFolder(kdx::ado::Connection& connection, const cUser& user,
                                int32_t folderID);
    // The administration rule.
    static bool CanAccessAdminPage(kdx::ado::Connection& connection, const cUser& user);
    // The rights part of that rule (an approved administrator or moderator), without the
    // time since the member's last administration page: who is offered the administration.
    static bool HasAdministrationRights(kdx::ado::Connection& connection, const cUser& user);
    static bool CanRequestEmailNotification(kdx::ado::Connection& connection,
                                            std::string_view loginName, int32_t folderID);
    static bool CanAddMessage(kdx::ado::Connection& connection, std::string_view loginName,
                              int32_t folderID);
    static bool CanAttachFile(kdx::ado::Connection& connection, std::string_view loginName,
                              int32_t folderID);
    static bool CanReply(kdx::ado::Connection& connection, std::string_view loginName,
                         int32_t folderID);
    static bool CanSubscribeByEmail(kdx::ado::Connection& connection, std::string_view loginName,
                                    int32_t folderID);
    // "KELDRIX Administrators" / "Admin", ignoring case.
    static bool IsAdministratorsGroup(std::string_view groupName);
    static bool IsAdminUser(std::string_view loginName);
    // One of the user's groups holds one of the codes on the folder; no for an empty list.
    static bool HasPermission(kdx::ado::Connection& connection, std::string_view loginName,
                              int32_t folderID, const std::vector<int32_t>& codes);
    static bool IsFolderAdditionModerated(kdx::ado::Connection& connection,
                                          std::string_view loginName, int32_t folderID);
    static bool IsMessageAdditionModerated(kdx::ado::Connection& connection,
                                           std::string_view loginName, int32_t folderID);
    // The login rule: an approved user whose stored password matches the typed one.
    static bool IsValidLogin(kdx::ado::Connection& connection, std::string_view loginName,
                             std::string_view password);

    // The grant list: (display name, code) of the 13 codes the grant form offers, in order.
    static std::vector<std::pair<std::string, int32_t>> GetPermissionList();
    // Display name of a code; "" for a number that is no code.
    static std::string GetPermissionName(int16_t code);
    // The same for a code as stored (32-bit): a number outside the codes gives "".
    static std::string GetPermissionName(int32_t code);

    // Folder access rows (KDXTFolderAccess), defined in cSecurityBL_rows.cpp.
    // Copies every row of the parent folder to the new folder; no rights check (callers have
    // passed CanAddFolder); throws AppError as mglobal::ExecuteSQL does.
    static void CopyFolderAccess(kdx::ado::Connection& connection, std::string_view loginName,
                                 int32_t parentFolderID, int32_t newFolderID);
    // Adds one row (administrators only; nothing is tested, a duplicate is added again).
    static void AddFolderAccess(const cUser& user, kdx::ado::Connection& connection,
                                int32_t folderID, std::string_view groupName, bool isExternalGroup,
                                std::string_view sourceDS, int32_t permission);
    // Deletes every row of that folder, group and code (administrators only).
    static void DeleteFolderAccess(const cUser& user, kdx::ado::Connection& connection,
                                   int32_t folderID, std::string_view groupName,
                                   int32_t permission);
    // The folder's rows, client-side static, ordered by sortField when it is a column of the
    // table; nullptr when the query fails.
    static std::unique_ptr<kdx::ado::Recordset> GetFolderAccessList(
        const cUser& user, kdx::ado::Connection& connection, int32_t folderID,
        std::string_view sortField, bool descending);

    // The stored form of a typed password.
    static std::string HashPassword(std::string_view typedPassword);
    // Whether the stored value matches the typed password (hash, or clear text of older data).
    static bool PasswordMatches(std::string_view stored, std::string_view typedPassword);
    // Whether minutes between the stamp and now (whole minutes) lie within the window.
    static bool WithinVisitWindow(const kdx::DateTime& stamp);

  private:
    // WithinVisitWindow, noting in the request's freshness how long an admission holds.
    static bool InVisitWindow(kdx::ado::Connection& connection, const kdx::DateTime& stamp);
    // Whether the query answers a row (no when it fails), through the request's memo.
    static bool AnyRow(kdx::ado::Connection& connection, const std::string& sql);
};

}  // namespace keldrix
