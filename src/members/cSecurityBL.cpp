#include "members/cSecurityBL.h"

#include <algorithm>

#include "frame/AppError.h"

#include "content/cFoldersBL.h"
#include "frame/mglobal.h"
#include "platform/crypto/crypto.h"
#include "platform/variant/variant.h"

namespace keldrix {

namespace {

using kdx::ado::Connection;

thread_local RightsMemo* tMemo = nullptr;  // the innermost request's on this thread

// Yes when the query returns a row; no when it returns none or fails.
bool QueryAnyRow(Connection& connection, const std::string& sql) {
    auto rs = mglobal::OpenRecordset(connection, sql, true);
    return rs && !rs->EOF();
}

}  // namespace

bool cSecurityBL::AnyRow(Connection& connection, const std::string& sql) {
    RightsMemo* memo = RightsMemo::For(connection);
    if (!memo) return QueryAnyRow(connection, sql);
    memo->ClearWhenWritten();
    if (const bool* answer = memo->FindAnswer(sql)) return *answer;
    const bool answer = QueryAnyRow(connection, sql);
    // A query that ran in a write of its own moved the count: the answer is of this state.
    memo->writeCount_ = connection.WriteCount();
    memo->KeepAnswer(sql, answer);
    return answer;
}

cConfig::KeptRows* RightsMemo::Kept() const {
    return kept_ && freshness_ && freshness_->Unwritten() ? kept_ : nullptr;
}

const bool* RightsMemo::FindAnswer(const std::string& sql) {
    if (auto it = answers_.find(sql); it != answers_.end()) return &it->second;
    if (cConfig::KeptRows* kept = Kept())
        if (std::optional<bool> answer = kept->Find(kept->answers, sql))
            return &answers_.emplace(sql, *answer).first->second;
    return nullptr;
}

void RightsMemo::KeepAnswer(const std::string& sql, bool answer) {
    answers_.emplace(sql, answer);
    if (cConfig::KeptRows* kept = Kept()) kept->Add(kept->answers, sql, sql, answer);
}

const std::vector<int32_t>* RightsMemo::FindCodes(const CodesKey& key) {
    if (auto it = codes_.find(key); it != codes_.end()) return &it->second;
    if (cConfig::KeptRows* kept = Kept())
        if (std::optional<std::vector<int32_t>> codes = kept->Find(kept->codes, key))
            return &codes_.emplace(key, std::move(*codes)).first->second;
    return nullptr;
}

const std::vector<int32_t>& RightsMemo::KeepCodes(CodesKey key, std::vector<int32_t> codes) {
    if (cConfig::KeptRows* kept = Kept()) kept->Add(kept->codes, key, key.first, codes);
    return codes_.insert_or_assign(std::move(key), std::move(codes)).first->second;
}

void RightsMemo::ClearWhenWritten() {
    if (writeCount_ == connection_.WriteCount()) return;
    answers_.clear();
    codes_.clear();
    writeCount_ = connection_.WriteCount();
}

RightsMemo::RightsMemo(Connection& connection, Freshness* freshness, cConfig::KeptRows* kept)
    : connection_(connection),
      previous_(tMemo),
      writeCount_(connection.WriteCount()),
      freshness_(freshness),
      kept_(kept) {
    tMemo = this;
}

RightsMemo::~RightsMemo() {
    for (RightsMemo** link = &tMemo; *link; link = &(*link)->previous_) {
        if (*link == this) {
            *link = previous_;
            break;
        }
    }
}

RightsMemo* RightsMemo::For(const Connection& connection) {
    for (RightsMemo* memo = tMemo; memo; memo = memo->previous_)
        if (&memo->connection_ == &connection) return memo;
    return nullptr;
}

namespace {

// The rights join of a user's groups, restricted to the login.
std::string RightsJoin(std::string_view loginName) {
    return "SELECT KDXTGroupMembers.UserID FROM KDXTGroupMembers INNER JOIN KDXTFolderAccess"
           " ON KDXTGroupMembers.GroupID = KDXTFolderAccess.GroupName"
           " WHERE KDXTGroupMembers.UserID=" +
           mglobal::SqlText(loginName);
}

// The three steps of the folder checks: own codes, administrator, moderator.
bool FolderCheck(Connection& c, std::string_view login, int32_t folder,
                 const std::vector<int32_t>& codes, bool moderatorTerm) {
    if (cSecurityBL::HasPermission(c, login, folder, codes)) return true;
    if (cSecurityBL::IsAdministrator(c, login)) return true;
    return moderatorTerm && cSecurityBL::IsModerator(c, login, folder);
}

struct PermissionName {
    int32_t code;
    const char* name;
};

constexpr PermissionName kPermissionNames[] = {
    {kAddFoldersModerated, "Add Folders - Moderated"},
    {kAddFoldersUnmoderated, "Add Folders - Unmoderated"},
    {kAddFoldersOneLevelModerated, "Add Folders One Level- Moderated"},
    {kAddFoldersOneLevelUnmoderated, "Add Folders One Level- Unmoderated"},
    {kAddMessagesModerated, "Add Messages - Moderated"},
    {kAddMessagesUnmoderated, "Add Messages - Unmoderated"},
    {kAttachFile, "Attach File"},
    {kModerate, "Moderate"},
    {kAllowEmailSubscription, "Allow Email Subscription"},
    {kRequestEmailNotification, "Request an Email Notification"},
    {kReply, "Reply"},
    {kAccessUnprotected, "Access Unprotected"},
    {kAccessProtectedViaCookies, "Access Protected Via Cookies"},
    {kAccessProtectedViaLoginScreen, "Access Protected Via Login Screen"},
};

// The order in which the grant form offers the codes (Request an Email Notification is
// not among them).
constexpr int32_t kGrantList[] = {4096, 8192, 2048, 1, 2, 4, 8, 16, 32, 64, 128, 1024, 256};

// The typed password as the check compares it: outer blanks removed, letter case ignored.
std::string NormalizedPassword(std::string_view typed) {
    return kdx::vb::LCase(kdx::vb::Trim(typed));
}

}  // namespace

void cSecurityBL::RequireAdministrator(Connection& connection, std::string_view loginName) {
    if (!IsAdministrator(connection, loginName)) {
        ErrorKeeper errors;
        errors.Refuse();
        errors.RaiseIfFailed();
    }
}

namespace {

// The membership of the login in the administrators' group: a row when it is one.
std::string AdministratorQuery(std::string_view loginName) {
    return "SELECT KDXTGroupMembers.UserID FROM KDXTGroupMembers WHERE UserID=" +
           mglobal::SqlText(loginName) +
           " AND GroupID=" + mglobal::SqlText(cSecurityBL::kAdministratorsGroup);
}

// A row when the login moderates some folder.
std::string ModeratorOfAnyQuery(std::string_view loginName) {
    return RightsJoin(loginName) +
           " AND KDXTFolderAccess.Permission=" + std::to_string(static_cast<int32_t>(kModerate));
}

// Every code the login holds on the folder, one row each with Administrator 0; with
// askAdmin a row with Administrator 1 when the login is an administrator, with askModerator
// one with Administrator 2 when it moderates some folder. These rows carry Permission 0, and
// the column of their own keeps any stored code from being read as them.
std::string CodesQuery(std::string_view loginName, int32_t folderID, bool askAdmin,
                       bool askModerator) {
    const std::string login = mglobal::SqlText(loginName);
    std::string sql =
        "SELECT DISTINCT KDXTFolderAccess.Permission AS Permission, 0 AS Administrator "
        "FROM KDXTGroupMembers INNER JOIN KDXTFolderAccess ON KDXTGroupMembers.GroupID = "
        "KDXTFolderAccess.GroupName WHERE KDXTGroupMembers.UserID=" +
        login + " AND KDXTFolderAccess.FolderID=" + std::to_string(folderID);
    if (askAdmin)
        sql +=
            " UNION SELECT 0 AS Permission, 1 AS Administrator FROM KDXTGroupMembers WHERE "
            "UserID=" +
            login + " AND GroupID=" + mglobal::SqlText(cSecurityBL::kAdministratorsGroup);
    if (askModerator)
        sql +=
            " UNION SELECT 0 AS Permission, 2 AS Administrator FROM KDXTGroupMembers INNER "
            "JOIN KDXTFolderAccess ON KDXTGroupMembers.GroupID = KDXTFolderAccess.GroupName "
            "WHERE KDXTGroupMembers.UserID=" +
            login +
            " AND KDXTFolderAccess.Permission=" + std::to_string(static_cast<int32_t>(kModerate));
    return sql;
}

}  // namespace

void RightsMemo::Expect(std::string_view loginName, int32_t folderID) {
    if (FindCodes(std::make_pair(std::string(loginName), folderID))) return;
    connection_.Expect(CodesQuery(loginName, folderID, true, true));
}

bool cSecurityBL::IsAdministrator(Connection& connection, std::string_view loginName) {
    return AnyRow(connection, AdministratorQuery(loginName));
}

bool cSecurityBL::IsModerator(Connection& connection, std::string_view loginName,
                              int32_t folderID) {
    return IsAdministrator(connection, loginName) ||
           HasPermission(connection, loginName, folderID, {kModerate});
}

bool cSecurityBL::IsModeratorOfAnyFolder(Connection& connection, std::string_view loginName) {
    if (IsAdministrator(connection, loginName)) return true;
    return AnyRow(connection, ModeratorOfAnyQuery(loginName));
}

bool cSecurityBL::CanAddFolder(Connection& connection, std::string_view loginName,
                               int32_t parentFolderID) {
    return FolderCheck(connection, loginName, parentFolderID,
                       {kAddFoldersModerated, kAddFoldersUnmoderated, kAddFoldersOneLevelModerated,
                        kAddFoldersOneLevelUnmoderated},
                       true);
}

bool cSecurityBL::CanAccessFolder(Connection& connection, const cUser& user, int32_t folderID) {
    if (!user.Approved()) return false;
    int32_t folder = folderID < 1 ? cFoldersBL::GetRootFolderID(connection) : folderID;
    const std::string& login = user.LoginName();
    if (HasPermission(connection, login, folder, {kAccessUnprotected, kAccessProtectedViaCookies}))
        return true;
    if (HasPermission(connection, login, folder, {kAccessProtectedViaLoginScreen}))
        return InVisitWindow(connection, user.LastVisit());
    return IsAdministrator(connection, login);
}

bool cSecurityBL::CanAccessAdminPage(Connection& connection, const cUser& user) {
    return HasAdministrationRights(connection, user) &&
           InVisitWindow(connection, user.LastVisitAdmin());
}

bool cSecurityBL::HasAdministrationRights(Connection& connection, const cUser& user) {
    return user.Approved() && (IsAdministrator(connection, user.LoginName()) ||
                               IsModeratorOfAnyFolder(connection, user.LoginName()));
}

bool cSecurityBL::CanRequestEmailNotification(Connection& connection, std::string_view loginName,
                                              int32_t folderID) {
    return FolderCheck(connection, loginName, folderID, {kRequestEmailNotification}, false);
}

bool cSecurityBL::CanAddMessage(Connection& connection, std::string_view loginName,
                                int32_t folderID) {
    return FolderCheck(connection, loginName, folderID,
                       {kAddMessagesModerated, kAddMessagesUnmoderated}, true);
}

bool cSecurityBL::CanAttachFile(Connection& connection, std::string_view loginName,
                                int32_t folderID) {
    return FolderCheck(connection, loginName, folderID, {kAttachFile}, true);
}

bool cSecurityBL::CanReply(Connection& connection, std::string_view loginName, int32_t folderID) {
    return FolderCheck(connection, loginName, folderID, {kReply}, true);
}

bool cSecurityBL::CanSubscribeByEmail(Connection& connection, std::string_view loginName,
                                      int32_t folderID) {
    return FolderCheck(connection, loginName, folderID, {kAllowEmailSubscription}, true);
}

bool cSecurityBL::IsAdministratorsGroup(std::string_view groupName) {
    return kdx::vb::EqualsNoCase(groupName, kAdministratorsGroup);
}

bool cSecurityBL::IsAdminUser(std::string_view loginName) {
    return kdx::vb::EqualsNoCase(loginName, kAdminUser);
}

bool cSecurityBL::HasPermission(Connection& connection, std::string_view loginName,
                                int32_t folderID, const std::vector<int32_t>& codes) {
    if (codes.empty()) return false;
    if (RightsMemo* memo = RightsMemo::For(connection)) {
        // Every code of the login on the folder at once: the page's checks of one folder
        // then run one query.
        memo->ClearWhenWritten();
        auto key = std::make_pair(std::string(loginName), folderID);
        const std::vector<int32_t>* found = memo->FindCodes(key);
        if (!found) {
            // The administrators' membership comes with the codes, in the same statement but
            // in a column of its own, so no stored code can be read as it: the checks that
            // fall back on it then ask nothing more.
            const std::string admin = AdministratorQuery(loginName);
            const bool askAdmin = !memo->FindAnswer(admin);
            // So does whether it moderates any folder (the administration link's check).
            const std::string moderator = ModeratorOfAnyQuery(loginName);
            const bool askModerator = !memo->FindAnswer(moderator);
            std::vector<int32_t> held;
            auto rs = mglobal::OpenRecordset(
                connection, CodesQuery(loginName, folderID, askAdmin, askModerator), true);
            if (!rs) return false;  // a failed query answers no and is not kept
            bool administrator = false, moderates = false;
            for (; !rs->EOF(); rs->MoveNext()) {
                const int32_t kind = rs->Value("Administrator").AsLong(0);
                if (kind == 1)
                    administrator = true;
                else if (kind == 2)
                    moderates = true;
                else
                    held.push_back(rs->Value("Permission").AsLong(0));
            }
            if (askAdmin) memo->KeepAnswer(admin, administrator);
            if (askModerator) memo->KeepAnswer(moderator, moderates);
            found = &memo->KeepCodes(std::move(key), std::move(held));
        }
        for (int32_t code : codes)
            if (std::find(found->begin(), found->end(), code) != found->end()) return true;
        return false;
    }
    std::string list;
    for (int32_t code : codes) {
        if (!list.empty()) list += ",";
        list += std::to_string(code);
    }
    return AnyRow(connection, RightsJoin(loginName) +
                                  " AND KDXTFolderAccess.FolderID=" + std::to_string(folderID) +
                                  " AND KDXTFolderAccess.Permission IN (" + list + ")");
}

bool cSecurityBL::IsFolderAdditionModerated(Connection& connection, std::string_view loginName,
                                            int32_t folderID) {
    return HasPermission(connection, loginName, folderID, {kAddFoldersModerated});
}

bool cSecurityBL::IsMessageAdditionModerated(Connection& connection, std::string_view loginName,
                                             int32_t folderID) {
    return HasPermission(connection, loginName, folderID, {kAddMessagesModerated});
}

bool cSecurityBL::IsValidLogin(Connection& connection, std::string_view loginName,
                               std::string_view password) {
    auto rs = mglobal::OpenRecordset(connection,
                                     "SELECT * FROM KDXTUsers WHERE LoginName=" +
                                         mglobal::SqlText(loginName) + " AND Approved<>0",
                                     true);
    if (!rs || rs->EOF()) return false;
    std::string stored = rs->Value("Password").AsString();
    std::string storedLogin = rs->Value("LoginName").AsString();
    std::string reminder =
        rs->Fields("ReminderPassword") ? rs->Value("ReminderPassword").AsString() : std::string();
    rs.reset();
    if (!PasswordMatches(stored, password)) {
        // A mailed password opens the account once and then becomes its password; until that
        // sign-in the member's own one went on working.
        if (!kdx::crypto::IsPasswordHash(reminder) || !PasswordMatches(reminder, password))
            return false;
        return connection
            .Execute("UPDATE KDXTUsers SET Password=?, ReminderPassword='' WHERE LoginName=?",
                     {kdx::Variant(reminder), kdx::Variant(storedLogin)})
            .ok();
    }
    if (!kdx::crypto::IsPasswordHash(stored)) {
        // A clear password of older data passes once and is replaced by its hash.
        connection.Execute("UPDATE KDXTUsers SET Password=? WHERE LoginName=?",
                           {kdx::Variant(HashPassword(password)), kdx::Variant(storedLogin)});
    }
    return true;
}

std::vector<std::pair<std::string, int32_t>> cSecurityBL::GetPermissionList() {
    std::vector<std::pair<std::string, int32_t>> list;
    for (int32_t code : kGrantList)
        list.emplace_back(GetPermissionName(static_cast<int16_t>(code)), code);
    return list;
}

std::string cSecurityBL::GetPermissionName(int16_t code) {
    for (const auto& p : kPermissionNames)
        if (p.code == code) return p.name;
    return "";
}

std::string cSecurityBL::HashPassword(std::string_view typedPassword) {
    return kdx::crypto::HashPassword(NormalizedPassword(typedPassword));
}

bool cSecurityBL::PasswordMatches(std::string_view stored, std::string_view typedPassword) {
    // An account without a password (Admin before one is chosen) never signs in.
    if (kdx::vb::Trim(stored).empty()) return false;
    if (kdx::crypto::IsPasswordHash(stored))
        return kdx::crypto::VerifyPassword(NormalizedPassword(typedPassword), stored);
    return kdx::vb::EqualsNoCase(kdx::vb::Trim(stored), kdx::vb::Trim(typedPassword));
}

bool cSecurityBL::InVisitWindow(Connection& connection, const kdx::DateTime& stamp) {
    if (!WithinVisitWindow(stamp)) return false;
    // The window refuses from the minute after its last one: what this answer let through
    // holds until then.
    if (RightsMemo* memo = RightsMemo::For(connection); memo && memo->freshness_) {
        kdx::DateTime minute = stamp;
        minute.second = 0;
        memo->freshness_->BoundBy(kdx::vb::DateAddMinutes(minute, VisitTimeoutMinutes + 1));
    }
    return true;
}

bool cSecurityBL::WithinVisitWindow(const kdx::DateTime& stamp) {
    if (stamp == kdx::DateTime()) return false;
    return kdx::vb::DateDiffMinutes(stamp, kdx::vb::Now()) <= VisitTimeoutMinutes;
}

}  // namespace keldrix
