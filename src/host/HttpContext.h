// The scripting context of one HTTP request, over the HTTP layer's responder.
//
// The page writes into a held buffer. The first Flush fixes the status, headers and cookies and
// starts a streamed body; each later Flush sends one chunk at once. A page that never flushes
// is sent whole when it ends (with a Content-Length). When the browser goes away the page runs
// on and its output is dropped.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/http.h"
#include "platform/asp/asp.h"

namespace kdx::host {

class HttpResponse : public asp::Response {
  public:
    explicit HttpResponse(std::shared_ptr<http::Responder> out) : out_(std::move(out)) {}
    void Write(std::string_view text) override;
    bool Buffer() const override { return buffered_; }
    void SetBuffer(bool buffered) override;
    void Flush() override;
    bool HeadersSent() const override { return headersSent_; }
    void SetStatus(int code, std::string_view reason = "") override;
    void AddHeader(std::string_view name, std::string_view value) override;
    void SetContentType(std::string_view type) override;
    asp::CookieOut& Cookie(std::string_view name) override;

    // Host side: drops the held output (the error page replaces it); ends the response.
    void Clear() { held_.clear(); }
    void Finish();

  private:
    http::Headers HeadLines() const;

    std::shared_ptr<http::Responder> out_;
    bool buffered_ = true;
    bool headersSent_ = false;
    bool finished_ = false;
    int status_ = 200;
    std::string reason_;
    std::string contentType_ = "text/html";
    std::vector<asp::NameValue> headers_;
    std::deque<asp::CookieOut> cookies_;  // references stay valid as cookies are added
    std::string held_;
};

class HttpContext : public asp::ScriptingContext {
  public:
    HttpContext(asp::RequestData data, std::shared_ptr<http::Responder> out)
        : request_(std::move(data)), response_(std::move(out)) {}
    asp::Request& GetRequest() override { return request_; }
    asp::Response& GetResponse() override { return response_; }
    HttpResponse& Response() { return response_; }

  private:
    asp::BasicRequest request_;
    HttpResponse response_;
};

}  // namespace kdx::host
