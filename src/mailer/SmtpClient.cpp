/*
 * Sends one message to one recipient over SMTP with libcurl. An SmtpClient is bound to one server
 * and keeps one curl handle for its lifetime, so successive Send calls can reuse the connection.
 * InitCurl belongs before the first client is made.
 */
#include "mailer/SmtpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace kdx::mailer {

namespace {

struct Upload {
    const std::string* data;
    size_t offset = 0;
};

// Called by libcurl repeatedly during the transfer, each time copying as much as fits and moving
// the offset on. Returning 0 once the data is used up tells libcurl that the message is complete.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    size_t n = std::min(size * count, up->data->size() - up->offset);
    std::memcpy(buffer, up->data->data() + up->offset, n);
    up->offset += n;
    return n;
}

}  // namespace

void InitCurl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

SmtpClient::SmtpClient(const Server& server)
    : url_("smtp://" + server.host + ":" + std::to_string(server.port)), curl_(curl_easy_init()) {}

SmtpClient::~SmtpClient() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string SmtpClient::Send(const std::string& sender, const std::string& recipient,
                             const std::string& message) {
    CURL* curl = static_cast<CURL*>(curl_);
    // Cleared first, so that a failure before any reply does not leave the previous call's code.
    lastReply_ = 0;
    if (!curl) return "libcurl could not be started";
    Upload up{&message};
    char error[CURL_ERROR_SIZE] = {0};
    const std::string from = "<" + sender + ">";
    const std::string to = "<" + recipient + ">";
    curl_slist* rcpt = curl_slist_append(nullptr, to.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Asks for TLS and carries on without it where the server does not offer it.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    CURLcode rc = curl_easy_perform(curl);
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    lastReply_ = reply;
    // The handle outlives this call, while the recipient list and the error buffer do not, so both
    // are detached from it before the list is freed.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(rcpt);
    if (rc == CURLE_OK) return "";
    // libcurl does not fill the buffer for every failure; the general text for the code stands in
    // then. An empty answer from Send means success.
    std::string reason = error[0] ? error : curl_easy_strerror(rc);
    if (reply > 0) reason += " (server reply " + std::to_string(reply) + ")";
    return reason;
}

}  // namespace kdx::mailer
