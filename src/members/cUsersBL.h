// The users of the forum: business operations on KDXTUsers.
//
// Login proof: a successful login issues 16 random bytes as 32 lower-case hex digits (the
// proof, kept by the browser in the identity cookie key "PROOF"); the row keeps only its
// SHA-256 digest (64 lower-case hex digits) in LoginProof. One current proof per user.
//
// Contract:
//  - IssueLoginProof stores the digest of a new proof for the login and answers the proof;
//    it adds the LoginProof column first when the table lacks it. A failure to store it
//    throws AppError (the error convention of AppError.h).
//  - IsValidLoginProof answers whether proof is 32 lower-case hex digits whose digest equals
//    the stored one (compared in constant time). Never throws; no row, no column, an empty
//    value or a failed query answer false. ProofMatches is the same test on a stored value
//    already read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/cUser.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cContext;

class cUsersBL {
  public:
    static std::string IssueLoginProof(kdx::ado::Connection& connection,
                                       std::string_view loginName);
    static bool IsValidLoginProof(kdx::ado::Connection& connection, std::string_view loginName,
                                  std::string_view proof);
    static bool ProofMatches(std::string_view stored, std::string_view proof);

    // Member operations, defined in cUsersBL_members.cpp.
    //  - Every changing operation but the registration needs an administrator (the acting
    //    user's login, cSecurityBL::IsAdministrator); otherwise it changes nothing and throws
    //    the refusal. Steps go on after a failure; the last one is thrown once at the end.
    //  - Passwords are stored only as hashes (cSecurityBL::HashPassword); an empty password
    //    on update keeps the stored one. Texts are cut to their columns' sizes.
    //  - Predefined users (System set) are never deleted and never lose their approval;
    //    "Admin" never leaves "KELDRIX Administrators" (that call does nothing, whoever asks).
    //  - The lists are client-side static recordsets ordered by the sort column only when it
    //    is a column of the listed table (ListOrder); nullptr when the query fails. GetUser
    //    is forward-only. Readers check no right and never throw.

    // Registers a user: approved when "[users_autoacceptnewusers]" holds, then put into
    // "KELDRIX Users" by "Admin". A failure of that last step is thrown as it came, though
    // the new row stays.
    static void AddUser(cContext& context, std::string_view loginName, std::string_view firstName,
                        std::string_view lastName, std::string_view email,
                        std::string_view password, int16_t preferedView);
    static void AddUserToGroup(const cUser& user, kdx::ado::Connection& connection,
                               std::string_view loginName, std::string_view groupName);
    static void DeleteUser(const cUser& user, kdx::ado::Connection& connection,
                           std::string_view loginName);
    static bool UserExists(kdx::ado::Connection& connection, std::string_view loginName);
    static void UpdateUser(const cUser& user, kdx::ado::Connection& connection,
                           std::string_view loginName, std::string_view firstName,
                           std::string_view lastName, std::string_view email,
                           std::string_view password, int16_t preferedView);
    static std::unique_ptr<kdx::ado::Recordset> GetUser(kdx::ado::Connection& connection,
                                                        std::string_view loginName);
    static std::unique_ptr<kdx::ado::Recordset> GetUserList(const cUser& user,
                                                            kdx::ado::Connection& connection,
                                                            std::string_view sortColumn,
                                                            bool descending);
    static std::unique_ptr<kdx::ado::Recordset> GetUnapprovedUsers(const cUser& user,
                                                                   kdx::ado::Connection& connection,
                                                                   std::string_view sortColumn,
                                                                   bool descending);
    static std::unique_ptr<kdx::ado::Recordset> GetUserGroups(const cUser& user,
                                                              kdx::ado::Connection& connection,
                                                              std::string_view loginName,
                                                              std::string_view sortColumn,
                                                              bool descending);
    static std::unique_ptr<kdx::ado::Recordset> GetUserOtherGroups(const cUser& user,
                                                                   kdx::ado::Connection& connection,
                                                                   std::string_view loginName,
                                                                   std::string_view sortColumn,
                                                                   bool descending);
    static void RemoveUserFromGroup(const cUser& user, kdx::ado::Connection& connection,
                                    std::string_view loginName, std::string_view groupName);
    static void ApproveUser(const cUser& user, kdx::ado::Connection& connection,
                            std::string_view loginName);
    static void UnapproveUser(const cUser& user, kdx::ado::Connection& connection,
                              std::string_view loginName);

    // The password reminder (no right is asked: the mail goes only to the account's own
    // address). The mailed password is kept as a hash in ReminderPassword beside the member's
    // own, which goes on working; the first sign-in with the mailed one makes it the password
    // (cSecurityBL::IsValidLogin). A new reminder, or an administrator's new password,
    // replaces it. StoreReminderPassword answers the stored hash; WithdrawReminderPassword
    // clears it when it is still that hash (a mail that could not be sent). Both throw
    // AppError as mglobal::ExecuteSQL does.
    static std::string NewReminderPassword();
    static std::string StoreReminderPassword(kdx::ado::Connection& connection,
                                             std::string_view loginName, std::string_view password);
    static void WithdrawReminderPassword(kdx::ado::Connection& connection,
                                         std::string_view loginName, std::string_view hash);
    // Reminders are limited per member in the database, so every host and process serving
    // it keeps one count: ReminderTimes (added on demand) holds the times (seconds since the
    // epoch) of the member's reminders of the last kReminderWindow. ClaimReminder records one
    // at `now` when fewer than kRemindersPerWindow are there and answers nullopt; else it
    // records nothing and answers when the next one will be allowed. The claim is one
    // conditional update on the row's old value, so parallel requests cannot both take the
    // last place. ReleaseReminder takes back the one recorded at `at` (a mail that did not
    // go). Both throw AppError as mglobal::ExecuteSQL does.
    static constexpr int kRemindersPerWindow = 3;
    static constexpr int64_t kReminderWindow = 60 * 60;
    static std::optional<int64_t> ClaimReminder(kdx::ado::Connection& connection,
                                                std::string_view loginName, int64_t now);
    static void ReleaseReminder(kdx::ado::Connection& connection, std::string_view loginName,
                                int64_t at);
    // Adds a column of KDXTUsers that a database made before it lacks (ALTER TABLE ... ADD).
    static void EnsureUserColumn(kdx::ado::Connection& connection, std::string_view column,
                                 std::string_view type);
    // Whether a registration approves the new user at once: the cached setting
    // "[users_autoacceptnewusers]" as a Boolean; a missing row or any other text is false.
    static bool IsAutoAcceptNewUsers(const cContext& context);
};

}  // namespace keldrix
