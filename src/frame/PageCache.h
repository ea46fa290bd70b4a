// Pages kept for visitors: the forum page's reading views (the folder views and the message
// page) as an anonymous visitor gets them, served again without running the page while the
// database has not changed.
//
// Contract:
//  - PageRecorder stands between the library and the page host's scripting context for one
//    request: every call is passed on unchanged. While recording, it notes each request value
//    a page reads (the name asked and the answer) and what the page writes; a status, a
//    header or a cookie set makes the page one that is not kept.
//  - A request is a candidate when it asks for the forum page (keldrix.asp) by a GET without
//    a form or uploaded files, and its identity cookie names no member (no "UID", no "PROOF"
//    key). Only candidates are
//    recorded, looked up and kept.
//  - Keep stores the recorded page of a candidate under the connection string, the page's
//    path ("PATH_INFO") and its raw query string, with the database's data counter (the
//    System row "[datacounter]" that triggers set to a new random value on every change of
//    any row, read before the page's reads: a change made in between moves it again, so a page
//    is never served for a state it does not show) and the request's Freshness bound (the
//    moment a sign-in window that let the page through would refuse it).
//    It keeps only a page whose action is one of the reading views, that wrote nothing to the
//    database, set no error, status, header or cookie, and was served while no debug log was
//    written.
//  - Serve answers true and writes the kept page (its body and content type) when an entry
//    under the same key was made at the same data counter, its clock bound has not passed
//    and every request value it read answers the same now; otherwise it writes nothing and
//    answers false. Entries under the key that fail the counter or the clock are dropped.
//  - A database without the counter row keeps nothing. At most kMaxVariants pages per key
//    and kMaxBytes in all are kept, counting everything an entry holds (its key included).
//    The store is in parts with a lock each; past a part's share of the bound its least
//    recently used pages go, those never served again first, so pages nobody asks for twice
//    (made-up query strings) cannot push out the ones visitors read. What goes is freed
//    after the lock is let go.
//  - SetEnabled(false) turns keeping and serving off for the process (benchmarks of the
//    page's own work); on by default.
// Thread-safe; a PageRecorder serves one request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asp/asp.h"

namespace keldrix {

class cContext;

class PageRecorder final : public kdx::asp::ScriptingContext,
                           private kdx::asp::Request,
                           private kdx::asp::Response {
  public:
    explicit PageRecorder(kdx::asp::ScriptingContext& inner);

    kdx::asp::Request& GetRequest() override { return *this; }
    kdx::asp::Response& GetResponse() override { return *this; }

    // The request values this page read, in order: which reading, the name (and cookie key)
    // asked and the answer.
    enum class Reading { Item, QueryString, Form, Cookie, CookieKey, ServerVariable };
    struct Read {
        Reading reading;
        std::string name, key;
        std::optional<std::string> answer;
    };

    // Whether the request may be served from, and kept in, the cache; a candidate is
    // recorded from the start.
    bool IsCandidate() const { return candidate_; }
    bool Recording() const { return recording_; }
    // A status, header or cookie was set: the page is not kept.
    bool Unkeepable() const { return unkeepable_; }
    const std::vector<Read>& Reads() const { return reads_; }
    const std::string& Body() const { return body_; }
    const std::optional<std::string>& ContentType() const { return contentType_; }
    // The real request, read without noting.
    const kdx::asp::Request& Inner() const { return inner_.GetRequest(); }

  private:
    // Request
    std::optional<std::string> Item(std::string_view name) const override;
    std::optional<std::string> QueryString(std::string_view name) const override;
    std::string RawQueryString() const override;
    std::optional<std::string> Form(std::string_view name) const override;
    size_t FormCount() const override;
    std::string FormItem(size_t index) const override;
    std::optional<std::string> Cookie(std::string_view name) const override;
    std::optional<std::string> CookieKey(std::string_view name,
                                         std::string_view key) const override;
    std::optional<std::string> ServerVariable(std::string_view name) const override;
    const std::vector<kdx::asp::UploadedFile>& UploadedFiles() const override;
    // Response
    void Write(std::string_view text) override;
    bool Buffer() const override;
    void SetBuffer(bool buffered) override;
    void Flush() override;
    bool HeadersSent() const override;
    void SetStatus(int code, std::string_view reason) override;
    void AddHeader(std::string_view name, std::string_view value) override;
    void SetContentType(std::string_view type) override;
    kdx::asp::CookieOut& Cookie(std::string_view name) override;

    std::optional<std::string> Note(Reading reading, std::string_view name, std::string_view key,
                                    std::optional<std::string> answer) const;

    kdx::asp::ScriptingContext& inner_;
    bool candidate_ = false;
    bool recording_ = false;
    bool unkeepable_ = false;
    mutable std::mutex mutex_;  // a request may be read from several threads
    mutable std::vector<Read> reads_;
    std::string body_;
    std::optional<std::string> contentType_;
};

class PageCache {
  public:
    static constexpr size_t kMaxVariants = 8;
    static constexpr size_t kMaxBytes = 64u << 20;

    static bool Serve(cContext& context, PageRecorder& recorder);
    static void Keep(cContext& context, const PageRecorder& recorder, bool faulted);
    static void SetEnabled(bool on);
    static bool Enabled();
    // Pages served from the cache since the process started.
    static uint64_t ServedCount();
    // Drops everything kept.
    static void Clear();
    // What the kept pages hold, as counted against kMaxBytes.
    static size_t Bytes();
};

}  // namespace keldrix
