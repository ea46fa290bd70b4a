#include "frame/PageCache.h"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::asp::CookieOut;
using kdx::asp::UploadedFile;

namespace {

constexpr std::string_view kIdentityCookie = "KELDRIX";

// The forum page's reading views: the folder views and the message page.
bool IsReadingView(int32_t action) {
    switch (action) {
        case 2500:
        case 2502:
        case 2503:
        case 2505:
        case 2506:
        case 3250:
            return true;
        default:
            return false;
    }
}

struct Entry {
    std::vector<PageRecorder::Read> reads;
    std::string body;
    std::optional<std::string> contentType;
    size_t bytes = 0;  // what it holds, counted once when it is made
};

// The pages kept for one database, all made at one value of its data counter.
struct Database {
    std::string counter;
    std::unordered_map<std::string, std::vector<std::shared_ptr<const Entry>>> pages;
    size_t bytes = 0;
};

struct Store {
    std::shared_mutex mutex;
    std::unordered_map<std::string, Database> databases;  // by connection string
    size_t bytes = 0;
};

// With the store's lock held: the database's pages are dropped unless they were made at
// `counter`, which the database then stands at.
void Rebase(Store& store, Database& db, const std::string& counter) {
    if (db.counter == counter) return;
    store.bytes -= db.bytes;
    db.bytes = 0;
    db.pages.clear();
    db.counter = counter;
}

Store& Kept() {
    static auto* store = new Store();
    return *store;
}

std::atomic<bool> gEnabled{true};
std::atomic<uint64_t> gServed{0};

// Connection string, page path and raw query, apart by characters none of them holds.
std::string KeyOf(cContext& context, const kdx::asp::Request& request) {
    std::string key = context.ConnectionString();
    key += '\n';
    key += request.ServerVariable("PATH_INFO").value_or("");
    key += '\n';
    key += request.RawQueryString();
    return key;
}

std::optional<std::string> Answer(const kdx::asp::Request& request,
                                  const PageRecorder::Read& read) {
    using R = PageRecorder::Reading;
    switch (read.reading) {
        case R::Item:
            return request.Item(read.name);
        case R::QueryString:
            return request.QueryString(read.name);
        case R::Form:
            return request.Form(read.name);
        case R::Cookie:
            return request.Cookie(read.name);
        case R::CookieKey:
            return request.CookieKey(read.name, read.key);
        case R::ServerVariable:
            return request.ServerVariable(read.name);
    }
    return std::nullopt;
}

bool Matches(const Entry& entry, const kdx::asp::Request& request) {
    for (const auto& read : entry.reads)
        if (Answer(request, read) != read.answer) return false;
    return true;
}

}  // namespace

// ---- PageRecorder ----

PageRecorder::PageRecorder(kdx::asp::ScriptingContext& inner) : inner_(inner) {
    if (!PageCache::Enabled()) return;
    const kdx::asp::Request& request = inner_.GetRequest();
    auto empty = [&](std::string_view key) {
        return request.CookieKey(kIdentityCookie, key).value_or("").empty();
    };
    // The forum page as cContext::IsPage tells it, from the same server variable.
    const bool forumPage = kdx::vb::InStr(request.ServerVariable("PATH_INFO").value_or(""),
                                          "keldrix.asp", 1, true) > 0;
    candidate_ =
        forumPage &&
        kdx::vb::EqualsNoCase(request.ServerVariable("REQUEST_METHOD").value_or(""), "GET") &&
        request.FormCount() == 0 && request.UploadedFiles().empty() && empty("UID") &&
        empty("PROOF");
    recording_ = candidate_;
}

std::optional<std::string> PageRecorder::Note(Reading reading, std::string_view name,
                                              std::string_view key,
                                              std::optional<std::string> answer) const {
    if (recording_) {
        std::lock_guard lock(mutex_);
        reads_.push_back(Read{reading, std::string(name), std::string(key), answer});
    }
    return answer;
}

std::optional<std::string> PageRecorder::Item(std::string_view name) const {
    return Note(Reading::Item, name, "", Inner().Item(name));
}
std::optional<std::string> PageRecorder::QueryString(std::string_view name) const {
    return Note(Reading::QueryString, name, "", Inner().QueryString(name));
}
// Part of the key.
std::string PageRecorder::RawQueryString() const {
    return Inner().RawQueryString();
}
std::optional<std::string> PageRecorder::Form(std::string_view name) const {
    return Note(Reading::Form, name, "", Inner().Form(name));
}
// A candidate has no form and no files: these answer the same for every candidate.
size_t PageRecorder::FormCount() const {
    return Inner().FormCount();
}
std::string PageRecorder::FormItem(size_t index) const {
    return Inner().FormItem(index);
}
const std::vector<UploadedFile>& PageRecorder::UploadedFiles() const {
    return Inner().UploadedFiles();
}
std::optional<std::string> PageRecorder::Cookie(std::string_view name) const {
    return Note(Reading::Cookie, name, "", Inner().Cookie(name));
}
std::optional<std::string> PageRecorder::CookieKey(std::string_view name,
                                                   std::string_view key) const {
    return Note(Reading::CookieKey, name, key, Inner().CookieKey(name, key));
}
std::optional<std::string> PageRecorder::ServerVariable(std::string_view name) const {
    return Note(Reading::ServerVariable, name, "", Inner().ServerVariable(name));
}

void PageRecorder::Write(std::string_view text) {
    if (recording_) body_ += text;
    inner_.GetResponse().Write(text);
}
bool PageRecorder::Buffer() const {
    return inner_.GetResponse().Buffer();
}
void PageRecorder::SetBuffer(bool buffered) {
    inner_.GetResponse().SetBuffer(buffered);
}
void PageRecorder::Flush() {
    inner_.GetResponse().Flush();
}
bool PageRecorder::HeadersSent() const {
    return inner_.GetResponse().HeadersSent();
}
void PageRecorder::SetStatus(int code, std::string_view reason) {
    unkeepable_ = true;
    inner_.GetResponse().SetStatus(code, reason);
}
void PageRecorder::AddHeader(std::string_view name, std::string_view value) {
    unkeepable_ = true;
    inner_.GetResponse().AddHeader(name, value);
}
void PageRecorder::SetContentType(std::string_view type) {
    if (recording_) contentType_ = std::string(type);
    inner_.GetResponse().SetContentType(type);
}
CookieOut& PageRecorder::Cookie(std::string_view name) {
    unkeepable_ = true;
    return inner_.GetResponse().Cookie(name);
}

// ---- PageCache ----

bool PageCache::Serve(cContext& context, PageRecorder& recorder) {
    if (!recorder.IsCandidate()) return false;
    const std::optional<std::string>& counter = context.Config().DataCounter();
    if (!counter) return false;
    const kdx::asp::Request& request = recorder.Inner();
    const std::string key = KeyOf(context, request);
    std::vector<std::shared_ptr<const Entry>> entries;
    bool stale = false;
    {
        Store& store = Kept();
        std::shared_lock lock(store.mutex);
        auto db = store.databases.find(context.ConnectionString());
        if (db == store.databases.end()) return false;
        if (db->second.counter != *counter) {
            stale = true;
        } else if (auto it = db->second.pages.find(key); it != db->second.pages.end()) {
            entries = it->second;
        }
    }
    if (stale) {
        Store& store = Kept();
        std::unique_lock lock(store.mutex);
        auto db = store.databases.find(context.ConnectionString());
        if (db != store.databases.end()) Rebase(store, db->second, *counter);
        return false;
    }
    for (const auto& entry : entries) {
        if (!Matches(*entry, request)) continue;
        kdx::asp::Response& response = context.ScriptingContext()->GetResponse();
        if (entry->contentType) response.SetContentType(*entry->contentType);
        // One write, not flushed: a buffered response then leaves whole, with its length.
        response.Write(entry->body);
        ++gServed;
        return true;
    }
    return false;
}

void PageCache::Keep(cContext& context, const PageRecorder& recorder, uint64_t writesBefore,
                     bool faulted) {
    if (!recorder.Recording() || recorder.Unkeepable() || faulted) return;
    const std::optional<std::string>& counter = context.Config().DataCounter();
    if (!counter || !context.ErrorMessage().empty() || mglobal::DebugToFile()) return;
    if (context.Connection().WriteCount() != writesBefore) return;
    if (!IsReadingView(context.ActionID())) return;

    auto entry = std::make_shared<Entry>();
    entry->reads = recorder.Reads();
    entry->body = recorder.Body();
    entry->contentType = recorder.ContentType();
    size_t bytes = sizeof(Entry) + entry->body.size();
    for (const auto& read : entry->reads)
        bytes += read.name.size() + read.key.size() + (read.answer ? read.answer->size() : 0);
    entry->bytes = bytes;
    if (bytes > kMaxBytes / 4) return;
    const std::string key = KeyOf(context, recorder.Inner());

    Store& store = Kept();
    std::unique_lock lock(store.mutex);
    if (store.bytes + bytes > kMaxBytes) {
        store.databases.clear();
        store.bytes = 0;
    }
    Database& db = store.databases[context.ConnectionString()];
    Rebase(store, db, *counter);
    auto& list = db.pages[key];
    if (list.size() >= kMaxVariants) {
        db.bytes -= list.front()->bytes;
        store.bytes -= list.front()->bytes;
        list.erase(list.begin());
    }
    db.bytes += bytes;
    store.bytes += bytes;
    list.push_back(std::move(entry));
}

void PageCache::SetEnabled(bool on) {
    gEnabled = on;
}

bool PageCache::Enabled() {
    return gEnabled;
}

uint64_t PageCache::ServedCount() {
    return gServed;
}

void PageCache::Clear() {
    Store& store = Kept();
    std::unique_lock lock(store.mutex);
    store.databases.clear();
    store.bytes = 0;
}

}  // namespace keldrix
