#include "mailer/Spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "mailer/MailText.h"
#include "mailer/SmtpClient.h"
#include "platform/fs/fs.h"

namespace kdx::mailer {

namespace {

namespace stdfs = std::filesystem;

// An open, locked spool file; the lock goes with the descriptor.
class LockedFile {
  public:
    explicit LockedFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) return;
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            busy_ = true;
            return;
        }
        // Still the file at that path? Another kdxmail may have sent or moved it meanwhile.
        struct stat byFd {
        }, byPath{};
        locked_ = ::fstat(fd_, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 &&
                  byFd.st_ino == byPath.st_ino && byFd.st_dev == byPath.st_dev;
        if (!locked_) busy_ = true;
    }
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Locked() const { return locked_; }
    bool Busy() const { return busy_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
    bool busy_ = false;
};

std::string Now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

std::string ReasonPathOf(const std::string& mailPath) {
    std::string p = mailPath;
    const std::string suffix = kMailSuffix;
    if (p.size() >= suffix.size() &&
        p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
        p.resize(p.size() - suffix.size());
    return p + kReasonSuffix;
}

bool InFailedDirectory(const stdfs::path& path) {
    return path.parent_path().filename() == kFailedDirectory;
}

// Keeps the mail in failed/ with the reason beside it; the mail is moved first, so it is
// kept even when the reason cannot be written.
SendResult KeepFailed(const std::string& path, const std::string& reason) {
    stdfs::path from(path);
    stdfs::path target = from;
    if (!InFailedDirectory(from)) {
        stdfs::path dir = from.parent_path() / kFailedDirectory;
        std::error_code ec;
        stdfs::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
        target = dir / from.filename();
        if (::rename(from.c_str(), target.c_str()) != 0)
            return {Outcome::kFailed, reason + "; the mail stays in the spool directory"};
    }
    kdx::fs::WriteTextFile(ReasonPathOf(target.string()), Now() + " " + reason + "\n", 0600);
    return {Outcome::kFailed, reason};
}

}  // namespace

SendResult SendSpoolFile(const std::string& path) {
    LockedFile lock(path);
    if (lock.Busy()) return {Outcome::kBusy, ""};
    if (!lock.Locked()) return {Outcome::kFailed, "the spool file cannot be opened: " + path};

    std::string text;
    if (Status s = kdx::fs::ReadTextFile(path, text); !s.ok())
        return KeepFailed(path, "the spool file cannot be read: " + s.description());
    std::optional<SpoolMail> mail = ParseSpoolText(text);
    if (!mail) return KeepFailed(path, "the spool file does not hold the five fields of a mail");
    std::optional<Server> server = ParseServer(mail->server);
    if (!server)
        return KeepFailed(path, mail->server.empty() ? "no mail server is set"
                                                     : "not a mail server (host or host:port): \"" +
                                                           mail->server + "\"");
    if (!IsSafeAddress(mail->sender))
        return KeepFailed(path, mail->sender.empty()
                                    ? "no sender address is set"
                                    : "not a valid sender address: \"" + mail->sender + "\"");
    if (mail->recipients.empty()) return KeepFailed(path, "the mail names no recipient");

    SmtpClient client(*server);
    std::vector<std::string> left;
    std::string reasons;
    for (const std::string& recipient : mail->recipients) {
        std::string why = IsSafeAddress(recipient)
                              ? client.Send(mail->sender, recipient, BuildMessage(*mail, recipient))
                              : "not a valid address";
        if (why.empty()) continue;
        left.push_back(recipient);
        if (!reasons.empty()) reasons += "; ";
        reasons += "not sent to " + recipient + " through " + mail->server + ": " + why;
    }

    if (left.empty()) {
        kdx::fs::DeleteFile(path);
        if (InFailedDirectory(stdfs::path(path))) kdx::fs::DeleteFile(ReasonPathOf(path));
        return {Outcome::kSent, ""};
    }
    if (left.size() != mail->recipients.size()) {
        // Those served are not sent the mail again.
        mail->recipients = left;
        if (Status s = kdx::fs::WriteTextFile(path, ComposeSpoolText(*mail), 0600); !s.ok())
            reasons += "; the served recipients could not be taken out: " + s.description();
    }
    return KeepFailed(path, reasons);
}

RetryResult RetryFailed(const std::string& spoolDirectory) {
    RetryResult result;
    stdfs::path dir = stdfs::path(spoolDirectory) / kFailedDirectory;
    std::error_code ec;
    if (!stdfs::exists(dir, ec)) return result;
    std::vector<std::string> files;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string suffix = kMailSuffix;
        if (it->is_regular_file() && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(it->path().string());
    }
    if (ec) {
        result.error = "cannot read " + dir.string() + ": " + ec.message();
        return result;
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        SendResult r = SendSpoolFile(file);
        if (r.outcome == Outcome::kSent) ++result.sent;
        if (r.outcome == Outcome::kFailed) ++result.failed;
    }
    return result;
}

}  // namespace kdx::mailer
