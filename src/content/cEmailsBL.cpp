#include "content/cEmailsBL.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "content/cFiltersBL.h"
#include "content/cMessagesBL.h"
#include "content/cMessagesUI.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/cSecurityBL.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "platform/paths.h"
#include "platform/process/process.h"
#include "platform/state.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::Variant;
using kdx::ado::Connection;
using kdx::ado::Recordset;

namespace {

// The columns of the three tables of the subscription list, in the order a shared name is
// taken: the subscription's own column first, then the message's, then the member's.
struct SortTable {
    const char* table;
    std::vector<const char*> columns;
};
const SortTable kSortTables[] = {
    {"KDXTEmailNotifications", {"UserID", "MessageID", "UserEmail"}},
    {"KDXTMessages",
     {"ID", "FolderID", "ReplyToID", "Subject", "Message", "DateCreated", "UserID", "UserName",
      "UserEmail", "Approved", "System", "Reserved"}},
    {"KDXTUsers",
     {"LoginName", "FirstName", "LastName", "EMail", "DateCreated", "LastVisit", "LastVisitAdmin",
      "PreferedView", "Approved", "System", "LoginProof"}},
};

// "Table.Column" for a sort column of the list, "" for any other text (Password included).
std::string SortColumnOf(std::string_view sortColumn) {
    for (const SortTable& t : kSortTables)
        for (const char* column : t.columns)
            if (kdx::vb::EqualsNoCase(sortColumn, column))
                return std::string(t.table) + "." + column;
    return "";
}

// The value without the marker, removed until none is left (a removal can join two halves
// into a new one). A field followed by another also loses an ending "@KDXIS", which would
// read as the start of the separator after it.
std::string WithoutMarker(std::string_view text, bool followed = true) {
    constexpr std::string_view kHalf = "@KDXIS";
    std::string value(text);
    for (bool changed = true; changed;) {
        std::string next = kdx::vb::Replace(value, mglobal::kListMarker, "");
        if (followed && next.size() >= kHalf.size() &&
            next.compare(next.size() - kHalf.size(), kHalf.size(), kHalf) == 0)
            next.resize(next.size() - kHalf.size());
        changed = next != value;
        value = std::move(next);
    }
    return value;
}

// "yyyymmddhhnnss": spool files sort by the time they were written.
std::string Stamp() {
    std::string digits;
    for (char c : kdx::vb::Now().Iso())
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

}  // namespace

void cEmailsBL::AddEmailNotification(Connection& connection, std::string_view subscriberLogin,
                                     std::string_view address, int32_t messageID) {
    ErrorKeeper keeper;
    const int32_t folderID = cMessagesBL::GetMessageFolderID(connection, messageID);
    if (!cSecurityBL::CanRequestEmailNotification(connection, subscriberLogin, folderID)) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    // Outer blanks are no part of the address; the page trims them before it gets here.
    if (!IsMailAddress(kdx::vb::Trim(address))) RaiseAppError(kNotAMailAddress);
    keeper.Step([&] {
        Recordset rs;
        rs.SetCursorLocation(kdx::ado::adUseClient);
        ThrowIfFailed(rs.Open("SELECT * FROM KDXTEmailNotifications WHERE MessageID=-1", connection,
                              kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
        kdx::ado::Field* user = rs.Fields("UserID");
        ThrowIfFailed(rs.AddNew());
        ThrowIfFailed(rs.SetField("UserID", Variant(cFiltersBL::CutToColumn(
                                                subscriberLogin, user ? user->DefinedSize() : 0))));
        ThrowIfFailed(rs.SetField("MessageID", Variant(messageID)));
        ThrowIfFailed(rs.SetField("UserEmail", Variant(std::string(address))));
        kdx::Status s = rs.Update();
        if (!s.ok()) rs.CancelUpdate();
        ThrowIfFailed(s);
        rs.Close();
    });
    keeper.RaiseIfFailed();
}

bool cEmailsBL::IsMailAddress(std::string_view address) {
    if (address.size() > 254) return false;
    const size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    for (unsigned char c : address) {
        // Separators of a recipient list or of a header, and anything that would need quoting.
        if (c <= 0x20 || c == 0x7f) return false;
        if (std::string_view(";,<>()[]\\\":").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    const std::string_view domain = address.substr(at + 1);
    if (domain.find('@') != std::string_view::npos) return false;
    return domain.front() != '.' && domain.back() != '.' &&
           domain.find("..") == std::string_view::npos;
}

void cEmailsBL::DeleteEmailNotification(const cUser& user, Connection& connection,
                                        std::string_view subscriberLogin, int32_t messageID) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        mglobal::ExecuteSQL(connection, "DELETE FROM KDXTEmailNotifications WHERE UserID='" +
                                            mglobal::SqlQuote(subscriberLogin) +
                                            "' AND MessageID=" + std::to_string(messageID));
    });
    keeper.RaiseIfFailed();
}

std::unique_ptr<Recordset> cEmailsBL::GetFolderNotifications(Connection& connection,
                                                             int32_t folderID,
                                                             std::string_view sortColumn,
                                                             bool descending) {
    std::string sql =
        std::string("SELECT *, KDXTEmailNotifications.UserEmail AS ") + kSubscriptionAddress +
        " FROM KDXTMessages, KDXTUsers, KDXTEmailNotifications WHERE "
        "KDXTMessages.FolderID=" +
        std::to_string(folderID) +
        " AND KDXTMessages.ID = KDXTEmailNotifications.MessageID AND KDXTUsers.LoginName = "
        "KDXTEmailNotifications.UserID";
    // The subscription's own key ends the order, so that equal rows keep one order everywhere.
    sql += " Order by ";
    if (std::string column = SortColumnOf(sortColumn); !column.empty())
        sql += column + (descending ? " DESC, " : " ASC, ");
    sql += "KDXTEmailNotifications.MessageID ASC, KDXTEmailNotifications.UserID ASC";
    return mglobal::OpenRecordset(connection, sql, false);
}

std::string cEmailsBL::BuildMailerText(std::string_view server, std::string_view sender,
                                       std::string_view recipients, std::string_view subject,
                                       std::string_view body) {
    const std::string m(mglobal::kListMarker);
    return WithoutMarker(server) + m + WithoutMarker(sender) + m + WithoutMarker(recipients) + m +
           WithoutMarker(subject) + m + WithoutMarker(body, false);
}

std::string cEmailsBL::SpoolMail(std::string_view text) {
    if (kdx::state::Directory().empty())
        RaiseAppError("The mail could not be queued: no state directory is set");
    const std::string spool = kdx::state::MailSpoolDirectory();
    ThrowIfFailed(kdx::fs::CreateDirectories(spool));
    ::chmod(spool.c_str(), 0700);
    const std::string base = spool + "/" + Stamp() + "-" + kdx::crypto::RandomHex(8);
    const std::string path = base + ".mail";
    if (kdx::Status s = kdx::fs::WriteTextFile(path, text, 0600); !s.ok())
        RaiseAppError("The mail could not be queued: " + s.description());
    return path;
}

void cEmailsBL::SendMail(cContext& context, std::string_view recipients, std::string_view subject,
                         std::string_view body) {
    const cConfig& config = context.Config();
    const std::string path = SpoolMail(BuildMailerText(config.GetTemplate("[email_servername]"),
                                                       config.GetTemplate("[email_senderemail]"),
                                                       recipients, subject, body));
    kdx::Status started = kdx::process::Spawn(kdx::ProgramPath("kdxmail"), {path});
    if (started.ok()) return;
    // Not started: the mail waits in failed/ for "kdxmail --retry", with the reason beside it.
    const std::string failed = kdx::state::MailSpoolDirectory() + "/failed";
    kdx::fs::CreateDirectories(failed);
    ::chmod(failed.c_str(), 0700);
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string target = failed + "/" + name;
    if (std::rename(path.c_str(), target.c_str()) != 0) return;
    kdx::fs::WriteTextFile(
        target.substr(0, target.size() - 5) + ".reason",
        kdx::vb::Now().Iso() + " the mailer could not be started: " + started.ToString() + "\n",
        0600);
}

namespace {

// Where a spooled mail ended once it left the spool: sent (deleted by kdxmail), or kept in
// failed/ or refused/, whose copy (it holds a secret) and reason are deleted here.
bool EndedInFailure(const std::string& path, std::chrono::milliseconds reasonWait) {
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const char* dir : {"/failed/", "/refused/"}) {
        const std::string kept = kdx::state::MailSpoolDirectory() + dir + name;
        if (!kdx::fs::Exists(kept)) continue;
        kdx::fs::DeleteFile(kept);
        // kdxmail moves the mail before it writes the reason beside it.
        const std::string reason = kept.substr(0, kept.size() - 5) + ".reason";
        const auto until = std::chrono::steady_clock::now() + reasonWait;
        while (!kdx::fs::Exists(reason) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kdx::fs::DeleteFile(reason);
        return true;
    }
    return false;
}

// Follows the mails that were still sending when their page answered, on one thread of its
// own, so no page worker waits for a slow or silent mail server.
class MailFollower {
  public:
    static MailFollower& Instance() {
        static MailFollower* follower = new MailFollower();  // its thread outlives exit
        return *follower;
    }

    void Follow(std::string path, std::function<void()> failed) {
        std::lock_guard lock(mu_);
        mails_.push_back({std::move(path), std::move(failed),
                          std::chrono::steady_clock::now() + cEmailsBL::kFollowFor});
        if (!started_) {
            started_ = true;
            std::thread([this] { Run(); }).detach();
        }
        cv_.notify_one();
    }

  private:
    struct Mail {
        std::string path;
        std::function<void()> failed;
        std::chrono::steady_clock::time_point until;
    };

    void Run() {
        for (;;) {
            std::vector<Mail> ended;
            {
                std::unique_lock lock(mu_);
                cv_.wait_for(lock, std::chrono::milliseconds(100));
                const auto now = std::chrono::steady_clock::now();
                for (auto it = mails_.begin(); it != mails_.end();) {
                    if (kdx::fs::Exists(it->path) && now < it->until) {
                        ++it;
                        continue;
                    }
                    // Past its time the mail is left to kdxmail and its retry.
                    if (!kdx::fs::Exists(it->path)) ended.push_back(std::move(*it));
                    it = mails_.erase(it);
                }
            }
            for (Mail& mail : ended) {
                if (!EndedInFailure(mail.path, std::chrono::seconds(1)) || !mail.failed) continue;
                try {
                    mail.failed();
                } catch (...) {
                    // What a failure handler could not do is no business of the other mails.
                }
            }
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Mail> mails_;
    bool started_ = false;
};

}  // namespace

cEmailsBL::MailOutcome cEmailsBL::SendMailAndWait(cContext& context, std::string_view recipient,
                                                  std::string_view subject, std::string_view body,
                                                  std::chrono::milliseconds wait,
                                                  std::function<void()> failedLater) {
    const cConfig& config = context.Config();
    const std::string server = config.GetTemplate("[email_servername]");
    if (kdx::vb::Trim(server).empty()) return MailOutcome::kNoServer;
    const std::string path = SpoolMail(BuildMailerText(
        server, config.GetTemplate("[email_senderemail]"), recipient, subject, body));
    if (!kdx::process::Spawn(kdx::ProgramPath("kdxmail"), {path}).ok()) {
        kdx::fs::DeleteFile(path);
        return MailOutcome::kFailed;
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    while (kdx::fs::Exists(path)) {
        if (std::chrono::steady_clock::now() >= until) {
            MailFollower::Instance().Follow(path, std::move(failedLater));
            return MailOutcome::kStillSending;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return EndedInFailure(path, std::chrono::seconds(1)) ? MailOutcome::kFailed
                                                         : MailOutcome::kSent;
}

void cEmailsBL::NotifyNewPosting(cContext& context, int32_t messageID) {
    Connection& connection = context.Connection();
    auto rs = mglobal::OpenRecordset(
        connection,
        "SELECT  KDXTEmailNotifications.UserEMail FROM KDXTMessages,  KDXTEmailNotifications "
        "WHERE KDXTMessages.ID =" +
            std::to_string(messageID) +
            " AND KDXTEmailNotifications.MessageID = KDXTMessages.ReplyToID",
        true);
    if (!rs) {
        auto& errors = connection.Errors();
        if (errors.Count() > 0) {
            const auto& e = errors.Item(errors.Count() - 1);
            throw AppError(AppErrorNumber, std::to_string(e.number) + " - " + e.description);
        }
        RaiseAppError("The subscribers of the message could not be read");
    }
    // From here on nothing is reported to the approving operation.
    ErrorKeeper keeper;
    keeper.Step([&] {
        std::string recipients;
        bool any = false;
        while (!rs->EOF()) {
            any = true;
            recipients += rs->Value("UserEMail").AsString() + ";";
            if (!rs->MoveNext().ok()) break;
        }
        rs->Close();
        if (!any) return;
        std::string subject = context.Config().GetTemplate("[email_newpostingsubject]");
        std::string body = context.Config().GetTemplate("[email_newpostingbody]");
        // The folder the reply is in, whatever page approved it (the moderation queue names
        // no folder).
        cMessagesUI::FillMessageTokens(context,
                                       cMessagesBL::GetMessageFolderID(connection, messageID),
                                       messageID, {&subject, &body}, TextUse::Mail);
        subject = kdx::vb::Replace(subject, "<BR>", "\r\n");
        body = kdx::vb::Replace(body, "<BR>", "\r\n");
        SendMail(context, recipients, subject, body);
    });
}

}  // namespace keldrix
