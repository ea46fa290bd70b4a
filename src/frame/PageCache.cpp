#include "frame/PageCache.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>

#include "frame/Freshness.h"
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
    std::string counter;                 // the data counter it was made at
    std::optional<kdx::DateTime> until;  // a clock-bound rule let it through until then
    std::vector<PageRecorder::Read> reads;
    std::string body;
    std::optional<std::string> contentType;
    size_t bytes = 0;  // what it holds, its key included, counted once when it is made
};

using EntryPtr = std::shared_ptr<const Entry>;

// One part of the store, with its own lock and its own share of the bound. Its pages are in
// two lists, most recently used first: a new page enters on probation, a page served again
// moves to the protected list (at most kProtectedShare of the part). Eviction takes the
// probation list's last page first, so pages nobody asks for twice (junk query strings) only
// push out each other.
constexpr size_t kShards = 16;
// What the lists and the index hold for one page beyond the page itself.
constexpr size_t kNodeOverhead = 128;

class Shard {
  public:
    static constexpr size_t kCapacity = PageCache::kMaxBytes / kShards;
    static constexpr size_t kProtectedShare = 80;  // percent

    // The variants under key made at counter and, while the clock allows, still usable;
    // the others are unlinked into `dropped` (freed by the caller, outside the lock).
    template <typename Match>
    EntryPtr Find(const std::string& key, const std::string& counter, const kdx::DateTime& now,
                  Match match, std::vector<EntryPtr>& dropped) {
        std::lock_guard lock(mutex_);
        auto slot = index_.find(key);
        if (slot == index_.end()) return nullptr;
        auto& nodes = slot->second;
        DropVariants(
            nodes,
            [&](const Entry& e) { return e.counter != counter || !Freshness::Holds(e.until, now); },
            dropped);
        EntryPtr found;
        for (NodeRef node : nodes) {
            if (match(*node->entry)) {
                found = node->entry;
                Touch(node);
                break;
            }
        }
        if (nodes.empty()) index_.erase(slot);
        return found;
    }

    void Add(const std::string& key, EntryPtr entry, std::vector<EntryPtr>& dropped) {
        std::lock_guard lock(mutex_);
        auto& nodes = index_[key];
        // Variants made at another state of the database are never served again.
        DropVariants(
            nodes, [&](const Entry& e) { return e.counter != entry->counter; }, dropped);
        if (nodes.size() >= PageCache::kMaxVariants) {
            dropped.push_back(Unlink(nodes.front()));
            nodes.erase(nodes.begin());
        }
        bytes_ += entry->bytes;
        probation_.push_front(Node{std::move(entry), &key, false});
        nodes.push_back(probation_.begin());
        // The key was copied into the index: the node names the index's own copy.
        probation_.front().key = &index_.find(key)->first;
        while (bytes_ > kCapacity && (!probation_.empty() || !protected_.empty())) {
            std::list<Node>& from = probation_.empty() ? protected_ : probation_;
            Node& last = from.back();
            auto slot = index_.find(*last.key);
            auto& list = slot->second;
            auto self = std::prev(from.end());
            list.erase(std::find(list.begin(), list.end(), self));
            dropped.push_back(Unlink(self));
            if (list.empty()) index_.erase(slot);
        }
    }

    void Clear(std::vector<EntryPtr>& dropped) {
        std::lock_guard lock(mutex_);
        for (auto* list : {&probation_, &protected_})
            for (Node& node : *list) dropped.push_back(std::move(node.entry));
        probation_.clear();
        protected_.clear();
        index_.clear();
        bytes_ = protectedBytes_ = 0;
    }

    size_t Bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

  private:
    struct Node {
        EntryPtr entry;
        const std::string* key;  // the index's key
        bool isProtected;
    };
    using NodeRef = std::list<Node>::iterator;

    // Unlinks the variants `stale` names, from their lists and from `nodes`.
    template <typename Stale>
    void DropVariants(std::vector<NodeRef>& nodes, Stale stale, std::vector<EntryPtr>& dropped) {
        for (size_t i = 0; i < nodes.size();) {
            if (!stale(*nodes[i]->entry)) {
                ++i;
                continue;
            }
            dropped.push_back(Unlink(nodes[i]));
            nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    // Removes the node from its list (not from the index) and answers its page.
    EntryPtr Unlink(NodeRef node) {
        EntryPtr entry = std::move(node->entry);
        bytes_ -= entry->bytes;
        if (node->isProtected) {
            protectedBytes_ -= entry->bytes;
            protected_.erase(node);
        } else {
            probation_.erase(node);
        }
        return entry;
    }

    // A page served again: first in the protected list; what passes its share goes back to
    // probation, first there.
    void Touch(NodeRef node) {
        if (node->isProtected) {
            protected_.splice(protected_.begin(), protected_, node);
            return;
        }
        node->isProtected = true;
        protectedBytes_ += node->entry->bytes;
        protected_.splice(protected_.begin(), probation_, node);
        const size_t share = kCapacity / 100 * kProtectedShare;
        while (protectedBytes_ > share && protected_.size() > 1) {
            auto last = std::prev(protected_.end());
            last->isProtected = false;
            protectedBytes_ -= last->entry->bytes;
            probation_.splice(probation_.begin(), protected_, last);
        }
    }

    std::mutex mutex_;
    std::list<Node> probation_, protected_;
    std::unordered_map<std::string, std::vector<NodeRef>> index_;
    size_t bytes_ = 0, protectedBytes_ = 0;
};

struct Store {
    Shard shards[kShards];
    Shard& For(const std::string& key) { return shards[std::hash<std::string>{}(key) % kShards]; }
};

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
    std::vector<EntryPtr> dropped;  // freed after the shard's lock is let go
    EntryPtr entry = Kept().For(key).Find(
        key, *counter, kdx::vb::Now(), [&](const Entry& e) { return Matches(e, request); },
        dropped);
    if (!entry) return false;
    kdx::asp::Response& response = context.ScriptingContext()->GetResponse();
    if (entry->contentType) response.SetContentType(*entry->contentType);
    // One write, not flushed: a buffered response then leaves whole, with its length.
    response.Write(entry->body);
    ++gServed;
    return true;
}

void PageCache::Keep(cContext& context, const PageRecorder& recorder, bool faulted) {
    if (!recorder.Recording() || recorder.Unkeepable() || faulted) return;
    const std::optional<std::string>& counter = context.Config().DataCounter();
    if (!counter || !context.ErrorMessage().empty() || mglobal::DebugToFile()) return;
    const Freshness* freshness = context.RequestFreshness();
    if (!freshness || !freshness->Unwritten()) return;
    if (!IsReadingView(context.ActionID())) return;

    auto entry = std::make_shared<Entry>();
    std::string key = KeyOf(context, recorder.Inner());
    entry->counter = *counter;
    entry->until = freshness->Until();
    entry->reads = recorder.Reads();
    entry->body = recorder.Body();
    entry->body.shrink_to_fit();
    entry->contentType = recorder.ContentType();
    // Everything held: the key (in the index and named by the node), the page, the values it
    // read, and the bookkeeping around them.
    size_t bytes = sizeof(Entry) + kNodeOverhead + key.capacity() + entry->counter.capacity() +
                   entry->body.capacity() + entry->reads.capacity() * sizeof(PageRecorder::Read);
    for (const auto& read : entry->reads)
        bytes += read.name.capacity() + read.key.capacity() +
                 (read.answer ? read.answer->capacity() : 0);
    if (entry->contentType) bytes += entry->contentType->capacity();
    entry->bytes = bytes;
    if (bytes > Shard::kCapacity / 4) return;

    std::vector<EntryPtr> dropped;
    Kept().For(key).Add(key, std::move(entry), dropped);
}

size_t PageCache::Bytes() {
    size_t bytes = 0;
    for (Shard& shard : Kept().shards) bytes += shard.Bytes();
    return bytes;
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
    std::vector<EntryPtr> dropped;
    for (Shard& shard : Kept().shards) shard.Clear(dropped);
}

}  // namespace keldrix
