/*
 * Saves repeated queries for folders and messages, within a request and between requests. A
 * ReadMemo registers itself for its thread, and the static readers find it through For by the
 * connection they are given; with none they simply query. Answers come from the request's own maps
 * or from stores shared through cConfig, which are consulted only while freshness_ reports no
 * write. A change in the connection's write count empties the request's maps. Failed queries are
 * not kept, but the finding that a row is missing is.
 */
#include "content/ReadMemo.h"

#include <mutex>
#include <string>

#include "frame/mglobal.h"

namespace keldrix {

using kdx::ado::Connection;

namespace {

thread_local ReadMemo* tMemo = nullptr;  // the innermost request's on this thread

// Reads one row by the query and converts it; nullopt when there is none or it fails. A
// failed query is not kept.
template <typename Row, typename Convert>
std::optional<Row> ReadRow(Connection& connection, const std::string& sql, bool& failed,
                           Convert convert) {
    auto rs = mglobal::OpenRecordset(connection, sql, true);
    // nullopt alone cannot tell a missing row from a failed query, so failed carries the
    // difference on to Remembered.
    failed = !rs;
    if (!rs || rs->EOF()) return std::nullopt;
    Row row = convert(*rs);
    rs->Close();
    return row;
}

// The answer kept in `kept` for key, or the one `read` gives (kept unless it failed).
template <typename Map, typename Read>
typename Map::mapped_type Remembered(ReadMemo* memo, Map* kept, int32_t key, bool* failedOut,
                                     Read read) {
    if (failedOut) *failedOut = false;
    if (memo)
        if (auto it = kept->find(key); it != kept->end()) return it->second;
    bool failed = false;
    auto row = read(failed);
    if (failedOut) *failedOut = failed;
    if (memo && !failed) kept->emplace(key, row);
    return row;
}

std::string Text(const kdx::ado::Recordset& rs, std::string_view column) {
    kdx::Variant v = rs.Value(column);
    return v.IsNull() || v.IsEmpty() ? std::string() : v.AsString();
}

}  // namespace

ReadMemo::FolderColumns ReadMemo::FolderColumns::Of(const kdx::ado::Recordset& rs) {
    FolderColumns f;
    f.id = Text(rs, "ID");
    f.parentID = Text(rs, "ParentID");
    f.title = Text(rs, "Title");
    f.description = Text(rs, "Description");
    f.maxMsgAge = Text(rs, "MaxMsgAge");
    f.msgPerPage = Text(rs, "MsgPerPage");
    f.header = Text(rs, "Header");
    f.bodyFolder = Text(rs, "BodyFolder");
    f.bodyMessage = Text(rs, "BodyMessage");
    f.footer = Text(rs, "Footer");
    f.created = rs.Value("DateCreated").ToDate();
    f.approved = rs.Value("Approved").AsBool(false);
    f.numericID = rs.Value("ID").AsLong(0);
    return f;
}

// previous_ takes the old tMemo before the body puts this memo in front, which chains nested memos
// on one thread. The write count read here is the mark For compares against.
ReadMemo::ReadMemo(Connection& connection, cConfig::KeptFolders* kept, const Freshness& freshness,
                   cConfig::KeptRows* rows)
    : connection_(connection),
      previous_(tMemo),
      writeCount_(connection.WriteCount()),
      freshness_(freshness),
      kept_(kept),
      rows_(rows) {
    tMemo = this;
}

// Unlinks this memo wherever it stands in the chain: with C over B over A, destroying B points C
// at A. The chain is the thread's own, so a memo must be destroyed on the thread that built it.
ReadMemo::~ReadMemo() {
    for (ReadMemo** link = &tMemo; *link; link = &(*link)->previous_) {
        if (*link == this) {
            *link = previous_;
            break;
        }
    }
}

// Finds the innermost memo built on this very connection object, compared by address. A write
// since the last look empties its maps first, so iterators into them must not be held across a
// call.
ReadMemo* ReadMemo::For(Connection& connection) {
    for (ReadMemo* memo = tMemo; memo; memo = memo->previous_) {
        if (&memo->connection_ != &connection) continue;
        if (memo->writeCount_ != connection.WriteCount()) {
            memo->root_.reset();
            memo->folders_.clear();
            memo->folderColumns_.clear();
            memo->counts_.clear();
            memo->messages_.clear();
            memo->messageRows_.clear();
            memo->writeCount_ = connection.WriteCount();
        }
        return memo;
    }
    return nullptr;
}

// Asked anew at each read: once Unwritten turns false, reads go past the shared store and rely on
// the memo's own maps.
cConfig::KeptFolders* ReadMemo::Kept() const {
    return kept_ && freshness_.Unwritten() ? kept_ : nullptr;
}

// For one query at an unchanged state, and while Keep has room, the first call runs it and stores
// its text with a null pointer, the second runs it and stores the rows, and the third opens a
// recordset on those rows without a query.
std::unique_ptr<kdx::ado::Recordset> ReadMemo::OpenKept(Connection& connection,
                                                        const std::string& sql) {
    ReadMemo* memo = For(connection);
    cConfig::KeptRows* kept = memo && memo->freshness_.Unwritten() ? memo->rows_ : nullptr;
    bool askedBefore = false;
    if (kept) {
        if (auto rows = kept->Find(kept->results, sql)) {
            askedBefore = true;
            if (*rows) {
                auto rs = std::make_unique<kdx::ado::Recordset>();
                rs->Open(**rows);
                return rs;
            }
        }
    }
    auto rs = mglobal::OpenRecordset(connection, sql, false);
    // What a query that ran in a write of its own answered is not of the kept state.
    if (!rs || !kept || !memo->freshness_.Unwritten()) return rs;
    // The rows are copied only for a query asked a second time at the same state: the first
    // time only the query is noted, so pages nobody asks for again cost no copy.
    std::shared_ptr<const kdx::ado::RecordsetRows> shared;
    size_t bytes = 0;
    if (askedBefore) {
        std::optional<kdx::ado::RecordsetRows> rows = rs->Rows();
        if (!rows) return rs;
        shared = std::make_shared<const kdx::ado::RecordsetRows>(std::move(*rows));
        bytes = shared->Bytes();
    }
    std::lock_guard lock(kept->mutex);
    auto it = kept->results.find(sql);
    // The lock is taken only after the query and the copy, so another request may have stored the
    // entry by now. Rows already there stay, and a first-time note does not overwrite an entry
    // with null.
    if (it != kept->results.end() && (it->second || !shared)) return rs;  // kept meanwhile
    // A new entry is charged for rows, query text and pointer, an existing one for its rows alone,
    // as the rest was charged when it was noted. When Keep refuses, the caller still gets its
    // recordset.
    if (!kept->Keep(it == kept->results.end() ? bytes + sql.size() + sizeof(shared) : bytes))
        return rs;
    if (it == kept->results.end()) it = kept->results.try_emplace(sql).first;
    it->second = std::move(shared);
    return rs;
}

// Looks in the memo, then the shared store, then the table. 0 stands for a failed query as well as
// for no root row, but only the latter is remembered.
int32_t ReadMemo::RootFolderID(Connection& connection) {
    ReadMemo* memo = For(connection);
    if (memo && memo->root_) return *memo->root_;
    cConfig::KeptFolders* kept = memo ? memo->Kept() : nullptr;
    if (kept) {
        std::lock_guard lock(kept->mutex);
        if (kept->root) return *(memo->root_ = kept->root);
    }
    auto rs =
        mglobal::OpenRecordset(connection, "SELECT ID From KDXTFolders WHERE ParentID=0", true);
    if (!rs) return 0;  // a failed query is not kept
    const int32_t id = rs->EOF() ? 0 : rs->Value("ID").AsLong(0);
    rs->Close();
    if (memo) memo->root_ = id;
    if (kept) {
        std::lock_guard lock(kept->mutex);
        kept->root = id;
    }
    return id;
}

// The shared store is asked before the memo here, and a hit there is not copied into the memo. A
// caller that must tell a missing folder from a failed query passes failed.
std::optional<ReadMemo::Folder> ReadMemo::FolderRow(Connection& connection, int32_t folderID,
                                                    bool* failed) {
    ReadMemo* memo = For(connection);
    cConfig::KeptFolders* kept = memo ? memo->Kept() : nullptr;
    if (kept) {
        std::lock_guard lock(kept->mutex);
        if (auto it = kept->rows.find(folderID); it != kept->rows.end()) {
            if (failed) *failed = false;
            return it->second;
        }
    }
    bool failedHere = false;
    auto row = Remembered(
        memo, memo ? &memo->folders_ : nullptr, folderID, &failedHere, [&](bool& failed) {
            // Inside this lambda failed is the bool that Remembered passes by reference, which
            // hides the pointer parameter of the same name.
            return ReadRow<Folder>(
                connection,
                "SELECT ParentID, Approved from KDXTFolders WHERE ID=" + std::to_string(folderID),
                failed, [](kdx::ado::Recordset& rs) {
                    return Folder{rs.Value("ParentID"), rs.Value("Approved")};
                });
        });
    if (failed) *failed = failedHere;
    if (kept && !failedHere) {
        std::lock_guard lock(kept->mutex);
        // A full store takes no further folders but goes on answering for those it has.
        if (kept->rows.size() < cConfig::KeptFolders::kMaxRows) kept->rows.emplace(folderID, row);
    }
    return row;
}

std::shared_ptr<const ReadMemo::FolderColumns> ReadMemo::FolderColumnsRow(Connection& connection,
                                                                          int32_t folderID) {
    ReadMemo* memo = For(connection);
    if (memo)
        if (auto it = memo->folderColumns_.find(folderID); it != memo->folderColumns_.end())
            return it->second;
    cConfig::KeptFolders* kept = memo ? memo->Kept() : nullptr;
    if (kept) {
        std::lock_guard lock(kept->mutex);
        // The cast is unchecked, so wholeRows may hold nothing but FolderColumns objects; a null
        // kept for a missing folder stays null.
        if (auto it = kept->wholeRows.find(folderID); it != kept->wholeRows.end())
            return memo->folderColumns_[folderID] =
                       std::static_pointer_cast<const FolderColumns>(it->second);
    }
    auto rs = mglobal::OpenRecordset(
        connection, "SELECT * from KDXTFolders WHERE ID=" + std::to_string(folderID), true);
    if (!rs) return nullptr;  // a failed query is not kept
    std::shared_ptr<const FolderColumns> row;
    if (!rs->EOF()) row = std::make_shared<const FolderColumns>(FolderColumns::Of(*rs));
    rs->Close();
    if (memo) memo->folderColumns_[folderID] = row;
    if (kept) {
        std::lock_guard lock(kept->mutex);
        if (kept->wholeRows.size() < cConfig::KeptFolders::kMaxRows)
            kept->wholeRows.emplace(folderID, row);
    }
    return row;
}

// The SQL text is the key, so the same count written in two ways makes two entries. The answer is
// the first column of the first row, and 0 for no row or a failed query.
int32_t ReadMemo::FolderCount(Connection& connection, const std::string& sql) {
    ReadMemo* memo = For(connection);
    if (memo)
        if (auto it = memo->counts_.find(sql); it != memo->counts_.end()) return it->second;
    cConfig::KeptFolders* kept = memo ? memo->Kept() : nullptr;
    if (kept) {
        std::lock_guard lock(kept->mutex);
        if (auto it = kept->counts.find(sql); it != kept->counts.end()) return it->second;
    }
    auto rs = mglobal::OpenRecordset(connection, sql, true);
    if (!rs) return 0;  // a failed query is not kept
    const int32_t count = rs->EOF() ? 0 : rs->FieldAt(0)->Value().AsLong(0);
    rs->Close();
    if (memo) memo->counts_.emplace(sql, count);
    if (kept) {
        std::lock_guard lock(kept->mutex);
        if (kept->counts.size() < cConfig::KeptFolders::kMaxRows) kept->counts.emplace(sql, count);
    }
    return count;
}

std::optional<ReadMemo::Message> ReadMemo::MessageRow(Connection& connection, int32_t messageID,
                                                      bool* failed) {
    return ReadMessage(connection, messageID, failed, {}, nullptr);
}

// read runs only when this call fetches the row: not for a message the memo already holds, nor for
// a missing one or a failed query. The caller gets no signal of that and must cope with read not
// having run.
void ReadMemo::ReadMessageRowWith(Connection& connection, int32_t messageID,
                                  std::string_view columns,
                                  const std::function<void(kdx::ado::Recordset&)>& read) {
    ReadMessage(connection, messageID, nullptr, columns, &read);
}

std::optional<ReadMemo::Message> ReadMemo::ReadMessage(
    Connection& connection, int32_t messageID, bool* failed, std::string_view columns,
    const std::function<void(kdx::ado::Recordset&)>* read) {
    ReadMemo* memo = For(connection);
    if (failed) *failed = false;
    // The key is the message id alone, so a message first read without columns is answered from
    // here even when columns are asked for.
    if (memo)
        if (auto it = memo->messages_.find(messageID); it != memo->messages_.end())
            return it->second;
    // The whole row, so that the page that shows the message reads it only once.
    std::string sql =
        "SELECT KDXTMessages.*, (SELECT COUNT(*) FROM KDXTFilesAttachment WHERE "
        "KDXTFilesAttachment.MessageID=KDXTMessages.ID) AS Attachments";
    // columns is a select list without a leading comma: "X AS Y" gives "AS Attachments, X AS Y
    // FROM".
    if (!columns.empty()) (sql += ", ") += columns;
    sql += " FROM KDXTMessages WHERE ID=" + std::to_string(messageID);
    auto rs = OpenKept(connection, sql);
    if (!rs) {
        if (failed) *failed = true;
        return std::nullopt;  // a failed query is not kept
    }
    std::optional<Message> row;
    if (!rs->EOF()) {
        row = Message{rs->Value("FolderID"), rs->Value("Approved"),
                      rs->Value("Attachments").AsLong(0)};
        // read gets the same recordset that is kept below for TakeMessageRecordset, so a move or
        // Close made in it is what the later taker finds.
        if (read) (*read)(*rs);
    }
    if (memo) {
        memo->messages_.emplace(messageID, row);
        if (row) memo->messageRows_[messageID] = std::move(rs);
    }
    return row;
}

// Hands ownership to the caller, so a second call gets null. The entry in messages_ remains, and
// ReadMessage then answers from it without filling messageRows_ again.
std::unique_ptr<kdx::ado::Recordset> ReadMemo::TakeMessageRecordset(Connection& connection,
                                                                    int32_t messageID) {
    ReadMemo* memo = For(connection);
    if (!memo) return nullptr;
    auto it = memo->messageRows_.find(messageID);
    if (it == memo->messageRows_.end()) return nullptr;
    std::unique_ptr<kdx::ado::Recordset> rs = std::move(it->second);
    memo->messageRows_.erase(it);
    return rs;
}

}  // namespace keldrix
