#include "members/cUsersUI.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "content/cEmailsBL.h"
#include "content/cFoldersUI.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"
#include "members/SignInLimiter.h"
#include "members/cGroupsUI.h"
#include "members/cSecurityBL.h"
#include "members/cUsersBL.h"
#include "platform/asp/asp.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::ado::Recordset;
using kdx::vb::Replace;

namespace {

// The text of a request field ("" when absent).
std::string Field(const cContext& context, std::string_view name) {
    return context.FormField(name).value_or("");
}

// The preferred view as posted: a 16-bit number, else 0.
int16_t PostedView(const cContext& context) {
    return kdx::vb::CInt(Field(context, "UserMessageView")).value_or(0);
}

// How long the reminder's page waits for the mail server's answer: a mail server that works
// answers well within it, and a silent one holds the page's worker no longer. The mail is
// followed after that outside the page workers.
constexpr std::chrono::milliseconds kReminderWait{1000};
// At most this many reminder pages wait at once; any more answer at once with the mail on its
// way, so that reminders against a silent mail server never fill the page workers.
constexpr int kMaxWaitingReminders = 2;
std::atomic<int> waitingReminders{0};

// A place among the waiting reminders for one page, given back when it goes.
class ReminderWaitPlace {
  public:
    ReminderWaitPlace() : held_(waitingReminders.fetch_add(1) < kMaxWaitingReminders) {
        if (!held_) waitingReminders.fetch_sub(1);
    }
    ~ReminderWaitPlace() {
        if (held_) waitingReminders.fetch_sub(1);
    }
    ReminderWaitPlace(const ReminderWaitPlace&) = delete;
    ReminderWaitPlace& operator=(const ReminderWaitPlace&) = delete;
    std::chrono::milliseconds Wait() const {
        return held_ ? kReminderWait : std::chrono::milliseconds(0);
    }

  private:
    bool held_;
};
constexpr const char* kReminderNoServer =
    "No reminder mail can be sent: the forum's mail server is not set. Your password is "
    "unchanged; ask the forum's administrator to set up the forum's mail.";
constexpr const char* kReminderNotSent =
    "The reminder mail could not be sent. Your password is unchanged; try again later or ask "
    "the forum's administrator.";
constexpr const char* kReminderStillSending =
    "The mail server has not taken the reminder mail yet. Your password keeps working; the "
    "new one works too once the mail arrives. If no mail comes within the hour, ask the "
    "forum's administrator.";
// The sentence of the reminder's failure page as the installation's template has it: a
// failure with a sentence of its own shows that one in its place.
constexpr const char* kReminderFailedSentence =
    "No reminder can be sent: no account has this login name, or the account has no e-mail "
    "address. Ask the forum's administrator.";

// Reminders asked from one client address (an IPv6 address by its /64) in this process: a
// flood guard for the host, beside each member's own limit, which the database keeps for
// every host. A request without an address (the library called in-process) is not counted.
class ReminderClients {
  public:
    static constexpr int kPerWindow = 10;
    static constexpr size_t kMaxClients = 10000;

    static ReminderClients& Shared() {
        static ReminderClients clients;
        return clients;
    }
    // nullopt when one more reminder may be asked from there; else when it may.
    std::optional<int64_t> Next(const std::string& key, int64_t now) {
        std::lock_guard lock(mu_);
        auto it = times_.find(key);
        if (it == times_.end()) return std::nullopt;
        Forget(it->second, now);
        if (static_cast<int>(it->second.size()) < kPerWindow) return std::nullopt;
        return it->second.front() + cUsersBL::kReminderWindow;
    }
    void Record(const std::string& key, int64_t now) {
        std::lock_guard lock(mu_);
        if (times_.size() >= kMaxClients && !times_.count(key)) {
            for (auto it = times_.begin(); it != times_.end();) {
                Forget(it->second, now);
                it = it->second.empty() ? times_.erase(it) : std::next(it);
            }
            if (times_.size() >= kMaxClients) times_.erase(times_.begin());
        }
        times_[key].push_back(now);
    }

  private:
    static void Forget(std::deque<int64_t>& times, int64_t now) {
        while (!times.empty() && times.front() <= now - cUsersBL::kReminderWindow)
            times.pop_front();
    }
    std::mutex mu_;
    std::unordered_map<std::string, std::deque<int64_t>> times_;
};

// "in 1 minute", "in 37 minutes": when a limited reminder may be asked again.
std::string WhenAgain(int64_t at, int64_t now) {
    const int64_t minutes = std::max<int64_t>(1, (at - now + 59) / 60);
    return "in " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

void KeepFailure(cContext& context, const std::string& failure) {
    if (!failure.empty()) context.SetErrorMessage(failure);
}

// One user token: its value from the row, or what it becomes without a row.
struct UserToken {
    const char* token;
    enum Kind { kText, kDate, kFlag, kFlagHtml, kView, kViewCheck, kUrl } kind;
    const char* column;
    int32_t view = 0;  // kView: the PreferedView it marks
};

constexpr UserToken kUserTokens[] = {
    {"[userloginname]", UserToken::kText, "LoginName"},
    {"[username]", UserToken::kText, "LoginName"},
    {"[userfirstname]", UserToken::kText, "FirstName"},
    {"[userlastname]", UserToken::kText, "LastName"},
    {"[useremail]", UserToken::kText, "EMail"},
    {"[usercreateddate]", UserToken::kDate, "DateCreated"},
    {"[userpassword]", UserToken::kText, "Password"},
    {"[userlastvisit]", UserToken::kDate, "LastVisit"},
    {"[userapproved]", UserToken::kFlag, "Approved"},
    {"[userapprovedhtml]", UserToken::kFlagHtml, "Approved"},
    {"[usersystem]", UserToken::kFlag, "System"},
    {"[usersystemhtml]", UserToken::kFlagHtml, "System"},
    {"[userpreferedmessageviewislinear]", UserToken::kView, "PreferedView", 1},
    {"[userpreferedmessageviewisthreaded]", UserToken::kView, "PreferedView", 2},
    {"[userpreferedmessageviewisthreadedexpanded]", UserToken::kView, "PreferedView", 4},
    // The same marks for radio buttons, which take "CHECKED" where an option takes
    // "SELECTED"; the blank form checks the threaded view.
    {"[userpreferedmessageviewislinearhtmlcheck]", UserToken::kViewCheck, "PreferedView", 1},
    {"[userpreferedmessageviewisthreadedhtmlcheck]", UserToken::kViewCheck, "PreferedView", 2},
    {"[userpreferedmessageviewisthreadedexpandedhtmlcheck]", UserToken::kViewCheck, "PreferedView",
     4},
    // The login as it stands in a link's address ("uid="), URL-encoded: a name holding "&",
    // "#", "+" or "%" must name the same user when the link is followed.
    {"[userloginnameurl]", UserToken::kUrl, "LoginName"},
};

}  // namespace

void cUsersUI::DispatchAction(cContext& context, int32_t& action) {
    auto next = [&context] { context.SetActionID(context.InitialAction()); };
    // The administration pages about one member need the member to exist.
    if ((action == 4040 || action == 4060 || action == 4070) &&
        !cUsersBL::UserExists(context.Connection(), context.RequestUID())) {
        mglobal::ReportMissing(context, "user");
        return;
    }
    switch (action - 4000) {
        case 0:
            context.SetInitialAction(4000);
            ShowUserListPage(context);
            break;
        case 5:
            DoLogin(context);
            break;
        case 10:
            ShowTemplatePage(context, "[page_adduser]", "");
            break;
        case 20:
            DoAddUser(context);
            next();
            break;
        case 30:
            DoDeleteUsers(context);
            next();
            break;
        case 40:
            ShowTemplatePage(context, "[page_edituser]", context.RequestUID());
            break;
        case 50:
            DoUpdateUser(context);
            next();
            break;
        case 60:
            context.SetInitialAction(4060);
            ShowUserGroupsPage(context);
            break;
        case 70:
            ShowUserOtherGroupsPage(context);
            break;
        case 80:
            DoAddUserToGroups(context);
            next();
            break;
        case 90:
            DoRemoveUserFromGroups(context);
            next();
            break;
        case 100:
            context.SetInitialAction(4100);
            ShowUnapprovedUsersPage(context);
            break;
        case 110:
            DoApproveUsers(context);
            next();
            break;
        case 120:
            DoUnapproveUsers(context);
            next();
            break;
        case 130:
            ShowTemplatePage(context, "[page_reminduser]", context.RequestUID());
            break;
        case 140:
            DoSendReminder(context);
            break;
        case 150:
            ShowTemplatePage(context, "[page_remindusersuccess]", context.RequestUID());
            break;
        case 160:
            ShowTemplatePage(context, "[page_reminduserfailed]", context.RequestUID());
            break;
        case 170:
            ShowTemplatePage(context, "[page_login]", "");
            break;
        default:
            break;
    }
}

void cUsersUI::ShowTemplatePage(cContext& context, std::string_view pageName,
                                std::string_view loginName) {
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, pageName);
    // The notice after a registration says what registration did: the setting as it reads it
    // ("1" approved at once, "0" awaiting approval), never its raw text or a missing token.
    kdx::vb::ReplaceAll(page, "[users_autoacceptnewusers]",
                        cUsersBL::IsAutoAcceptNewUsers(context) ? "1" : "0");
    context.FillPage(page);
    FillUserTokens(context, loginName, {&page});
    cFoldersUI::ExpandFolderParts(context, context.FolderID(), {&page});
    // Without a folder row the page's folder field still names the request's folder (the
    // sign-in form posts it back), never the raw token.
    kdx::vb::ReplaceAll(page, "[folderid]", std::to_string(std::max(0, context.FolderID())));
    context.Write(page);
}

void cUsersUI::ShowListPage(cContext& context, int32_t layoutKey, Recordset* list) {
    std::string uid = context.RequestUID();
    cGroupsUI::ShowListPage(
        context, layoutKey, list,
        [&uid](cContext& c, const std::vector<std::string*>& parts) {
            FillUserTokens(c, uid, parts);
        },
        [](Recordset& rs, std::string& row, int32_t line) {
            ReplaceUserTokens(&rs, row, line);
            cGroupsUI::ReplaceGroupTokens(&rs, row, line);
        });
}

void cUsersUI::ShowUserListPage(cContext& context) {
    auto list = cUsersBL::GetUserList(context.User(), context.Connection(), context.SortBy(),
                                      context.SortOrder());
    ShowListPage(context, -4000, list.get());
}

void cUsersUI::ShowUserGroupsPage(cContext& context) {
    auto list = cUsersBL::GetUserGroups(context.User(), context.Connection(), context.RequestUID(),
                                        context.SortBy(), context.SortOrder());
    ShowListPage(context, -4100, list.get());
}

void cUsersUI::ShowUserOtherGroupsPage(cContext& context) {
    auto list =
        cUsersBL::GetUserOtherGroups(context.User(), context.Connection(), context.RequestUID(),
                                     context.SortBy(), context.SortOrder());
    ShowListPage(context, -4200, list.get());
}

void cUsersUI::ShowUnapprovedUsersPage(cContext& context) {
    auto list = cUsersBL::GetUnapprovedUsers(context.User(), context.Connection(), context.SortBy(),
                                             context.SortOrder());
    ShowListPage(context, -4300, list.get());
}

void cUsersUI::DoLogin(cContext& context) {
    if (!context.HasPostedForm()) {  // its fields come only from a posted form
        context.SetActionID(4170);   // a link to it shows the sign-in page
        return;
    }
    auto& connection = context.Connection();
    cUser& user = context.User();
    std::string login = Field(context, "UserLoginName");
    // Guessing is slowed per login and client address together and per client address of this
    // forum, so only the guessing address is locked; a refused attempt reads as a wrong
    // password. The address is the connection's own (or a trusted proxy's word for it), never
    // a request field.
    const kdx::asp::Request* request = context.Request();
    const std::string client =
        request ? request->ServerVariable("REMOTE_ADDR").value_or("") : std::string();
    bool accepted = SignInLimiter::Shared().Attempt(context.ConnectionString(), login, client, [&] {
        return cSecurityBL::IsValidLogin(connection, login, Field(context, "UserPassword"));
    });
    if (!accepted) {
        user.SetLastVisit(kdx::DateTime());
        user.SetLastVisitAdmin(kdx::DateTime());
        context.SetActionID(4170);
        return;
    }

    // A fresh object, so that no field of the visitor the cookie named is left behind.
    user = cUser();
    user.Load(connection, login);
    std::string proof;
    std::string failure =
        ErrorTextOf([&] { proof = cUsersBL::IssueLoginProof(connection, user.LoginName()); });
    if (!failure.empty()) {
        context.SetErrorMessage(failure);
        return;
    }
    context.SetCookie("UID", user.LoginName());
    context.SetCookie("PROOF", proof);
    kdx::DateTime now = kdx::vb::Now();
    user.SetLastVisit(now);
    user.SetLastVisitAdmin(now);
    // A member who came to the sign-in page for its own sake (after registering, say) goes on
    // to the forum, not back to the sign-in form.
    if (context.InitialAction() == 4170 || context.InitialAction() == 0)
        context.SetInitialAction(context.IsPage("keldrix.asp") ? 2506 : 20);
    context.SetActionID(context.InitialAction());
    if (context.IsPage("keldrix.asp") &&
        cSecurityBL::HasPermission(connection, user.LoginName(), context.FolderID(),
                                   {kAccessProtectedViaLoginScreen}))
        user.UpdateLastVisit(connection, false);
}

void cUsersUI::DoAddUser(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    KeepFailure(context, ErrorTextOf([&] {
                    cUsersBL::AddUser(context, Field(context, "UserLoginName"),
                                      Field(context, "UserFirstName"),
                                      Field(context, "UserLastName"), Field(context, "UserEmail"),
                                      Field(context, "UserPassword"), PostedView(context));
                }));
}

namespace {

// The reminder's failure page saying why in a sentence: in place of the template's own
// sentence, else as the page's first notice.
void ShowReminderFailed(cContext& context, std::string_view why) {
    context.SetActionID(0);
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, "[page_reminduserfailed]");
    const std::string own = kReminderFailedSentence;
    const std::string sentence = MemberText(why);
    if (size_t at = page.find(own); at != std::string::npos)
        page.replace(at, own.size(), sentence);
    else if (size_t main = page.find("</h1>"); main != std::string::npos)
        page.insert(main + 5, "\n<p class=\"kdxerrorbox\">" + sentence + "</p>");
    else
        page = "<p class=\"kdxerrorbox\">" + sentence + "</p>\n" + page;
    context.FillPage(page);
    cUsersUI::FillUserTokens(context, context.RequestUID(), {&page});
    cFoldersUI::ExpandFolderParts(context, context.FolderID(), {&page});
    kdx::vb::ReplaceAll(page, "[folderid]", std::to_string(std::max(0, context.FolderID())));
    context.Write(page);
}

}  // namespace

void cUsersUI::DoSendReminder(cContext& context) {
    if (!context.HasPostedForm()) {  // its fields come only from a posted form
        context.SetActionID(4170);   // a link to it shows the sign-in page
        return;
    }
    auto& connection = context.Connection();
    std::string login = Field(context, "UserLoginName");
    if (!cUsersBL::UserExists(connection, login)) {
        context.SetActionID(4160);
        return;
    }
    std::string subject = context.Config().GetTemplate("[email_remindaccountsubject]");
    std::string body = context.Config().GetTemplate("[email_remindaccountbody]");
    context.FillPage(body);
    std::string recipient = "[useremail]";

    // The mail carries a new password, kept beside the member's own until it is used, so no
    // reminder, sent or not, ever locks the member out.
    std::string password = cUsersBL::NewReminderPassword();
    FillUserTokens(context, login, {&subject, &body, &recipient}, password, false);
    // An account without an address cannot receive the new password (the seeded Admin has
    // none).
    if (kdx::vb::Trim(recipient).empty()) {
        context.SetActionID(4160);
        return;
    }
    if (kdx::vb::Trim(context.Config().GetTemplate("[email_servername]")).empty())
        return ShowReminderFailed(context, kReminderNoServer);

    // At most a few reminders per member and per client address an hour; a limited request
    // sends nothing. The member's count lives in the database, for every host serving it.
    const kdx::asp::Request* request = context.Request();
    const std::string address =
        request ? request->ServerVariable("REMOTE_ADDR").value_or("") : std::string();
    const std::string clientKey =
        address.empty() ? std::string()
                        : context.ConnectionString() + "\n" + SignInLimiter::ClientOf(address);
    const int64_t now = std::time(nullptr);
    if (!clientKey.empty()) {
        if (std::optional<int64_t> next = ReminderClients::Shared().Next(clientKey, now))
            return ShowReminderFailed(
                context,
                "Several reminders were asked from your address recently. Check your mailbox "
                "(and its spam folder), or try again " +
                    WhenAgain(*next, now) + ".");
    }
    std::optional<int64_t> limited;
    if (std::string failure =
            ErrorTextOf([&] { limited = cUsersBL::ClaimReminder(connection, login, now); });
        !failure.empty())
        return ShowReminderFailed(context, kReminderNotSent);
    if (limited)
        return ShowReminderFailed(context,
                                  "A reminder was sent to this account recently. Check your "
                                  "mailbox (and its spam folder), or try again " +
                                      WhenAgain(*limited, now) + ".");
    if (!clientKey.empty()) ReminderClients::Shared().Record(clientKey, now);

    using Outcome = cEmailsBL::MailOutcome;
    Outcome outcome = Outcome::kFailed;
    std::string hash;
    std::string failure = ErrorTextOf([&] {
        // Stored before the mail leaves, so the mailed password works when it arrives.
        hash = cUsersBL::StoreReminderPassword(connection, login, password);
        // A mail that fails after the page has answered takes its password back, on a
        // connection of the follower's own.
        auto withdrawLater = [connectionString = context.ConnectionString(), login, hash] {
            kdx::ado::Connection later;
            if (!later.Open(connectionString).ok()) return;
            ErrorTextOf([&] { cUsersBL::WithdrawReminderPassword(later, login, hash); });
            later.Close();
        };
        const ReminderWaitPlace place;
        outcome = cEmailsBL::SendMailAndWait(context, recipient, subject, body, place.Wait(),
                                             withdrawLater);
    });
    const bool sent = failure.empty() && outcome == Outcome::kSent;
    const bool mayArrive = failure.empty() && outcome == Outcome::kStillSending;
    if (!sent && !mayArrive) {
        // A password no mail carries opens nothing, and a mail that did not go is no reminder.
        if (!hash.empty())
            ErrorTextOf([&] { cUsersBL::WithdrawReminderPassword(connection, login, hash); });
        ErrorTextOf([&] { cUsersBL::ReleaseReminder(connection, login, now); });
    }
    // The success page says a mail was sent: it is written only when the mail server took it.
    if (sent) {
        context.SetActionID(4150);
        return;
    }
    // Shown at once: the error page of the frame would pass the administration rule on the
    // administration page, which a visitor who forgot the password does not meet.
    ShowReminderFailed(context, mayArrive ? kReminderStillSending : kReminderNotSent);
}

void cUsersUI::DoDeleteUsers(cContext& context) {
    cGroupsUI::ForEachPostedValue(context, [&](const std::string& login) {
        cUsersBL::DeleteUser(context.User(), context.Connection(), login);
    });
}

void cUsersUI::DoAddUserToGroups(cContext& context) {
    std::string uid = context.RequestUID();
    cGroupsUI::ForEachPostedValue(context, [&](const std::string& group) {
        cUsersBL::AddUserToGroup(context.User(), context.Connection(), uid, group);
    });
}

void cUsersUI::DoRemoveUserFromGroups(cContext& context) {
    std::string uid = context.RequestUID();
    cGroupsUI::ForEachPostedValue(context, [&](const std::string& group) {
        cUsersBL::RemoveUserFromGroup(context.User(), context.Connection(), uid, group);
    });
}

void cUsersUI::DoApproveUsers(cContext& context) {
    cGroupsUI::ForEachPostedValue(context, [&](const std::string& login) {
        cUsersBL::ApproveUser(context.User(), context.Connection(), login);
    });
}

void cUsersUI::DoUnapproveUsers(cContext& context) {
    cGroupsUI::ForEachPostedValue(context, [&](const std::string& login) {
        cUsersBL::UnapproveUser(context.User(), context.Connection(), login);
    });
}

void cUsersUI::DoUpdateUser(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    KeepFailure(context, ErrorTextOf([&] {
                    cUsersBL::UpdateUser(context.User(), context.Connection(), context.RequestUID(),
                                         Field(context, "UserFirstName"),
                                         Field(context, "UserLastName"),
                                         Field(context, "UserEMail"),
                                         Field(context, "UserPassword"), PostedView(context));
                }));
}

void cUsersUI::FillUserTokens(cContext& context, std::string_view loginName,
                              const std::vector<std::string*>& pages,
                              std::optional<std::string_view> password, bool htmlEncode) {
    auto user = cUsersBL::GetUser(context.Connection(), loginName);
    for (std::string* page : pages) {
        context.FillPage(*page);
        ReplaceUserTokens(user.get(), *page, 1, password, htmlEncode);
    }
}

void cUsersUI::ReplaceUserTokens(Recordset* rs, std::string& text, int32_t lineNumber,
                                 std::optional<std::string_view> password, bool htmlEncode) {
    const std::string line = std::to_string(lineNumber);
    text = Replace(text, "[field_selection]", line);
    text = Replace(text, "[linenumber]", line);
    const bool noRow = !rs || !rs->IsOpen() || (rs->BOF() && rs->EOF());

    for (const UserToken& t : kUserTokens) {
        if (text.find(t.token) == std::string::npos) continue;
        std::string value;
        if (noRow) {
            // The blank form: only the threaded view is pre-checked.
            if ((t.kind == UserToken::kView || t.kind == UserToken::kViewCheck) && t.view == 2)
                value = "CHECKED";
        } else if (!rs->Fields(t.column)) {
            continue;  // a row without that column keeps the token
        } else if (t.kind == UserToken::kText && std::string_view(t.column) == "Password") {
            // Pages never show a password; the reminder mail shows the new one.
            value = password ? std::string(*password) : std::string();
        } else {
            kdx::Variant v = rs->Value(t.column);
            if (v.IsNull()) {
                // A date never set (the last visit of a member who never signed in) shows
                // as empty rather than as its raw token.
                if (t.kind != UserToken::kFlagHtml && t.kind != UserToken::kView &&
                    t.kind != UserToken::kViewCheck && t.kind != UserToken::kDate)
                    continue;
            } else {
                switch (t.kind) {
                    case UserToken::kText:
                        value = htmlEncode ? MemberText(v.AsString()) : v.AsString();
                        break;
                    case UserToken::kDate:
                        value = mglobal::DateTokenText(v);
                        break;
                    case UserToken::kFlag:
                        value = kdx::vb::BoolText(v.AsBool());
                        break;
                    case UserToken::kFlagHtml:
                        value = v.AsBool() ? "CHECKED" : "";
                        break;
                    case UserToken::kView:
                        value = v.AsLong(0) == t.view ? "SELECTED" : "";
                        break;
                    case UserToken::kViewCheck:
                        value = v.AsLong(0) == t.view ? "CHECKED" : "";
                        break;
                    case UserToken::kUrl:
                        value = kdx::asp::UrlEncode(v.AsString());
                        break;
                }
            }
        }
        text = Replace(text, t.token, value);
    }
}

}  // namespace keldrix
