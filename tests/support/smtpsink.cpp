/*
 * Runs a Python SMTP server as a child process and reads back the mail it stored. The constructor
 * picks a port, starts the script with that port and dir_, and waits until the port accepts
 * connections; the destructor stops the process. In between, the class works through files in
 * dir_: SetFlag creates or removes marker files, and Mails parses the .mail files. WaitUntil is
 * the polling loop behind starting, stopping and waiting for mail.
 */
#include "support/smtpsink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process/process.h"

namespace kdx::test {

namespace {

namespace stdfs = std::filesystem;

int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    // The port stays 0, which lets the kernel choose a free one; getsockname then reads the
    // choice. The socket is closed before returning, so the port is not reserved for the caller.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

bool Answers(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

bool Running(pid_t pid) {
    // Signal 0 only checks that the process exists. The pid > 0 test matters because kill takes
    // zero and negative values as process groups.
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Parses the field text the sink writes: "name length\n" + bytes + "\n", repeated.
ReceivedMail ParseStored(const std::string& data) {
    ReceivedMail mail;
    size_t at = 0;
    while (at < data.size()) {
        size_t eol = data.find('\n', at);
        if (eol == std::string::npos) break;
        std::istringstream head(data.substr(at, eol - at));
        std::string name;
        size_t length = 0;
        head >> name >> length;
        std::string value = data.substr(eol + 1, length);
        // Steps over the value and its closing newline. In "subject 2\nHi\n" the first newline is
        // at 9, so the next field starts at 9 + 1 + 2 + 1 = 13. Going by length lets values
        // contain newlines.
        at = eol + 1 + length + 1;
        if (name == "from") mail.from = value;
        if (name == "subject") mail.subject = value;
        if (name == "body") mail.body = value;
        if (name == "raw") mail.raw = value;
        if (name == "to") {
            size_t from = 0;
            while (!value.empty()) {
                // For the last recipient semi is npos, and substr clips the huge count to the end
                // of value.
                size_t semi = value.find(';', from);
                mail.to.push_back(value.substr(from, semi - from));
                if (semi == std::string::npos) break;
                from = semi + 1;
            }
        }
    }
    return mail;
}

}  // namespace

std::string ReceivedMail::Header(const std::string& name) const {
    // Without a blank line find gives npos, and all of raw is searched.
    std::istringstream in(raw.substr(0, raw.find("\r\n\r\n")));
    std::string line, lower = name + ":";
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The colon is part of the comparison, so "To" does not match "Topic: x".
        std::string start = line.substr(0, lower.size());
        std::transform(start.begin(), start.end(), start.begin(), ::tolower);
        if (start == lower) {
            std::string value = line.substr(lower.size());
            return value.erase(0, value.find_first_not_of(' '));
        }
    }
    return "";
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // One last try at the deadline, so a change during the final sleep still counts.
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

SmtpSink::SmtpSink() {
    const std::string script = (SourceDir() / "tests/support/smtpsink.py").string();
    std::string last = "no free port";
    for (int attempt = 0; attempt < 3 && pid_ == 0; ++attempt) {
        const int port = FreePort();
        if (port == 0) continue;
        pid_t pid = 0;
        Status s = kdx::process::Spawn("/usr/bin/python3",
                                       {script, std::to_string(port), dir_.str()}, &pid);
        if (!s.ok()) throw std::runtime_error("the SMTP sink does not start: " + s.ToString());
        // A child that exits ends the wait early. As the wait can end on either outcome, both
        // checks are repeated before pid_ is set; otherwise the next attempt picks a new port.
        if (WaitUntil([&] { return Answers(port) || !Running(pid); }, std::chrono::seconds(15)) &&
            Running(pid) && Answers(port)) {
            pid_ = pid;
            port_ = port;
        } else {
            if (Running(pid)) ::kill(pid, SIGKILL);
            last = "python3 " + script + " did not answer on port " + std::to_string(port);
        }
    }
    if (pid_ == 0) throw std::runtime_error("the SMTP sink does not start: " + last);
}

SmtpSink::~SmtpSink() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!WaitUntil([&] { return !Running(pid_); }, std::chrono::seconds(5))) ::kill(pid_, SIGKILL);
}

void SmtpSink::SetRefusing(bool refuse) {
    SetFlag("refuse", refuse);
}

void SmtpSink::SetDeferring(bool defer) {
    SetFlag("defer", defer);
}

void SmtpSink::SetFlag(const char* name, bool refuse) {
    const stdfs::path flag = dir_.path() / name;
    // The file's existence is the flag. Clearing a flag that is not set does nothing.
    if (refuse) {
        std::ofstream(flag).put('1');
    } else {
        std::error_code ec;
        stdfs::remove(flag, ec);
    }
}

std::vector<ReceivedMail> SmtpSink::Mails() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(dir_.path(), ec))
        if (entry.path().extension() == ".mail") names.push_back(entry.path().string());
    // Directory order is unspecified, so the mails are returned in file name order.
    std::sort(names.begin(), names.end());
    std::vector<ReceivedMail> mails;
    for (const auto& name : names) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        mails.push_back(ParseStored(data.str()));
    }
    return mails;
}

std::vector<ReceivedMail> SmtpSink::WaitForMails(size_t count,
                                                 std::chrono::milliseconds timeout) const {
    std::vector<ReceivedMail> mails;
    // Each poll reads the directory afresh. After a timeout the caller gets what the last look
    // found, which may be fewer than count.
    WaitUntil(
        [&] {
            mails = Mails();
            return mails.size() >= count;
        },
        timeout);
    return mails;
}

}  // namespace kdx::test
