// E-mail of the forum: subscriptions to the replies of a message (KDXTEmailNotifications),
// the new-posting notification, and the one way the library sends mail.
//
// Contract:
//  - AddEmailNotification and DeleteEmailNotification check their right first (the
//    subscription right on the message's folder; administrator) and follow the library's
//    one way to fail: AppError(AppErrorNumber, "number - description"), the refusal text in
//    place of refused work. Logins stand in SQL quoted, message ids as numbers. A
//    subscription stores one address of ordinary form (IsMailAddress); any other text is
//    refused with kNotAMailAddress, so one subscription never mails more than one person.
//  - GetFolderNotifications never throws: the subscriptions of the messages directly in the
//    folder, joined with their message and their subscriber, client-side static; nullptr
//    when the query fails. A sort column is used only when it names a column of one of the
//    three tables other than Password; it is written with its table, so a column two tables
//    share sorts by the subscription's, else the message's.
//  - SendMail writes the mailer's five fields, joined by "@KDXIS@" and each without the
//    marker, into a new file of the mail spool (mode 0600) and starts kdxmail with that
//    file, by absolute path, without a shell and without waiting. When kdxmail cannot be
//    started the file is kept in the spool's failed/ directory, where "kdxmail --retry"
//    finds it; that is not reported. A mail that cannot be spooled at all (no state
//    directory, a spool that cannot be written) throws AppError, so a caller never takes an
//    unsent mail for a sent one.
//  - SendMailAndWait is SendMail for a mail that carries a secret (the reminder's password)
//    and whose sender must learn whether it went: it spools and starts kdxmail the same way,
//    then watches the spool file for at most `wait`. kdxmail deletes it once sent (kSent) or
//    moves it to failed/ (kFailed: the copy and its reason are deleted at once, so the
//    secret waits in no file). A mailer that cannot be started is kFailed and leaves no file;
//    a file still in the spool when the time is up is kStillSending (kdxmail goes on). A
//    blank mail-server setting spools nothing (kNoServer). A spool that cannot be written
//    throws as in SendMail. The wait is meant to be short (it holds the page's worker): a
//    mail still sending is followed from then on by one thread of the process, outside the
//    page workers, for at most kFollowFor; when it ends in failed/ or refused/ the copy and
//    its reason are deleted there too and failedLater runs on that thread.
//  - NotifyNewPosting mails the subscribers of the message that the approved one replies
//    to, all in one mail. Only a failure of the address query reaches the caller.
// No state: every function is static.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "frame/cUser.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cContext;

class cEmailsBL {
  public:
    // The column of GetFolderNotifications holding the subscription's own address (the
    // message and the member have an address of their own).
    static constexpr const char* kSubscriptionAddress = "SubscriptionEmail";
    static constexpr const char* kNotAMailAddress =
        "A subscription needs one e-mail address of the form name@domain, without blanks, "
        "semicolons, commas or line breaks";
    // One address "local@domain": no blank, control character, ";", ",", quote, bracket or
    // second "@"; neither part empty; a domain without empty labels; at most 254 bytes.
    static bool IsMailAddress(std::string_view address);

    static void AddEmailNotification(kdx::ado::Connection& connection,
                                     std::string_view subscriberLogin, std::string_view address,
                                     int32_t messageID);
    static void DeleteEmailNotification(const cUser& user, kdx::ado::Connection& connection,
                                        std::string_view subscriberLogin, int32_t messageID);
    static std::unique_ptr<kdx::ado::Recordset> GetFolderNotifications(
        kdx::ado::Connection& connection, int32_t folderID, std::string_view sortColumn,
        bool descending);
    static void SendMail(cContext& context, std::string_view recipients, std::string_view subject,
                         std::string_view body);
    static void NotifyNewPosting(cContext& context, int32_t messageID);

    enum class MailOutcome { kSent, kFailed, kStillSending, kNoServer };
    static constexpr std::chrono::minutes kFollowFor{15};
    static MailOutcome SendMailAndWait(cContext& context, std::string_view recipient,
                                       std::string_view subject, std::string_view body,
                                       std::chrono::milliseconds wait,
                                       std::function<void()> failedLater = {});

    // The mailer's text: the five values, each without "@KDXIS@", joined by it.
    static std::string BuildMailerText(std::string_view server, std::string_view sender,
                                       std::string_view recipients, std::string_view subject,
                                       std::string_view body);
    // The spool file SendMail writes and hands to kdxmail.
    static std::string SpoolMail(std::string_view text);
};

}  // namespace keldrix
