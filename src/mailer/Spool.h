// The mail spool: one file per mail, sent once and then deleted, or kept in failed/.
//
// Contract of SendSpoolFile(path):
//  - Takes an exclusive lock on the file (another kdxmail already sending it: kBusy, nothing
//    done), reads the five fields and sends the mail to each recipient in its own
//    transaction.
//  - Every recipient accepted: the file is deleted (with its reason file, when it was in
//    failed/). Otherwise the recipients not yet served stay in the file, which is moved to
//    the directory failed/ beside it (a file already in failed/ stays there), and the reason
//    is written to NAME.reason beside it: kFailed. A recipient is never sent the mail twice
//    by kdxmail, and no mail is deleted before every recipient took it.
//  - A file that does not hold five fields, names no valid server, sender or recipient is
//    kept in failed/ the same way, with the reason.
//  - Reasons name the server, the recipient and the server's answer; never the subject or
//    the body (a reminder mail carries a password).
// RetryFailed(spoolDirectory) runs SendSpoolFile on every "*.mail" file of failed/ in name
// order and answers how many were sent and how many are still failed.
#pragma once

#include <string>

namespace kdx::mailer {

enum class Outcome { kSent, kFailed, kBusy };

struct SendResult {
    Outcome outcome = Outcome::kFailed;
    std::string reason;  // kFailed: why
};

SendResult SendSpoolFile(const std::string& path);

struct RetryResult {
    int sent = 0;
    int failed = 0;
    std::string error;  // the failed/ directory could not be read
};

RetryResult RetryFailed(const std::string& spoolDirectory);

// "failed" beside the spool files.
inline constexpr const char* kFailedDirectory = "failed";
inline constexpr const char* kMailSuffix = ".mail";
inline constexpr const char* kReasonSuffix = ".reason";

}  // namespace kdx::mailer
