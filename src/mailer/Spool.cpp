#include "mailer/Spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// The spool directory a spool file belongs to (its own directory, or the one above failed/).
stdfs::path SpoolDirectoryOf(const stdfs::path& path) {
    return InFailedDirectory(path) ? path.parent_path().parent_path() : path.parent_path();
}

stdfs::path PrivateDirectory(const stdfs::path& dir) {
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

// Keeps the mail in failed/ with the reason beside it; the mail is moved first, so it is
// kept even when the reason cannot be written.
SendResult KeepFailed(const std::string& path, const std::string& reason) {
    stdfs::path from(path);
    stdfs::path target = from;
    if (!InFailedDirectory(from)) {
        target = PrivateDirectory(from.parent_path() / kFailedDirectory) / from.filename();
        if (::rename(from.c_str(), target.c_str()) != 0)
            return {Outcome::kFailed, reason + "; the mail stays in the spool directory"};
    }
    kdx::fs::WriteTextFile(ReasonPathOf(target.string()), Now() + " " + reason + "\n", 0600);
    return {Outcome::kFailed, reason};
}

// A free name in refused/ for the spool file's name.
stdfs::path RefusedPathFor(const stdfs::path& path) {
    const stdfs::path dir = PrivateDirectory(SpoolDirectoryOf(path) / kRefusedDirectory);
    const std::string stem = path.stem().string();
    stdfs::path target = dir / path.filename();
    std::error_code ec;
    for (int n = 1; stdfs::exists(target, ec) && n < 10000; ++n)
        target = dir / (stem + "-" + std::to_string(n) + kMailSuffix);
    return target;
}

// Sets the whole spool file aside in refused/ with the reason; never tried again.
SendResult SetAside(const std::string& path, const std::string& reason) {
    const stdfs::path from(path);
    const stdfs::path target = RefusedPathFor(from);
    if (::rename(from.c_str(), target.c_str()) != 0) return KeepFailed(path, reason);
    if (InFailedDirectory(from)) kdx::fs::DeleteFile(ReasonPathOf(path));
    kdx::fs::WriteTextFile(ReasonPathOf(target.string()), Now() + " " + reason + "\n", 0600);
    return {Outcome::kRefused, reason};
}

// Sets a copy of the mail for some of its recipients aside in refused/; false when the copy
// could not be written (the recipients then stay in the spool file).
bool SetAsideCopy(const std::string& path, const SpoolMail& mail, const std::string& reason) {
    const stdfs::path target = RefusedPathFor(stdfs::path(path));
    if (!kdx::fs::WriteTextFile(target.string(), ComposeSpoolText(mail), 0600).ok()) return false;
    kdx::fs::WriteTextFile(ReasonPathOf(target.string()), Now() + " " + reason + "\n", 0600);
    return true;
}

void AddReason(std::string& reasons, const std::string& reason) {
    if (!reasons.empty()) reasons += "; ";
    reasons += reason;
}

bool IsMailFile(const stdfs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = kMailSuffix;
    std::error_code ec;
    return entry.is_regular_file(ec) && name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The "*.mail" files of a directory; those written less than minAge ago are left out.
bool ListMailFiles(const stdfs::path& dir, std::chrono::seconds minAge,
                   std::vector<std::string>& files, std::string& error) {
    std::error_code ec;
    if (!stdfs::exists(dir, ec)) return true;
    const auto newest = stdfs::file_time_type::clock::now() - minAge;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!IsMailFile(*it)) continue;
        std::error_code timeError;
        const auto written = it->last_write_time(timeError);
        if (minAge.count() > 0 && (timeError || written > newest)) continue;
        files.push_back(it->path().string());
    }
    if (ec) {
        error = "cannot read " + dir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

SendResult SendSpoolFile(const std::string& path) {
    LockedFile lock(path);
    if (lock.Busy()) return {Outcome::kBusy, ""};
    if (!lock.Locked()) return {Outcome::kFailed, "the spool file cannot be opened: " + path};

    std::string text;
    if (Status s = kdx::fs::ReadTextFile(path, text); !s.ok())
        return KeepFailed(path, "the spool file cannot be read: " + s.description());
    // What the file itself gets wrong no later try mends: it is set aside.
    std::optional<SpoolMail> mail = ParseSpoolText(text);
    if (!mail) return SetAside(path, "the spool file does not hold the five fields of a mail");
    std::optional<Server> server = ParseServer(mail->server);
    if (!server)
        return SetAside(path, mail->server.empty() ? "no mail server is set"
                                                   : "not a mail server (host or host:port): \"" +
                                                         mail->server + "\"");
    if (!IsSafeAddress(mail->sender))
        return SetAside(path, mail->sender.empty()
                                  ? "no sender address is set"
                                  : "not a valid sender address: \"" + mail->sender + "\"");
    if (mail->recipients.empty()) return SetAside(path, "the mail names no recipient");

    SmtpClient client(*server);
    std::vector<std::string> later, refused;
    std::string laterReasons, refusedReasons;
    for (const std::string& recipient : mail->recipients) {
        if (!IsSafeAddress(recipient)) {
            refused.push_back(recipient);
            AddReason(refusedReasons, "not sent to " + recipient + ": not a valid address");
            continue;
        }
        const std::string why =
            client.Send(mail->sender, recipient, BuildMessage(*mail, recipient));
        if (why.empty()) continue;
        const long reply = client.LastReply();
        const std::string reason =
            "not sent to " + recipient + " through " + mail->server + ": " + why;
        if (reply >= 500 && reply < 600) {
            refused.push_back(recipient);
            AddReason(refusedReasons, reason);
        } else {
            later.push_back(recipient);
            AddReason(laterReasons, reason);
        }
    }

    if (!refused.empty()) {
        SpoolMail setAside = *mail;
        setAside.recipients = refused;
        if (!SetAsideCopy(path, setAside, refusedReasons)) {
            // Not set aside: they stay with the others for the next try.
            later.insert(later.end(), refused.begin(), refused.end());
            AddReason(laterReasons, refusedReasons);
        }
    }
    if (later.empty()) {
        kdx::fs::DeleteFile(path);
        if (InFailedDirectory(stdfs::path(path))) kdx::fs::DeleteFile(ReasonPathOf(path));
        if (refused.empty()) return {Outcome::kSent, ""};
        return {Outcome::kRefused, refusedReasons};
    }
    if (later.size() != mail->recipients.size()) {
        // Those served or set aside are not sent the mail again.
        mail->recipients = later;
        if (Status s = kdx::fs::WriteTextFile(path, ComposeSpoolText(*mail), 0600); !s.ok())
            AddReason(laterReasons,
                      "the served recipients could not be taken out: " + s.description());
    }
    return KeepFailed(path, laterReasons);
}

RetryResult RetryFailed(const std::string& spoolDirectory) {
    RetryResult result;
    const stdfs::path spool(spoolDirectory);
    std::vector<std::string> files;
    // A mail still in the spool directory after a minute was left by a kdxmail that died
    // (one that is sending it holds its lock and is passed over).
    if (!ListMailFiles(spool / kFailedDirectory, std::chrono::seconds(0), files, result.error) ||
        !ListMailFiles(spool, std::chrono::seconds(60), files, result.error))
        return result;
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return stdfs::path(a).filename() < stdfs::path(b).filename();
    });
    for (const std::string& file : files) {
        SendResult r = SendSpoolFile(file);
        if (r.outcome == Outcome::kSent) ++result.sent;
        if (r.outcome == Outcome::kFailed) ++result.failed;
        if (r.outcome == Outcome::kRefused) ++result.refused;
    }
    return result;
}

}  // namespace kdx::mailer
