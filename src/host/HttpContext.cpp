#include "host/HttpContext.h"

#include "platform/variant/variant.h"

namespace kdx::host {

void ResponseChannel::WaitHeaders() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return headersReady; });
}

bool ResponseChannel::NextChunk(std::string& chunk) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !chunks.empty() || done; });
    if (chunks.empty()) return false;
    chunk = std::move(chunks.front());
    chunks.pop_front();
    return true;
}

void ResponseChannel::Cancel() {
    std::lock_guard lock(mu);
    cancelled = true;
    chunks.clear();
}

void HttpResponse::Write(std::string_view text) {
    if (finished_) return;
    held_.append(text);
    if (!buffered_) Flush();
}

void HttpResponse::SetBuffer(bool buffered) {
    buffered_ = buffered;
    if (!buffered_ && !held_.empty()) Flush();
}

void HttpResponse::PublishHeaders(bool streaming) {
    ResponseChannel& ch = *channel_;
    ch.status = status_;
    ch.reason = reason_;
    ch.contentType = contentType_;
    ch.headers = headers_;
    for (const auto& c : cookies_) ch.headers.emplace_back("Set-Cookie", c.HeaderValue());
    ch.streaming = streaming;
    ch.headersReady = true;
    headersSent_ = true;
}

void HttpResponse::Flush() {
    if (finished_) return;
    {
        std::lock_guard lock(channel_->mu);
        if (!headersSent_) PublishHeaders(true);
        if (!held_.empty() && !channel_->cancelled) channel_->chunks.push_back(std::move(held_));
    }
    held_.clear();
    channel_->cv.notify_all();
}

void HttpResponse::Finish() {
    if (finished_) return;
    {
        std::lock_guard lock(channel_->mu);
        if (!headersSent_) PublishHeaders(false);
        if (!held_.empty() && !channel_->cancelled) channel_->chunks.push_back(std::move(held_));
        channel_->done = true;
    }
    held_.clear();
    finished_ = true;
    channel_->cv.notify_all();
}

void HttpResponse::SetStatus(int code, std::string_view reason) {
    if (headersSent_) return;
    status_ = code;
    reason_ = std::string(reason);
}

void HttpResponse::AddHeader(std::string_view name, std::string_view value) {
    if (headersSent_) return;
    // Line breaks would start a header of their own.
    auto clean = [](std::string_view s) {
        std::string out;
        for (char c : s)
            if (c != '\r' && c != '\n') out += c;
        return out;
    };
    headers_.emplace_back(clean(name), clean(value));
}

void HttpResponse::SetContentType(std::string_view type) {
    if (headersSent_) return;
    std::string t;
    for (char c : type)
        if (c != '\r' && c != '\n') t += c;
    contentType_ = t;
}

asp::CookieOut& HttpResponse::Cookie(std::string_view name) {
    for (auto& c : cookies_) {
        if (vb::EqualsNoCase(c.name, name)) return c;
    }
    cookies_.push_back(asp::CookieOut());
    cookies_.back().name = std::string(name);
    return cookies_.back();
}

}  // namespace kdx::host
