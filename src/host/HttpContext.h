// The scripting context of one HTTP request, and the channel that carries its response from
// the thread running the page to the thread answering the connection.
//
// The page thread writes; the first Flush fixes the status, headers and cookies and starts a
// chunked body, each later Flush sends one chunk at once. A page that never flushes is sent
// whole when it ends (with a Content-Length). The connection thread waits until the headers
// are fixed (HeadersReady) and then streams what the page sends. When the browser goes away
// the page runs on and its output is dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/asp/asp.h"

namespace kdx::host {

struct ResponseChannel {
    std::mutex mu;
    std::condition_variable cv;
    bool headersReady = false;
    bool streaming = false;  // headers went out before the page ended
    bool done = false;       // the page ended; no more chunks
    bool cancelled = false;  // the browser went away
    int status = 200;
    std::string reason;
    std::string contentType;
    std::vector<asp::NameValue> headers;  // Set-Cookie lines included
    std::deque<std::string> chunks;

    // Connection side: waits for the headers.
    void WaitHeaders();
    // Connection side: the next chunk; false when the page ended and nothing is left.
    bool NextChunk(std::string& chunk);
    void Cancel();
};

class HttpResponse : public asp::Response {
  public:
    explicit HttpResponse(std::shared_ptr<ResponseChannel> channel)
        : channel_(std::move(channel)) {}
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
    void PublishHeaders(bool streaming);  // with the channel's lock held

    std::shared_ptr<ResponseChannel> channel_;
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
    HttpContext(asp::RequestData data, std::shared_ptr<ResponseChannel> channel)
        : request_(std::move(data)), response_(std::move(channel)) {}
    asp::Request& GetRequest() override { return request_; }
    asp::Response& GetResponse() override { return response_; }
    HttpResponse& Response() { return response_; }

  private:
    asp::BasicRequest request_;
    HttpResponse response_;
};

}  // namespace kdx::host
