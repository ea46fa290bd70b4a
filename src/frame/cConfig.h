// The template cache of one request: the bodies of the KDXTConfigs rows whose System is 0,
// and the layout rows of the folder pages.
//
// Contract:
//  - LoadTemplates reads every cached row with one query, once per object (a second call
//    does nothing). Names and bodies have their token runs lower-cased; keys compare ignoring
//    case; when two rows share a name the first one returned stays. A failed query leaves the
//    cache empty.
//  - What is read is kept for the process, per database (connection string), with the value
//    of the database's change counter (the System row "[changecounter]", which triggers move
//    on every change of a cached row and of every folder row, whoever writes). Each request
//    reads the counter once: the same value takes the kept copy, any other reads afresh, so
//    a change is seen by the next request. A database without the counter row is read
//    afresh on each request.
//  - ReadCounters reads the change counter and the data counter (the System row
//    "[datacounter]", which triggers set to a new random value on every change of any row)
//    in one query; LoadTemplates does when it has not been done. DataCounter answers the
//    data counter, nullopt when the database has no such row. Reading the counters before
//    the rows (even outside the rows' read transaction) is safe: a change made in between
//    moves them again, so what was read is never taken for a later state. When the caller
//    says the counters notify their changes, the values last read for the database are taken
//    without a query while the connection's ChangeStamp answers what it answered before that
//    read (a listener up, no notification, no write of this process, the probe unchanged);
//    with no stamp they are read as above.
//  - GetPage answers the body of the row of that name (any System value), token runs
//    lower-cased, "" when none or the query fails. A whole-page row (a name that starts with
//    "[page_", any case) comes from the copy kept for the database, read once per state: the
//    triggers move the counter for those rows too. Any other name is read each time.
//  - Folders holds what ReadMemo reads of the folder rows for the same kept state.
//  - Rows holds what the connected user's row, the right checks and the page's reads of
//    messages read, kept for the
//    process per database with the value of the data counter (which every change of any row
//    moves): the same value takes the kept answers, any other starts them afresh. nullptr
//    when the database has no data counter, once the request has written, or while
//    SetRowsKept(false) holds.
//  - Once the request has written to its database (the Freshness given to LoadTemplates),
//    nothing kept is used for the rest of it: the templates are read again once per write, the
//    layouts and whole-page rows each time they are asked for.
//  - GetTemplate answers the cached body, or "" when none.
//  - FillTemplates replaces, left to right, each token "[name]" that names a cached row with a
//    non-empty body by that body, filled in turn; the scan goes on after the inserted body.
//    A "[" inside a bracketed run belongs to that run. A token nobody fills stays as it is.
//    Filling nested deeper than kMaxFillDepth leaves the token unfilled there (a template
//    that holds its own token would otherwise recurse without end), and once the filled text
//    passes kMaxFilledSize no further template is inserted (one holding its own token twice
//    would otherwise double at every level).
// Creating and destroying the object writes the debug lines of mglobal::DebugLog.
// One object serves one request on one thread; the kept copies are shared safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frame/Freshness.h"
#include "platform/ado/ado.h"
#include "platform/variant/variant.h"

namespace keldrix {

class cConfig {
  public:
    static constexpr int kMaxFillDepth = 32;
    // Filled text past this size inserts no further template.
    static constexpr size_t kMaxFilledSize = 8u << 20;

    cConfig();
    ~cConfig();
    cConfig(const cConfig&) = delete;
    cConfig& operator=(const cConfig&) = delete;

    // With `notifying` (the database's counter triggers notify every change), the counters
    // last read for the database stand while its ChangeStamp stays the same.
    void ReadCounters(kdx::ado::Connection& connection, bool notifying = false);
    void LoadTemplates(kdx::ado::Connection& connection, const Freshness* freshness = nullptr);
    const std::optional<std::string>& DataCounter() const { return dataCounter_; }
    // The layout parts and page size of a folder row, read by id.
    struct Layout {
        std::string header, bodyFolder, bodyMessage, footer;
        int32_t perPage = 0;
    };
    // The folder row's layout (from the copy kept for the database when LoadTemplates found
    // the counter); nullopt when no row has that id or the query fails.
    std::optional<Layout> GetLayout(kdx::ado::Connection& connection, int32_t folderID) const;
    std::string GetPage(kdx::ado::Connection& connection, std::string_view name) const;
    // The root folder's id and folder facts kept for the state LoadTemplates found (the
    // folder triggers move the counter); nullptr when that state is not kept.
    struct FolderFacts {
        kdx::Variant parentID, approved;  // as read: a Null stays Null
    };
    struct KeptFolders {
        static constexpr size_t kMaxRows = 4096;
        std::mutex mutex;
        std::optional<int32_t> root;
        std::map<int32_t, std::optional<FolderFacts>> rows;
        std::map<std::string, int32_t, std::less<>> counts;  // by query
        // ReadMemo's whole folder rows (ReadMemo::FolderColumns), by id.
        std::map<int32_t, std::shared_ptr<const void>> wholeRows;
    };
    KeptFolders* Folders() const;
    // The columns of a user row as cUser reads them: nullopt for a Null or missing column.
    struct UserRow {
        std::optional<std::string> loginName, firstName, lastName, email;
        std::optional<kdx::DateTime> lastVisit, lastVisitAdmin;
        std::optional<bool> approved;
        std::optional<int32_t> view;
        std::string loginProof;  // the stored digest, "" when none
    };
    // The user rows and right answers of one state of the database (see Rows).
    struct KeptRows {
        static constexpr size_t kMaxRows = 4096;
        // A login name or query longer than this is not kept: no stored login is that long,
        // and the keys of what one request may add stay small.
        static constexpr size_t kMaxKey = 1024;
        std::shared_mutex mutex;
        // cUser's rows by login name as asked, nullopt for a login with no row.
        std::map<std::string, std::optional<UserRow>, std::less<>> users;
        // The right checks: answers by query, and the codes a login holds on a folder.
        std::unordered_map<std::string, bool> answers;
        std::map<std::pair<std::string, int32_t>, std::vector<int32_t>> codes;
        // Whole results of the page's reads by query (ReadMemo::OpenKept); nullptr for a query
        // asked once so far. What the states of every database hold stays within
        // kMaxResultBytes: Keep takes `bytes` from that budget and answers false when it is
        // spent; the state gives its bytes back when it goes.
        static constexpr size_t kMaxResultBytes = 32u << 20;
        std::map<std::string, std::shared_ptr<const kdx::ado::RecordsetRows>, std::less<>> results;
        bool Keep(size_t bytes);
        ~KeptRows();

        // A copy of what one of the maps above keeps under `key`, nullopt when nothing.
        template <class Map, class Key>
        std::optional<typename Map::mapped_type> Find(const Map& map, const Key& key) {
            std::shared_lock lock(mutex);
            auto it = map.find(key);
            if (it == map.end()) return std::nullopt;
            return it->second;
        }
        // Keeps `value` under `key` unless the map holds kMaxRows already or the key's text
        // (`keyText`: the login name or the query) is longer than kMaxKey.
        template <class Map, class Key, class Value>
        void Add(Map& map, Key&& key, std::string_view keyText, Value&& value) {
            if (keyText.size() > kMaxKey) return;
            std::lock_guard lock(mutex);
            if (map.size() < kMaxRows)
                map.emplace(std::forward<Key>(key), std::forward<Value>(value));
        }

      private:
        size_t resultBytes_ = 0;
    };
    KeptRows* Rows() const;
    // Turns the kept rows off (and on again) for the process: benchmarks of a page's own work.
    // On by default.
    static void SetRowsKept(bool on);
    std::string GetTemplate(std::string_view name) const;
    void FillTemplates(std::string& text) const;
    size_t Count() const { return templates().size(); }

    struct Snapshot;

  private:
    // Looked up by a view of the name, without a copy.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>()(name);
        }
    };
    using Templates = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;
    const Templates& templates() const;
    // The kept state while the request has not written; nullptr otherwise.
    const Snapshot* KeptState() const;
    static std::shared_ptr<Snapshot> ReadTemplates(kdx::ado::Connection& connection, bool& read);
    const std::string* Find(std::string_view name) const;
    void Fill(std::string_view text, std::string& out, int depth) const;

    std::shared_ptr<Snapshot> snapshot_;  // shared with the requests of the same state
    kdx::ado::Connection* connection_ = nullptr;
    const Freshness* freshness_ = nullptr;
    mutable std::shared_ptr<Snapshot> afterWrite_;  // read again after the request wrote
    mutable uint64_t afterWriteCount_ = 0;          // the connection's writes it was read at
    bool countersRead_ = false;
    struct DataState;
    mutable std::shared_ptr<DataState> dataState_;  // the kept rows of the data counter read
    std::optional<std::string> changeCounter_, dataCounter_;
};

}  // namespace keldrix
