/*
 * Gathers a page's text, status, headers and cookies and hands them to the responder, whole or as
 * a stream. headersSent_ picks the route: once Flush has called Begin, Finish must end with
 * EndWith; otherwise it makes a single Send. Status, header and content type setters take effect
 * only before that point, and finished_ turns later writes and flushes into no-ops.
 */
#include "host/HttpContext.h"

#include "platform/variant/variant.h"

namespace kdx::host {

void HttpResponse::Write(std::string_view text) {
    if (finished_) return;
    held_.append(text);
    if (!buffered_) Flush();
}

void HttpResponse::SetBuffer(bool buffered) {
    buffered_ = buffered;
    // With nothing held, the head stays open, so status and headers can still change.
    if (!buffered_ && !held_.empty()) Flush();
}

http::Headers HttpResponse::HeadLines() const {
    http::Headers lines;
    lines.emplace_back("Content-Type", contentType_.empty() ? "text/html" : contentType_);
    for (const auto& [name, value] : headers_) {
        // The type comes from contentType_ alone, and the responder computes the length, so copies
        // added through AddHeader are skipped.
        if (vb::EqualsNoCase(name, "Content-Type") || vb::EqualsNoCase(name, "Content-Length")) {
            continue;
        }
        lines.emplace_back(name, value);
    }
    for (const auto& c : cookies_) lines.emplace_back("Set-Cookie", c.HeaderValue());
    return lines;
}

void HttpResponse::Flush() {
    if (finished_) return;
    if (!headersSent_) {
        // The head leaves with the first piece, in one write (or alone when nothing is held).
        out_->Begin(status_, reason_, HeadLines());
        headersSent_ = true;
        out_->Chunk(held_);
    } else if (!held_.empty()) {
        out_->Chunk(held_);
    }
    // The buffer is kept for the page's next writes.
    held_.clear();
}

void HttpResponse::Finish() {
    if (finished_) return;
    finished_ = true;
    if (!headersSent_) {
        headersSent_ = true;
        // Write("ab"), Write("cd"), Finish sends "abcd" here; a Flush between them makes "ab" a
        // chunk and "cd" the EndWith piece.
        out_->Send(status_, reason_, HeadLines(), held_);
    } else {
        out_->EndWith(held_);
    }
    held_.clear();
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
        // Asking for "ID" after "id" returns the same cookie, which keeps its first spelling.
        if (vb::EqualsNoCase(c.name, name)) return c;
    }
    cookies_.push_back(asp::CookieOut());
    cookies_.back().name = std::string(name);
    return cookies_.back();
}

}  // namespace kdx::host
