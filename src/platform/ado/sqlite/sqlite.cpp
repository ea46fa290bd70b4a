/*
 * Serves SQLite files through the provider, session and stream interfaces. The provider opens and
 * checks a file and hands the connection to a session, which translates, prepares, binds and steps
 * statements and caches the prepared ones by their text. Query results come from a stream that
 * steps the statement row by row and gives it back to the session when destroyed, so a stream must
 * go before its session. Failures pass through the session's Fail, which also marks the connection
 * broken when the error is fatal. Declared column types are mapped to data types both for table
 * listings and for result columns.
 */
#include "platform/ado/sqlite/sqlite.h"

#include "platform/ado/sqltext.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <unordered_map>

namespace kdx::ado::sqlite {

namespace {

// SQLite counts every allocation under one process-wide mutex unless told not to; with many
// requests at once that mutex serialises them all. The setting must come before the library
// starts, so it is made while the program loads.
//
// The temporary tables a threaded query sorts and walks in take their pages from the heap and
// free them all when the statement ends. At glibc's default trim threshold (128 KB) the top of
// the heap then goes back to the kernel after every such page and is faulted in afresh by the
// next one, which tripled the cost of a threaded folder page. A few megabytes kept per arena
// end that; memory beyond them is still given back.
[[maybe_unused]] const bool kMemoryStatusOff = [] {
    // SQLite accepts this setting only before it is initialised, which the first opened connection
    // would do.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // 4 << 20 is 4,194,304 bytes, 32 times the default threshold. Setting it also stops glibc from
    // adjusting its thresholds by itself.
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    return true;
}();

// The provider's error for a failed call: the number the library tests, SQLite's message.
Status MakeError(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    std::string text = msg ? msg : sqlite3_errstr(rc);
    // Extended codes carry the primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE is 2067, and
    // 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    int primary = rc & 0xff;
    // Stays for whatever the tests below do not match, SQLITE_BUSY for instance.
    int32_t number = kErrConnection;
    if (primary == SQLITE_CONSTRAINT) {
        number = kErrIntegrity;
    } else if (primary == SQLITE_ERROR) {
        // SQLITE_ERROR is a catch-all code, so only the message tells the cases apart. rfind with
        // position 0 tests for a prefix; "syntax error" is searched anywhere because SQLite puts
        // the offending word before it.
        if (text.rfind("no such table", 0) == 0 || text.rfind("no such view", 0) == 0)
            number = kErrObjectNotFound;
        else if (text.find("syntax error") != std::string::npos ||
                 text.rfind("unrecognized token", 0) == 0 || text.rfind("incomplete input", 0) == 0)
            number = kErrSyntax;
    }
    return Status::Error(number, text);
}

// Errors of the file itself rather than of one statement; after one of these the session no longer
// reports itself healthy. The mask matters here too: SQLITE_IOERR_READ is 266, and its low byte is
// 10, SQLITE_IOERR.
bool IsFatal(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR ||
           primary == SQLITE_CANTOPEN;
}

// Values are copied when bound: a stream steps on after the caller's values may be gone.
int BindValue(sqlite3_stmt* stmt, int index, const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            return sqlite3_bind_null(stmt, index);
        case VarType::Boolean:
            return sqlite3_bind_int(stmt, index, v.ToBool().value_or(false) ? 1 : 0);
        case VarType::Integer:
        case VarType::Long:
            // Both integer widths are bound as 64 bits, since SQLite has a single integer storage
            // class.
            return sqlite3_bind_int64(stmt, index, v.ToLong().value_or(0));
        case VarType::Double:
            return sqlite3_bind_double(stmt, index, v.ToDouble().value_or(0));
        case VarType::Date: {
            // SQLite has no date storage class, so a date is written as ISO text; ReadValue parses
            // text back into a date when the column's kind asks for one. The local string dies at
            // the end of this case, which is why the bind must copy it.
            std::string text = v.ToDate().value_or(DateTime{}).Iso();
            return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT);
        }
        case VarType::String: {
            const std::string& s = v.str();
            return sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()),
                                     SQLITE_TRANSIENT);
        }
        case VarType::Bytes: {
            const auto& b = v.bytes();
            return sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()),
                                     SQLITE_TRANSIENT);
        }
    }
    return sqlite3_bind_null(stmt, index);
}

// The storage class of each value decides first and the column's kind only refines it, because
// SQLite lets any row hold another class than the column declares. Text in an integer column
// therefore comes back as text.
Variant ReadValue(sqlite3_stmt* stmt, int i, DataType kind) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
            return Variant::Null();
        case SQLITE_INTEGER: {
            int64_t n = sqlite3_column_int64(stmt, i);
            if (kind == adBoolean) return Variant(n != 0);
            // A value outside 16 bits is not cut down: 40000 in a SMALLINT column falls through
            // and is returned as a 64-bit integer.
            if (kind == adSmallInt && n >= INT16_MIN && n <= INT16_MAX)
                return Variant(static_cast<int16_t>(n));
            if (kind == adDouble) return Variant(static_cast<double>(n));
            return Variant(n);
        }
        case SQLITE_FLOAT:
            return Variant(sqlite3_column_double(stmt, i));
        case SQLITE_BLOB: {
            const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
            int n = sqlite3_column_bytes(stmt, i);
            return Variant::Bytes(std::vector<uint8_t>(p, p + n));
        }
        default: {
            const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            // Asked after sqlite3_column_text, which may convert the value; the byte count then
            // belongs to the converted text. Using the count rather than a terminator keeps
            // embedded zero bytes.
            int n = sqlite3_column_bytes(stmt, i);
            std::string_view text(p ? p : "", static_cast<size_t>(n));
            if (kind == adDBTimeStamp || kind == adDate) {
                // Text that does not parse as a date is handed over unchanged, so the row stays
                // readable.
                if (auto d = DateTime::Parse(text)) return Variant(*d);
            }
            return Variant(text);
        }
    }
}

class SqliteSession;

// A forward-only result over one statement. It holds the statement from construction until its
// destructor calls Release, even when Start fails, so Query needs no cleanup of its own after
// making one.
class SqliteStream : public ResultStream {
  public:
    SqliteStream(SqliteSession* session, sqlite3_stmt* stmt, bool cached)
        : session_(session), stmt_(stmt), cached_(cached) {}
    ~SqliteStream() override;
    const std::vector<ColumnInfo>& Columns() const override { return columns_; }
    bool Next(std::vector<Variant>& row, Status& status) override;

    // Steps to the first row and fixes the columns' kinds.
    Status Start();

  private:
    void Fill(std::vector<Variant>& row);

    SqliteSession* session_;
    sqlite3_stmt* stmt_;
    // Tells Release whether the statement goes back to the cache or is finalized.
    bool cached_;
    bool pending_ = false;  // the first row was stepped to by Start
    // Once set, the statement is not stepped again: after its reset another step would run the
    // query from the beginning.
    bool done_ = false;
    std::vector<ColumnInfo> columns_;
};

// Owns one connection, its prepared statements and the verdict on whether it can still be used.
// The connection is opened without SQLite's own mutex, so a session and its streams must not be
// used by two threads at the same time.
class SqliteSession : public Session {
  public:
    SqliteSession(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {
        struct stat st {};
        // Device and inode identify the file behind the path; Healthy compares them later. If stat
        // fails here both stay 0.
        if (stat(path_.c_str(), &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        }
    }

    ~SqliteSession() override {
        // Cached statements are finalized before the close, because a connection closed by
        // sqlite3_close_v2 lives on until its last statement is gone.
        for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
        sqlite3_close_v2(db_);
    }

    // Runs the statements of the text one after another, sharing one list of values among them.
    // For an UPDATE with one parameter followed by a DELETE with one, the first takes params[0]
    // and the second params[1]. The first failure ends the run, and rowsAffected then stays 0.
    Status Execute(std::string_view sql, const std::vector<Variant>& params,
                   int64_t* rowsAffected) override {
        if (rowsAffected) *rowsAffected = 0;
        sqlite3_stmt* stmt = nullptr;
        bool cached = false;
        std::string rest;
        Status s = Prepare(sql, stmt, cached, &rest);
        if (!s.ok()) return s;
        size_t used = 0;
        int64_t changes = 0;
        // A text without any statement leaves stmt null, so the loop is skipped and the call
        // succeeds with 0 rows.
        while (stmt) {
            s = BindAll(stmt, params, used);
            if (s.ok()) {
                int rc;
                // Rows are stepped over and dropped; a statement has finished its work only at
                // SQLITE_DONE.
                while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                }
                if (rc != SQLITE_DONE) {
                    s = Fail(rc);
                } else if (!sqlite3_stmt_readonly(stmt)) {
                    // sqlite3_changes64 keeps the count of the last change, so without the
                    // read-only test a SELECT after an UPDATE of 3 rows would add those 3 again.
                    changes += sqlite3_changes64(db_);
                }
            }
            // Comes after Fail has copied the message and before the next statement is prepared,
            // so a statement is given back on success and failure alike.
            Release(stmt, cached);
            stmt = nullptr;
            if (!s.ok()) return s;
            // Further statements of the same text run in turn, uncached.
            while (!rest.empty() && stmt == nullptr) {
                const char* tail = nullptr;
                int rc = sqlite3_prepare_v2(db_, rest.c_str(), static_cast<int>(rest.size()), &stmt,
                                            &tail);
                if (rc != SQLITE_OK) return Fail(rc);
                // tail points into rest's own buffer, so the remaining text is copied to a new
                // string before rest is replaced.
                rest = tail ? std::string(tail) : std::string();
                // Stops the search when only blanks and semicolons are left, as after a closing
                // semicolon.
                if (!stmt && IsBlankText(rest)) rest.clear();
            }
            cached = false;
        }
        // The number of values the text takes is known only when its last statement has been
        // bound, hence the test after the loop; Query, with one statement, can test before the
        // first step.
        if (used != params.size())
            return Status::Error(kErrArgument,
                                 "More parameter values were given than the "
                                 "command text uses.");
        if (rowsAffected) *rowsAffected = changes;
        return Status::Ok();
    }

    Status Query(std::string_view sql, const std::vector<Variant>& params,
                 std::unique_ptr<ResultStream>& out) override {
        out.reset();
        sqlite3_stmt* stmt = nullptr;
        bool cached = false;
        std::string rest;
        Status s = Prepare(sql, stmt, cached, &rest);
        if (!s.ok()) return s;
        // Unlike Execute, a query must have a statement, since the caller expects columns.
        if (!stmt) return Status::Error(kErrSyntax, "The command text holds no statement.");
        if (!rest.empty()) {
            Release(stmt, cached);
            return Status::Error(kErrSyntax, "A query may hold only one statement.");
        }
        size_t used = 0;
        s = BindAll(stmt, params, used);
        if (s.ok() && used != params.size())
            s = Status::Error(kErrArgument,
                              "More parameter values were given than the command text uses.");
        if (!s.ok()) {
            Release(stmt, cached);
            return s;
        }
        // From here the stream owns the use of the statement. If Start fails, leaving the function
        // destroys the stream and thereby releases it.
        auto stream = std::make_unique<SqliteStream>(this, stmt, cached);
        s = stream->Start();
        if (!s.ok()) return s;
        out = std::move(stream);
        return Status::Ok();
    }

    Status TableColumns(std::string_view table, std::vector<ColumnInfo>& out) override {
        out.clear();
        static constexpr char kSql[] = "SELECT name, type, pk FROM pragma_table_info(?)";
        sqlite3_stmt* stmt = nullptr;
        bool cached = false;
        Status s = Prepare(kSql, stmt, cached, nullptr);
        if (!s.ok()) return s;
        sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            ColumnInfo c;
            c.name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            KindOfDeclaredType(decl ? decl : "", c.type, c.definedSize);
            // pk is 0 for a column outside the primary key, otherwise its position in the key from
            // 1; every column of a composite key is marked.
            c.key = sqlite3_column_int(stmt, 2) > 0;
            out.push_back(std::move(c));
        }
        if (rc != SQLITE_DONE) s = Fail(rc);
        Release(stmt, cached);
        if (s.ok() && out.empty())
            s = Status::Error(kErrObjectNotFound, "no such table: " + std::string(table));
        return s;
    }

    // Takes the write lock at the start, so waiting for another writer happens here under the busy
    // timeout. A deferred transaction that had already read could be refused when it first tries
    // to write.
    Status Begin() override { return Exec("BEGIN IMMEDIATE"); }
    // Deferred: the first read takes the snapshot, and no write lock is asked for.
    Status BeginRead() override { return Exec("BEGIN"); }
    Status Commit() override { return Exec("COMMIT"); }
    Status Rollback() override { return Exec("ROLLBACK"); }
    // Asks SQLite rather than keeping a flag, so a transaction that SQLite rolled back by itself
    // after an error is noticed. Autocommit is off exactly while a transaction is open.
    bool InTransaction() const override { return db_ && !sqlite3_get_autocommit(db_); }

    bool Healthy() override {
        if (!db_ || broken_) return false;
        // A file deleted or replaced since the session opened would be a different database.
        struct stat st {};
        // A path that no longer resolves counts as unhealthy, though the open handle might still
        // read the old file.
        if (stat(path_.c_str(), &st) != 0) return false;
        return st.st_dev == dev_ && st.st_ino == ino_;
    }

    // Gives a statement back: a cached one is reset for its next use, another finalized.
    void Release(sqlite3_stmt* stmt, bool cached) {
        if (!stmt) return;
        if (!cached) {
            sqlite3_finalize(stmt);
            return;
        }
        // The reset ends the statement's hold on its read snapshot. It does not drop bound values,
        // so those are cleared separately; otherwise their copies would stay in memory while the
        // statement waits in the cache.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // The entry is found by its statement because streams do not keep the key; the scan covers
        // at most kCacheSize entries.
        for (auto& [sql, entry] : cache_)
            if (entry.stmt == stmt) entry.inUse = false;
    }

    // Must run before the statement is reset or finalized and before another call on the
    // connection, since MakeError reads the connection's latest error message.
    Status Fail(int rc) {
        if (IsFatal(rc)) broken_ = true;
        return MakeError(db_, rc);
    }

    sqlite3* db() const { return db_; }

  private:
    struct CacheEntry {
        sqlite3_stmt* stmt = nullptr;
        // Set while a caller or stream holds the statement. Two open results of the same text
        // cannot share one statement, so the second is prepared on its own.
        bool inUse = false;
        // The value of clock_ at the last use; the smallest among the idle entries is evicted
        // first.
        uint64_t lastUse = 0;
    };
    static constexpr size_t kCacheSize = 64;

    static bool IsBlankText(std::string_view s) {
        for (char c : s)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';') return false;
        return true;
    }

    Status Exec(const char* sql) {
        char* msg = nullptr;
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
        // The message is only freed, since MakeError reads the same text from the connection;
        // sqlite3_free accepts null.
        sqlite3_free(msg);
        return rc == SQLITE_OK ? Status::Ok() : Fail(rc);
    }

    // The first statement of sql (translated), from the cache when it holds the text alone.
    // rest receives the text after the first statement (empty when only blanks follow); with
    // rest null, the text must be one statement.
    Status Prepare(std::string_view sql, sqlite3_stmt*& stmt, bool& cached, std::string* rest) {
        stmt = nullptr;
        cached = false;
        if (rest) rest->clear();
        // The key is the text as given, so a hit skips translation as well as preparation.
        std::string key(sql);
        auto it = cache_.find(key);
        if (it != cache_.end() && !it->second.inUse) {
            it->second.inUse = true;
            it->second.lastUse = ++clock_;
            stmt = it->second.stmt;
            cached = true;
            return Status::Ok();
        }
        std::string text = TranslateSql(sql);
        const char* tail = nullptr;
        // The persistent flag tells SQLite that the statement will be kept long, so it avoids its
        // small lookaside memory for it.
        int rc = sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
            return Fail(rc);
        }
        std::string after = tail ? std::string(tail) : std::string();
        if (IsBlankText(after)) after.clear();
        // A text of several statements is not cached: a hit returns no rest, so the later
        // statements would be lost.
        if (!after.empty()) {
            if (rest) *rest = std::move(after);
            return Status::Ok();
        }
        // When the text is already cached but in use, it is not at the end here; the new statement
        // stays uncached and is finalized on release.
        if (stmt && it == cache_.end()) {
            if (cache_.size() >= kCacheSize) Evict();
            // Evict frees nothing if all 64 entries are in use. The statement then works uncached
            // and the cache does not grow past its limit.
            if (cache_.size() < kCacheSize) {
                cache_.emplace(std::move(key), CacheEntry{stmt, true, ++clock_});
                cached = true;
            }
        }
        return Status::Ok();
    }

    // Drops the idle entry used longest ago. Entries in use are passed over because a stream may
    // still be stepping them. With idle entries last used at 5 and 9, the one at 5 goes.
    void Evict() {
        auto oldest = cache_.end();
        for (auto it = cache_.begin(); it != cache_.end(); ++it)
            if (!it->second.inUse &&
                (oldest == cache_.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        if (oldest == cache_.end()) return;
        sqlite3_finalize(oldest->second.stmt);
        cache_.erase(oldest);
    }

    // Binds the statement's parameters from params, starting at used (advanced past them).
    Status BindAll(sqlite3_stmt* stmt, const std::vector<Variant>& params, size_t& used) {
        int count = sqlite3_bind_parameter_count(stmt);
        // SQLite numbers parameters from 1, while params is indexed from 0. used carries on across
        // the statements of one text, so each takes up where the one before stopped.
        for (int i = 1; i <= count; ++i) {
            if (used >= params.size())
                return Status::Error(kErrArgument,
                                     "No value given for one or more required parameters.");
            int rc = BindValue(stmt, i, params[used++]);
            if (rc != SQLITE_OK) return Fail(rc);
        }
        return Status::Ok();
    }

    sqlite3* db_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    // Set by Fail on a fatal error and not cleared again: the session stays unhealthy for the rest
    // of its life.
    bool broken_ = false;
    // A counter raised at each cached use, not a time; it only orders the entries for Evict.
    uint64_t clock_ = 0;
    std::unordered_map<std::string, CacheEntry> cache_;
};

SqliteStream::~SqliteStream() {
    session_->Release(stmt_, cached_);
}

Status SqliteStream::Start() {
    // Taking the first step here lets Query report an error in running the statement itself, and
    // gives the expression columns a value to judge their kind by.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        pending_ = true;
    } else if (rc == SQLITE_DONE) {
        done_ = true;
    } else {
        done_ = true;
        return session_->Fail(rc);
    }
    // Done for an empty result too, so the caller gets its column names even without rows.
    int n = sqlite3_column_count(stmt_);
    columns_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        ColumnInfo& c = columns_[static_cast<size_t>(i)];
        const char* name = sqlite3_column_name(stmt_, i);
        c.name = name ? name : "";
        // Null for anything but a plain table column, such as count(*) or a + 1; a column declared
        // without a type gives null as well.
        const char* decl = sqlite3_column_decltype(stmt_, i);
        if (decl) {
            KindOfDeclaredType(decl, c.type, c.definedSize);
            continue;
        }
        // An expression: the kind of its first value.
        int storage = pending_ ? sqlite3_column_type(stmt_, i) : SQLITE_TEXT;
        c.definedSize = 0;
        // The kind comes from one row only: a first value of 3 makes the column adInteger, and a
        // first value of null or an empty result makes it adVarWChar. ReadValue still follows the
        // storage of each later value.
        c.type = storage == SQLITE_INTEGER ? adInteger
                 : storage == SQLITE_FLOAT ? adDouble
                 : storage == SQLITE_BLOB  ? adLongVarBinary
                                           : adVarWChar;
    }
    if (done_) sqlite3_reset(stmt_);  // gives the read lock back at once
    return Status::Ok();
}

void SqliteStream::Fill(std::vector<Variant>& row) {
    row.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i)
        row[i] = ReadValue(stmt_, static_cast<int>(i), columns_[i].type);
}

bool SqliteStream::Next(std::vector<Variant>& row, Status& status) {
    // Start already stepped to this row, so it is read without another step, which would skip it.
    if (pending_) {
        pending_ = false;
        Fill(row);
        return true;
    }
    if (done_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        Fill(row);
        return true;
    }
    done_ = true;
    // The status is touched only on failure: false with the status unchanged means the rows ended
    // normally. The message is fetched before the reset below.
    if (rc != SQLITE_DONE) status = session_->Fail(rc);
    sqlite3_reset(stmt_);
    return false;
}

class SqliteProvider : public Provider {
  public:
    Status Connect(const ConnectionProperties& props, std::string_view, std::string_view,
                   std::unique_ptr<Session>& out) override {
        out.reset();
        std::string path = props.Get("Data Source").value_or("");
        if (path.empty())
            return Status::Error(kErrConnection,
                                 "The connection string names no database file (Data Source=).");
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (auto mode = props.Get("Mode")) {
            std::string m;
            for (char c : *mode) m += UpperAscii(c);
            // "Read" opens read-only, while "ReadWrite" contains both words and keeps the
            // read-write flags. A missing Mode means read-write.
            if (m.find("READ") != std::string::npos && m.find("WRITE") == std::string::npos)
                flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
        }
        struct stat st {};
        // Tested first to give a clear message for a missing file or a directory. The flags do not
        // include creation, so a mistyped path cannot leave a new empty database behind.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return Status::Error(kErrConnection, "Could not find file '" + path + "'.");
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            // sqlite3_open_v2 usually returns a handle even when it fails; the message is read
            // from it first, and it must then be closed.
            Status s = MakeError(db, rc);
            sqlite3_close_v2(db);
            return Status::Error(
                kErrConnection, "Cannot open the database file '" + path + "': " + s.description());
        }
        // Makes step and prepare return the detailed codes, which is why the error functions mask
        // them to the low byte.
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 5000);
        // Reading the schema tells a database from another kind of file now, not later.
        rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            Status s = MakeError(db, rc);
            sqlite3_close_v2(db);
            return Status::Error(
                kErrConnection, "Cannot open the database file '" + path + "': " + s.description());
        }
        // Write-ahead logging: readers never wait for a writer and a writer never waits for
        // readers, and a commit syncs the log once. A file opened for reading keeps its mode.
        if (!(flags & SQLITE_OPEN_READONLY))
            sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        out = std::make_unique<SqliteSession>(db, path);
        return Status::Ok();
    }
};

}  // namespace

std::shared_ptr<Provider> NewProvider() {
    return std::make_shared<SqliteProvider>();
}

// Reduces a declaration to upper-case words with single spaces, cut at the parenthesis, plus the
// first number inside it. "varchar(50)" gives VARCHAR and 50, so adVarWChar with size 50;
// "decimal(10,2)" gives DECIMAL and 10, falls to the last branch as adNumeric, and its definedSize
// stays 0.
void KindOfDeclaredType(std::string_view declared, DataType& type, int32_t& definedSize) {
    std::string base;
    definedSize = 0;
    size_t paren = declared.find('(');
    // Without a parenthesis paren is npos, the largest value, so the minimum is the whole length.
    for (size_t i = 0; i < std::min(paren, declared.size()); ++i) {
        char c = UpperAscii(declared[i]);
        if (c == ' ' || c == '\t') {
            if (!base.empty() && base.back() != ' ') base += ' ';
            continue;
        }
        base += c;
    }
    while (!base.empty() && base.back() == ' ') base.pop_back();
    int32_t size = 0;
    if (paren != std::string_view::npos) {
        for (size_t i = paren + 1; i < declared.size() && declared[i] >= '0' && declared[i] <= '9';
             ++i)
            size = size * 10 + (declared[i] - '0');
    }
    auto has = [&](const char* s) { return base.find(s) != std::string::npos; };
    // Exact names come before the substring tests: SMALLINT, TINYINT and BIGINT all contain INT
    // and would otherwise become adInteger.
    if (base == "SMALLINT" || base == "TINYINT" || base == "SHORT" || base == "BYTE") {
        type = adSmallInt;
    } else if (base == "BIGINT") {
        type = adBigInt;
    } else if (base == "BIT" || base == "BOOLEAN" || base == "BOOL" || base == "YESNO") {
        type = adBoolean;
    } else if (has("INT")) {
        type = adInteger;
    } else if (base == "DATETIME" || base == "TIMESTAMP" || base == "DATE" || base == "TIME") {
        type = adDBTimeStamp;
    } else if (base == "LONGTEXT" || base == "MEMO" || base == "NTEXT" || base == "CLOB" ||
               base == "LONGCHAR" || base == "MEDIUMTEXT") {
        type = adLongVarWChar;
    } else if (base == "TEXT") {
        // "TEXT(20)" is a sized string of 20, while a bare "TEXT" is long text with size 0.
        type = size > 0 ? adVarWChar : adLongVarWChar;
        definedSize = size;
    } else if (has("CHAR") || has("TEXT") || has("CLOB")) {
        type = adVarWChar;
        // Reached only by names the exact tests above left over, such as NVARCHAR; LONGTEXT and
        // MEDIUMTEXT contain TEXT too but were taken earlier as long text.
        definedSize = size;
    } else if (base == "VARBINARY" && size > 0) {
        // "VARBINARY(16)" keeps its size; without a size it goes on to the next branch, which
        // matches BINARY and gives adLongVarBinary.
        type = adVarBinary;
        definedSize = size;
    } else if (has("BLOB") || has("BINARY") || base == "IMAGE") {
        type = adLongVarBinary;
    } else if (has("REAL") || has("FLOA") || has("DOUB")) {
        type = adDouble;
    } else if (base.empty()) {
        type = adVarWChar;
    } else {
        type = adNumeric;
    }
}

std::string TranslateSql(std::string_view sql) {
    // The namespace is written out because the bare name would find this one-argument function
    // instead of the shared one.
    return ado::TranslateSql(sql, false).text;
}

}  // namespace kdx::ado::sqlite
