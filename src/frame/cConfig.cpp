#include "frame/cConfig.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "admin/cDatabasesBL.h"
#include "frame/mglobal.h"
#include "platform/variant/variant.h"

namespace keldrix {

// One state of a database's cached rows.
struct cConfig::Snapshot {
    std::string counter;              // the change counter it was read at; "" when not kept
    Templates templates;              // key: name lower-cased
    mutable std::shared_mutex mutex;  // guards layouts and pages
    mutable std::map<int32_t, std::optional<Layout>> layouts;
    mutable std::map<std::string, std::string, std::less<>> pages;  // key: the name as asked
    mutable KeptFolders folders;
};

namespace {
std::atomic<size_t> gKeptResultBytes{0};  // what the kept results of every database hold
std::atomic<bool> gRowsKept{true};
}  // namespace

void cConfig::SetRowsKept(bool on) {
    gRowsKept = on;
}

bool cConfig::KeptRows::Keep(size_t bytes) {
    size_t held = gKeptResultBytes.load(std::memory_order_relaxed);
    do {
        if (held + bytes > kMaxResultBytes) return false;
    } while (!gKeptResultBytes.compare_exchange_weak(held, held + bytes));
    resultBytes_ += bytes;
    return true;
}

cConfig::KeptRows::~KeptRows() {
    gKeptResultBytes -= resultBytes_;
}

// The kept rows of one value of a database's data counter.
struct cConfig::DataState {
    std::string counter;
    KeptRows rows;
};

namespace {

constexpr size_t kMaxKeptLayouts = 4096;
constexpr size_t kMaxKeptPages = 1024;

// Whether the triggers move the counter for the row of that name when its System is set.
bool IsWholePageName(std::string_view name) {
    constexpr std::string_view prefix = "[page_";
    return name.size() >= prefix.size() && kdx::vb::EqualsNoCase(name.substr(0, 6), prefix);
}

std::shared_mutex gKeptMutex;
// The kept state of each database, by connection string.
std::map<std::string, std::shared_ptr<cConfig::Snapshot>>& Kept() {
    static auto* kept = new std::map<std::string, std::shared_ptr<cConfig::Snapshot>>();
    return *kept;
}

constexpr const char* kCountersQuery =
    "SELECT Name, Body FROM KDXTConfigs WHERE Name IN ('[changecounter]', '[datacounter]') "
    "ORDER BY Name";

// The two counters' texts (nullopt for a row the database lacks), read in one query.
struct Counters {
    std::optional<std::string> change, data;
    bool read = false;  // the query answered
};
Counters QueryCounters(kdx::ado::Connection& connection) {
    Counters counters;
    auto rs = mglobal::OpenRecordset(connection, kCountersQuery, true);
    if (!rs) return counters;
    counters.read = true;
    for (; !rs->EOF(); rs->MoveNext()) {
        std::string value = rs->Value("Body").AsString();
        if (value.empty()) continue;
        const bool data = kdx::vb::EqualsNoCase(rs->Value("Name").AsString(), "[datacounter]");
        (data ? counters.data : counters.change) = std::move(value);
    }
    rs->Close();
    return counters;
}

}  // namespace

cConfig::cConfig() {
    mglobal::DebugLog("Enter in: cConfig_Class_Initialize");
}

cConfig::~cConfig() {
    mglobal::DebugLog("Enter in: cConfig_Class_Terminate");
    snapshot_.reset();
    mglobal::DebugLog("Exit from: cConfig_Class_Terminate");
}

void cConfig::ReadCounters(kdx::ado::Connection& connection, bool notifying) {
    // The counters' last values per database, with the stamp taken before they were read.
    struct Last {
        uint64_t stamp;
        Counters counters;
    };
    static std::mutex mutex;
    static auto* last = new std::map<std::string, Last>();
    std::optional<uint64_t> stamp;
    if (notifying) {
        stamp = connection.ChangeStamp(cDatabasesBL::kCounterChannel, kCountersQuery);
        if (stamp) {
            std::lock_guard lock(mutex);
            auto it = last->find(connection.ConnectionString());
            if (it != last->end() && it->second.stamp == *stamp) {
                changeCounter_ = it->second.counters.change;
                dataCounter_ = it->second.counters.data;
                countersRead_ = true;
                dataState_.reset();
                return;
            }
        }
    }
    dataState_.reset();
    Counters counters = QueryCounters(connection);
    if (stamp && counters.read) {
        std::lock_guard lock(mutex);
        (*last)[connection.ConnectionString()] = Last{*stamp, counters};
    }
    changeCounter_ = std::move(counters.change);
    dataCounter_ = std::move(counters.data);
    countersRead_ = true;
}

std::shared_ptr<cConfig::Snapshot> cConfig::ReadTemplates(kdx::ado::Connection& connection,
                                                          bool& read) {
    auto snapshot = std::make_shared<Snapshot>();
    auto rs = mglobal::OpenRecordset(connection,
                                     "SELECT Body, Name FROM KDXTConfigs WHERE System=0", true);
    read = rs != nullptr;
    if (rs) {
        for (; !rs->EOF(); rs->MoveNext()) {
            std::string name = rs->Value("Name").AsString();
            std::string body = rs->Value("Body").AsString();
            mglobal::LowerCaseTokens(name);
            mglobal::LowerCaseTokens(body);
            snapshot->templates.try_emplace(kdx::vb::LCase(name), std::move(body));
        }
    }
    return snapshot;
}

void cConfig::LoadTemplates(kdx::ado::Connection& connection, const Freshness* freshness) {
    connection_ = &connection;
    freshness_ = freshness;
    if (snapshot_ && !snapshot_->templates.empty()) return;
    const std::string& key = connection.ConnectionString();
    // The counter is read before the rows: a change made in between moves it again, so the
    // next request reads afresh.
    if (!countersRead_) ReadCounters(connection);
    const std::optional<std::string>& counter = changeCounter_;
    if (counter) {
        std::shared_lock lock(gKeptMutex);
        auto it = Kept().find(key);
        if (it != Kept().end() && it->second->counter == *counter) {
            snapshot_ = it->second;
            return;
        }
    }
    bool read = false;
    auto snapshot = ReadTemplates(connection, read);
    snapshot_ = snapshot;
    if (!counter || !read) return;  // nothing to compare a later request with: not kept
    snapshot->counter = *counter;
    std::lock_guard lock(gKeptMutex);
    Kept()[key] = std::move(snapshot);
}

const cConfig::Snapshot* cConfig::KeptState() const {
    if (!snapshot_ || snapshot_->counter.empty()) return nullptr;
    if (freshness_ && !freshness_->Unwritten()) return nullptr;
    return snapshot_.get();
}

std::optional<cConfig::Layout> cConfig::GetLayout(kdx::ado::Connection& connection,
                                                  int32_t folderID) const {
    const Snapshot* kept = KeptState();
    if (kept) {
        std::shared_lock lock(kept->mutex);
        if (auto it = kept->layouts.find(folderID); it != kept->layouts.end()) return it->second;
    }
    auto rs = mglobal::OpenFolderRecordset(connection, folderID, false);
    if (!rs) return std::nullopt;  // a failed query is not kept
    std::optional<Layout> layout;
    if (!rs->EOF()) {
        auto text = [&](std::string_view column) {
            kdx::Variant v = rs->Value(column);
            return v.IsNull() || v.IsEmpty() ? std::string() : v.AsString();
        };
        layout = Layout{text("Header"), text("BodyFolder"), text("BodyMessage"), text("Footer"),
                        rs->Value("MsgPerPage").AsLong(0)};
    }
    rs->Close();
    if (kept) {
        std::lock_guard lock(kept->mutex);
        if (kept->layouts.size() < kMaxKeptLayouts) kept->layouts.emplace(folderID, layout);
    }
    return layout;
}

std::string cConfig::GetPage(kdx::ado::Connection& connection, std::string_view name) const {
    const Snapshot* kept = IsWholePageName(name) ? KeptState() : nullptr;
    if (kept) {
        std::shared_lock lock(kept->mutex);
        if (auto it = kept->pages.find(name); it != kept->pages.end()) return it->second;
    }
    auto rs = mglobal::OpenRecordset(
        connection, "SELECT Body FROM KDXTConfigs WHERE Name='" + mglobal::SqlQuote(name) + "'",
        true);
    if (!rs) return std::string();  // a failed query is not kept
    std::string body;
    if (!rs->EOF()) {
        body = rs->Value("Body").AsString();
        mglobal::LowerCaseTokens(body);
    }
    rs->Close();
    if (kept) {
        std::lock_guard lock(kept->mutex);
        if (kept->pages.size() < kMaxKeptPages) kept->pages.emplace(name, body);
    }
    return body;
}

cConfig::KeptFolders* cConfig::Folders() const {
    const Snapshot* kept = KeptState();
    return kept ? &kept->folders : nullptr;
}

cConfig::KeptRows* cConfig::Rows() const {
    if (!dataCounter_ || !connection_ || (freshness_ && !freshness_->Unwritten()) ||
        !gRowsKept.load(std::memory_order_relaxed))
        return nullptr;
    if (!dataState_) {
        // One state per database: the newest value read replaces the state of any other.
        static std::shared_mutex mutex;
        static auto* kept = new std::map<std::string, std::shared_ptr<DataState>>();
        const std::string& key = connection_->ConnectionString();
        {
            std::shared_lock lock(mutex);
            auto it = kept->find(key);
            if (it != kept->end() && it->second->counter == *dataCounter_) dataState_ = it->second;
        }
        if (!dataState_) {
            std::shared_ptr<DataState> replaced;  // freed after the lock is let go
            std::lock_guard lock(mutex);
            std::shared_ptr<DataState>& state = (*kept)[key];
            if (!state || state->counter != *dataCounter_) {
                replaced = std::move(state);
                state = std::make_shared<DataState>();
                state->counter = *dataCounter_;
            }
            dataState_ = state;
        }
    }
    return &dataState_->rows;
}

const cConfig::Templates& cConfig::templates() const {
    static const Templates none;
    if (!snapshot_) return none;
    // After a write of this request the rows are read again, once per write: what the page
    // still shows comes after the write.
    if (freshness_ && !freshness_->Unwritten() && connection_) {
        if (!afterWrite_ || afterWriteCount_ != connection_->WriteCount()) {
            afterWriteCount_ = connection_->WriteCount();
            bool read = false;
            afterWrite_ = ReadTemplates(*connection_, read);
            if (!read) afterWrite_ = snapshot_;
        }
        return afterWrite_->templates;
    }
    return snapshot_->templates;
}

const std::string* cConfig::Find(std::string_view name) const {
    const auto& all = templates();
    // Names in filled texts are lower-cased already, as a rule: only another is copied.
    const bool lower =
        std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    auto it = lower ? all.find(name) : all.find(kdx::vb::LCase(name));
    return it == all.end() ? nullptr : &it->second;
}

std::string cConfig::GetTemplate(std::string_view name) const {
    const std::string* body = Find(name);
    return body ? *body : std::string();
}

void cConfig::FillTemplates(std::string& text) const {
    if (templates().empty()) return;
    // A text with no token that names a template is left as it is, not copied (the scan is the
    // one Fill makes).
    size_t p1 = text.find('[');
    while (p1 != std::string::npos) {
        const size_t p2 = text.find(']', p1 + 1);
        if (p2 == std::string::npos) return;
        const std::string* body = Find(std::string_view(text).substr(p1, p2 - p1 + 1));
        if (body && !body->empty()) break;
        p1 = text.find('[', p2 + 1);
    }
    if (p1 == std::string::npos) return;
    std::string out;
    out.reserve(text.size() * 2);
    Fill(text, out, 0);
    text = std::move(out);
}

// Appends text to out with its template tokens filled. Past kMaxFillDepth the tokens of
// the text stay as they are.
void cConfig::Fill(std::string_view text, std::string& out, int depth) const {
    size_t done = 0;  // text[0, done) is already in out
    size_t p1 = text.find('[');
    while (p1 != std::string_view::npos) {
        size_t p2 = text.find(']', p1 + 1);
        if (p2 == std::string_view::npos) break;
        // A template that holds its own token twice doubles at every level: past the size
        // bound the tokens stay too, so the request goes on.
        const std::string* body = depth < kMaxFillDepth && out.size() < kMaxFilledSize
                                      ? Find(text.substr(p1, p2 - p1 + 1))
                                      : nullptr;
        if (body && !body->empty()) {
            out.append(text, done, p1 - done);
            Fill(*body, out, depth + 1);
            done = p2 + 1;
        }
        p1 = text.find('[', p2 + 1);
    }
    out.append(text, done, std::string_view::npos);
}

}  // namespace keldrix
