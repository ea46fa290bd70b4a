// Sends messages to one SMTP server through libcurl.
//
// Contract:
//  - One client talks to one server; Send may be called many times and reuses the
//    connection where the server allows it.
//  - Send delivers one message to one recipient (one transaction). It answers "" when the
//    server accepted the message, else the reason: libcurl's error text with the server's
//    last reply code. The reason never holds the message.
//  - LastReply() is the server's last reply code of the latest Send (0 when none came):
//    a 5xx reply is a refusal for good, anything else may pass on a later try.
//  - STARTTLS is used when the server offers it; connecting gives up after 30 seconds and a
//    whole transaction after 5 minutes. Only the smtp protocol is spoken.
// Not thread-safe: one client per thread.
#pragma once

#include <string>

#include "mailer/MailText.h"

namespace kdx::mailer {

class SmtpClient {
  public:
    explicit SmtpClient(const Server& server);
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    std::string Send(const std::string& sender, const std::string& recipient,
                     const std::string& message);
    long LastReply() const { return lastReply_; }

  private:
    std::string url_;
    void* curl_ = nullptr;
    long lastReply_ = 0;
};

// libcurl's global setup, once per program.
void InitCurl();

}  // namespace kdx::mailer
