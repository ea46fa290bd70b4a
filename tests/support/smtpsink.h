// A real SMTP server on a free loopback port for the mail tests: Debian's aiosmtpd run by
// tests/support/smtpsink.py, which stores each accepted message.
//
// Usage:
//   kdx::test::SmtpSink sink;                 // started and answering
//   ... set "[email_servername]" to sink.Address() ...
//   auto mails = sink.WaitForMails(1);        // the first message, decoded
//   sink.SetRefusing(true);                   // every recipient gets 550 from now on
//   sink.SetDeferring(true);                  // every recipient gets 451 from now on
//
// The server stops when the object is destroyed. A server that does not start throws
// std::runtime_error with the reason.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/paths.h"

namespace kdx::test {

struct ReceivedMail {
    std::string from;             // the envelope sender
    std::vector<std::string> to;  // the envelope recipients
    std::string subject;          // decoded
    std::string body;             // decoded, line ends as the parser gives them ("\n")
    std::string raw;              // the message as it arrived
    // The raw value of the first header of that name (ignoring case), or "".
    std::string Header(const std::string& name) const;
};

class SmtpSink {
  public:
    SmtpSink();
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:PORT", the form of the mail-server setting.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    void SetRefusing(bool refuse);
    // Every recipient gets 451 (a temporary failure) from now on, or no more.
    void SetDeferring(bool defer);

    // Every message accepted so far, in arrival order.
    std::vector<ReceivedMail> Mails() const;
    // Waits until at least count messages arrived or the time is up; answers them all.
    std::vector<ReceivedMail> WaitForMails(
        size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    void SetFlag(const char* name, bool on);
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = 0;
};

// Waits until the condition holds or the time is up; answers its last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kdx::test
