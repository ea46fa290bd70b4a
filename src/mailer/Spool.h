// The mail spool: one file per mail, sent once and then deleted, kept in failed/ for a later
// try, or set aside in refused/ when it can never be sent.
//
// Contract of SendSpoolFile(path):
//  - Takes an exclusive lock on the file (another kdxmail already sending it: kBusy, nothing
//    done), reads the five fields and sends the mail to each recipient in its own
//    transaction.
//  - Every recipient accepted: the file is deleted (with its reason file, when it was in
//    failed/): kSent.
//  - A recipient refused for good (the server answered 5xx, or the address is not one the
//    mailer sends to) is set aside: a copy of the mail for those recipients goes to the
//    directory refused/ beside the spool files, with NAME.reason beside it. A file that does
//    not hold five fields, or names no valid server, sender or recipient, is set aside whole.
//    Nothing in refused/ is ever tried again.
//  - A recipient that failed for now (no answer, a 4xx reply) stays in the file, which is
//    moved to failed/ beside the spool files (a file already in failed/ stays there), with
//    the reason in NAME.reason: kFailed. Only set-aside recipients, and no one left: kRefused.
//  - A recipient is never sent the mail twice by kdxmail, and no mail is deleted before every
//    recipient took it or was set aside.
//  - Reasons name the server, the recipient and the server's answer; never the subject or
//    the body (a reminder mail carries a password).
// RetryFailed(spoolDirectory) runs SendSpoolFile on every "*.mail" file of failed/, and on
// every one left in the spool directory itself by a kdxmail that died (not locked by a
// running one, last written more than a minute ago), in name order; it answers how many
// were sent, how many are still failed and how many were set aside.
#pragma once

#include <string>

namespace kdx::mailer {

enum class Outcome { kSent, kFailed, kRefused, kBusy };

struct SendResult {
    Outcome outcome = Outcome::kFailed;
    std::string reason;  // kFailed, kRefused: why
};

SendResult SendSpoolFile(const std::string& path);

struct RetryResult {
    int sent = 0;
    int failed = 0;     // kept for the next retry
    int refused = 0;    // set aside for good
    std::string error;  // the failed/ directory could not be read
};

RetryResult RetryFailed(const std::string& spoolDirectory);

// "failed" beside the spool files.
inline constexpr const char* kFailedDirectory = "failed";
// "refused" beside the spool files.
inline constexpr const char* kRefusedDirectory = "refused";
inline constexpr const char* kMailSuffix = ".mail";
inline constexpr const char* kReasonSuffix = ".reason";

}  // namespace kdx::mailer
