// The member operations of the users: registration, update, deletion, approval, memberships,
// the lists of the user pages and the reminder's new password.
#include <algorithm>
#include <charconv>
#include <functional>
#include <vector>

#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/ListOrder.h"
#include "members/cGroupsBL.h"
#include "members/cSecurityBL.h"
#include "members/cUsersBL.h"
#include "platform/crypto/crypto.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::ado::Connection;
using kdx::ado::Recordset;

namespace {

// Runs one administrator-only statement.
void AdminStatement(const cUser& user, Connection& connection, const std::string& sql) {
    // Stands outside the keeper, so a refusal leaves at once and the statement is never run.
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper errors;
    errors.Step([&] { mglobal::ExecuteSQL(connection, sql); });
    errors.RaiseIfFailed();
}

// Lists the groups the member is in, or with `in` false the remaining ones. Memberships are keyed
// by text: UserID holds the login name, and GroupID is matched with the ID of KDXTGroups.
std::unique_ptr<Recordset> Groups(Connection& connection, std::string_view loginName, bool in,
                                  std::string_view sortColumn, bool descending) {
    return mglobal::OpenRecordset(
        connection,
        std::string("SELECT * from KDXTGroups WHERE ID ") + (in ? "in" : "not in") +
            " (SELECT GroupID From KDXTGroupMembers WHERE UserID=" + mglobal::SqlText(loginName) +
            ")" + ListOrder("KDXTGroups", sortColumn, descending),
        false);
}

}  // namespace

bool cUsersBL::IsAutoAcceptNewUsers(const cContext& context) {
    return kdx::vb::CBool(context.Config().GetTemplate("[users_autoacceptnewusers]"))
        .value_or(false);
}

// The name is checked before anything is written. The row then goes in through a recordset, and
// the membership follows as a separate step with no transaction around the two, so an error from
// the second does not undo the first.
void cUsersBL::AddUser(cContext& context, std::string_view loginName, std::string_view firstName,
                       std::string_view lastName, std::string_view email, std::string_view password,
                       int16_t preferedView) {
    // A control character (a NUL above all) cannot stand in the SQL texts that later name the
    // login: such an account could never sign in, be approved or be deleted.
    if (std::any_of(loginName.begin(), loginName.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        RaiseAppError("A login name may not hold control characters");
    // Only this test trims: a name with outer blanks around other characters passes and is stored
    // with them.
    if (kdx::vb::Trim(loginName).empty()) RaiseAppError("A login name is needed");
    Connection& connection = context.Connection();
    // Sign-in finds a member whatever the letter case, so two logins that differ only in case
    // or outer blanks would be one account to some pages and two to others.
    auto twin = mglobal::OpenRecordset(connection,
                                       "SELECT LoginName FROM KDXTUsers WHERE "
                                       "LOWER(TRIM(LoginName))=LOWER(TRIM(" +
                                           mglobal::SqlText(loginName) + "))",
                                       true);
    // With "anna" stored, " Anna " is refused, since both sides reduce to "anna".
    if (twin && !twin->EOF()) RaiseAppError("This login name is already taken");
    twin.reset();
    ErrorKeeper errors;
    Recordset rs;
    // The cursor location has to be chosen before Open.
    rs.SetCursorLocation(kdx::ado::adUseClient);
    errors.Step([&] {
        // The condition 1=0 fetches no row but still brings the table's columns, which gives
        // AddNew its fields. All the calls down to Update form one step: the first that fails
        // throws past the rest, so a half-filled row is never saved.
        RaiseFailure(rs.Open("SELECT * FROM KDXTUsers WHERE 1=0", connection,
                             kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
        // Read once, so the creation date and both visit dates of a new member are equal.
        kdx::DateTime now = kdx::vb::Now();
        RaiseFailure(rs.AddNew());
        RaiseFailure(rs.SetField("LoginName", std::string(loginName)));
        RaiseFailure(rs.SetField("FirstName", std::string(firstName)));
        RaiseFailure(rs.SetField("LastName", std::string(lastName)));
        RaiseFailure(rs.SetField("EMail", std::string(email)));
        RaiseFailure(rs.SetField("Password", cSecurityBL::HashPassword(password)));
        RaiseFailure(rs.SetField("DateCreated", now));
        RaiseFailure(rs.SetField("LastVisit", now));
        RaiseFailure(rs.SetField("LastVisitAdmin", now));
        RaiseFailure(rs.SetField("PreferedView", preferedView));
        // Stored as 1 or 0; a 0 puts the member on the list of GetUnapprovedUsers, which selects
        // Approved = 0.
        RaiseFailure(rs.SetField("Approved", static_cast<int32_t>(IsAutoAcceptNewUsers(context))));
        // DeleteUser and UnapproveUser act only on rows with system=0, so a registered member
        // stays open to both.
        RaiseFailure(rs.SetField("System", static_cast<int32_t>(0)));
        RaiseFailure(rs.Update());
    });
    // Has to come before the login is read back, because after a failed step the recordset may
    // hold no saved row.
    errors.RaiseIfFailed();

    // The stored login, cut to its column, joins "KELDRIX Users" by the hand of "Admin".
    std::string storedLogin = rs.Value("LoginName").AsString();
    rs.Close();
    // AddUserToGroup demands an administrator, which a registering visitor need not be, so the
    // built-in account is loaded as the acting user.
    cUser admin;
    admin.Load(connection, cSecurityBL::kAdminUser);
    AddUserToGroup(admin, connection, storedLogin, cGroupsBL::kUsersGroup);
}

void cUsersBL::AddUserToGroup(const cUser& user, Connection& connection, std::string_view loginName,
                              std::string_view groupName) {
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper errors;
    errors.Step([&] { cGroupsBL::InsertMembership(connection, groupName, loginName); });
    errors.RaiseIfFailed();
}

void cUsersBL::DeleteUser(const cUser& user, Connection& connection, std::string_view loginName) {
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper errors;
    // Stays 0 when the DELETE fails or matches nothing, and so decides whether the memberships go
    // too.
    int32_t deleted = 0;
    errors.Step([&] {
        mglobal::ExecuteSQL(
            connection,
            "DELETE FROM KDXTUsers WHERE system=0 AND LoginName=" + mglobal::SqlText(loginName),
            deleted);
    });
    // A predefined user is spared by system=0, and without this test would still lose every group.
    // For a deleted user the memberships go second, so an error there is thrown with the user
    // already gone.
    if (deleted > 0) {
        errors.Step([&] {
            mglobal::ExecuteSQL(connection, "DELETE FROM KDXTGroupMembers WHERE UserID=" +
                                                mglobal::SqlText(loginName));
        });
    }
    errors.RaiseIfFailed();
}

// A failed query gives a null recordset and reads as "no such user", the same answer as an empty
// result.
bool cUsersBL::UserExists(Connection& connection, std::string_view loginName) {
    auto rs = GetUser(connection, loginName);
    return rs && !rs->EOF();
}

void cUsersBL::UpdateUser(const cUser& user, Connection& connection, std::string_view loginName,
                          std::string_view firstName, std::string_view lastName,
                          std::string_view email, std::string_view password, int16_t preferedView) {
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper errors;
    errors.Step([&] {
        Recordset rs;
        rs.SetCursorLocation(kdx::ado::adUseClient);
        // An updatable recordset is opened on the member's row; the fields set below reach the
        // table together, at Update.
        RaiseFailure(
            rs.Open("Select * from KDXTUsers WHERE LoginName=" + mglobal::SqlText(loginName),
                    connection, kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
        RaiseFailure(rs.SetField("FirstName", std::string(firstName)));
        RaiseFailure(rs.SetField("LastName", std::string(lastName)));
        RaiseFailure(rs.SetField("EMail", std::string(email)));
        RaiseFailure(rs.SetField("PreferedView", preferedView));
        // StoreReminderPassword adds the ReminderPassword column on demand, so a table may still
        // lack it; the field test below keeps the update working there.
        if (!password.empty()) {
            RaiseFailure(rs.SetField("Password", cSecurityBL::HashPassword(password)));
            // A mailed password waiting to be used no longer opens the account.
            if (rs.Fields("ReminderPassword"))
                RaiseFailure(rs.SetField("ReminderPassword", std::string()));
        }
        // A field that fails to set throws before this point, and the stored row keeps its old
        // values.
        RaiseFailure(rs.Update());
    });
    errors.RaiseIfFailed();
}

std::unique_ptr<Recordset> cUsersBL::GetUser(Connection& connection, std::string_view loginName) {
    return mglobal::OpenRecordset(
        connection, "SELECT * from KDXTUsers WHERE LoginName=" + mglobal::SqlText(loginName), true);
}

// The acting user is not consulted here or in the other lists; a caller that must restrict them
// has to check the right itself.
std::unique_ptr<Recordset> cUsersBL::GetUserList(const cUser& /*user*/, Connection& connection,
                                                 std::string_view sortColumn, bool descending) {
    return mglobal::OpenRecordset(
        connection, "Select * from KDXTUsers" + ListOrder("KDXTUsers", sortColumn, descending),
        false);
}

std::unique_ptr<Recordset> cUsersBL::GetUnapprovedUsers(const cUser& /*user*/,
                                                        Connection& connection,
                                                        std::string_view sortColumn,
                                                        bool descending) {
    // A row whose Approved is NULL is not listed, as NULL = 0 does not hold in SQL; AddUser always
    // writes 0 or 1.
    return mglobal::OpenRecordset(connection,
                                  "Select * from KDXTUsers Where Approved = 0" +
                                      ListOrder("KDXTUsers", sortColumn, descending),
                                  false);
}

std::unique_ptr<Recordset> cUsersBL::GetUserGroups(const cUser& /*user*/, Connection& connection,
                                                   std::string_view loginName,
                                                   std::string_view sortColumn, bool descending) {
    return Groups(connection, loginName, true, sortColumn, descending);
}

std::unique_ptr<Recordset> cUsersBL::GetUserOtherGroups(const cUser& /*user*/,
                                                        Connection& connection,
                                                        std::string_view loginName,
                                                        std::string_view sortColumn,
                                                        bool descending) {
    return Groups(connection, loginName, false, sortColumn, descending);
}

void cUsersBL::RemoveUserFromGroup(const cUser& user, Connection& connection,
                                   std::string_view loginName, std::string_view groupName) {
    // Comes before the administrator check in AdminStatement, so this pair returns quietly where a
    // caller without the right would otherwise get the refusal.
    if (cSecurityBL::IsAdministratorsGroup(groupName) && cSecurityBL::IsAdminUser(loginName))
        return;
    AdminStatement(user, connection,
                   "DELETE From KDXTGroupMembers WHERE GroupID=" + mglobal::SqlText(groupName) +
                       " AND UserID=" + mglobal::SqlText(loginName));
}

// Has no system test, unlike UnapproveUser: predefined users may be approved, and only taking
// approval away is barred for them.
void cUsersBL::ApproveUser(const cUser& user, Connection& connection, std::string_view loginName) {
    AdminStatement(
        user, connection,
        "UPDATE KDXTUsers SET Approved = 1 WHERE LoginName=" + mglobal::SqlText(loginName));
}

void cUsersBL::UnapproveUser(const cUser& user, Connection& connection,
                             std::string_view loginName) {
    AdminStatement(user, connection,
                   "UPDATE KDXTUsers SET Approved = 0 WHERE system=0 AND LoginName=" +
                       mglobal::SqlText(loginName));
}

std::string cUsersBL::NewReminderPassword() {
    // Eight random bytes make 16 hex digits. This is the plain text for the mail;
    // StoreReminderPassword keeps only its hash.
    return kdx::crypto::RandomHex(8);
}

std::string cUsersBL::StoreReminderPassword(Connection& connection, std::string_view loginName,
                                            std::string_view password) {
    // The column has to exist before the UPDATE names it.
    EnsureUserColumn(connection, "ReminderPassword", "VARCHAR(255)");
    std::string hash = cSecurityBL::HashPassword(password);
    mglobal::ExecuteSQL(connection,
                        "UPDATE KDXTUsers SET ReminderPassword=" + mglobal::SqlText(hash) +
                            " WHERE LoginName=" + mglobal::SqlText(loginName));
    // The caller needs this exact hash to withdraw the password later, so it must not be computed
    // anew.
    return hash;
}

void cUsersBL::WithdrawReminderPassword(Connection& connection, std::string_view loginName,
                                        std::string_view hash) {
    // The hash in the condition protects a newer reminder: if hash A was replaced by B in the
    // meantime, withdrawing A matches no row and B goes on working.
    mglobal::ExecuteSQL(connection, "UPDATE KDXTUsers SET ReminderPassword='' WHERE LoginName=" +
                                        mglobal::SqlText(loginName) +
                                        " AND ReminderPassword=" + mglobal::SqlText(hash));
}

namespace {

// Changes the member's reminder times by one conditional update on the value it read, read
// again by a request that lost the race. `change` gets the times of the window and answers
// false to leave them as they are.
void ChangeReminderTimes(Connection& connection, std::string_view loginName, int64_t now,
                         const std::function<bool(std::vector<int64_t>&)>& change) {
    cUsersBL::EnsureUserColumn(connection, "ReminderTimes", "VARCHAR(255)");
    const std::string where = " WHERE LoginName=" + mglobal::SqlText(loginName);
    // Each round reads the value afresh, applies the change and tries to write it. A request that
    // keeps losing to others gives up after eight rounds with an error instead of looping without
    // end.
    for (int round = 0; round < 8; ++round) {
        auto rs =
            mglobal::OpenRecordset(connection, "SELECT ReminderTimes FROM KDXTUsers" + where, true);
        // A failed read is an error here, unlike a missing member: taking it for an empty list
        // would let a claim pass uncounted.
        if (!rs) RaiseAppError("The reminders of the account could not be read");
        if (rs->EOF()) return;  // no such member: nothing to count
        kdx::Variant stored = rs->Value("ReminderTimes");
        // NULL, as in a row that never had a reminder, is treated as empty text; the COALESCE in
        // the UPDATE does the same, so the two still compare equal.
        const std::string old = stored.IsNull() ? std::string() : stored.AsString();
        rs->Close();
        // Times of another host whose clock is somewhat ahead count too.
        std::vector<int64_t> recent;
        // For "1000 2000", from_chars reads 1000 and stops at the blank; the next pass fails on
        // the blank and moves one character on; the third reads 2000. Digits too long for 64 bits
        // give an error and are stepped over whole.
        for (const char *p = old.data(), *end = p + old.size(); p < end;) {
            int64_t t = 0;
            auto r = std::from_chars(p, end, t);
            // With now = 10000 and a window of 3600, times from 6401 to 13600 count. 6400 is
            // dropped exactly at the moment ClaimReminder promises a new place. The upper bound
            // keeps a time far in the future from counting until the clock reaches it.
            if (r.ec == std::errc() && t > now - cUsersBL::kReminderWindow &&
                t <= now + cUsersBL::kReminderWindow)
                recent.push_back(t);
            p = r.ptr == p ? p + 1 : r.ptr;  // blanks, and anything else, are skipped
        }
        // Nothing is written in this case, so expired times may stay in the column until a later
        // change rewrites it.
        if (!change(recent)) return;
        std::string next;
        // Claims leave at most three times here; with ten digits each and two blanks that is 32
        // characters, well within the column's 255.
        for (int64_t t : recent) next += (next.empty() ? "" : " ") + std::to_string(t);
        int32_t rows = 0;
        // The old text in the condition settles races. If two requests both read "1000 1100" and
        // the first writes "1000 1100 1200", the second matches no row, reads again, finds three
        // times and is refused. Without the condition it would overwrite the first claim.
        mglobal::ExecuteSQL(connection,
                            "UPDATE KDXTUsers SET ReminderTimes=" + mglobal::SqlText(next) + where +
                                " AND COALESCE(ReminderTimes,'')=" + mglobal::SqlText(old),
                            rows);
        // Zero rows means the value changed, or the row went, since the read; the next round finds
        // out which.
        if (rows > 0) return;
    }
    RaiseAppError("The reminders of the account are being changed by another request");
}

}  // namespace

// An unknown login also answers nullopt with nothing recorded, because the callback is not called
// without a row; callers check that the member exists.
std::optional<int64_t> cUsersBL::ClaimReminder(Connection& connection, std::string_view loginName,
                                               int64_t now) {
    std::optional<int64_t> next;
    ChangeReminderTimes(connection, loginName, now, [&](std::vector<int64_t>& times) {
        next.reset();
        if (static_cast<int>(times.size()) >= kRemindersPerWindow) {
            // With 1000, 1500 and 2000 recorded, the answer is 4600: the oldest time leaves the
            // window then and frees one place. The minimum is searched for because clocks of
            // different hosts may leave the list unsorted.
            next = *std::min_element(times.begin(), times.end()) + kReminderWindow;
            return false;
        }
        times.push_back(now);
        return true;
    });
    return next;
}

void cUsersBL::ReleaseReminder(Connection& connection, std::string_view loginName, int64_t at) {
    // Passes `at` as the current time, so the window is centred on the recorded entry and the
    // filter cannot drop it before the search, however late the release comes.
    ChangeReminderTimes(connection, loginName, at, [&](std::vector<int64_t>& times) {
        auto it = std::find(times.begin(), times.end(), at);
        // An entry already gone leaves the column untouched.
        if (it == times.end()) return false;
        // Removes a single entry: when two claims fell in the same second, the other one still
        // counts.
        times.erase(it);
        return true;
    });
}

}  // namespace keldrix
