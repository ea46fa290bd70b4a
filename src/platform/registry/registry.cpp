#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "platform/state.h"

namespace kdx::registry {

namespace {

// Keys are rows of a tree (the root, ID 0, is implicit); values hang off their key.
// NOCASE folds ASCII only, which is the registry's own rule for names.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS RegKeys("
    " ID INTEGER PRIMARY KEY,"
    " ParentID INTEGER NOT NULL,"
    " Name TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE(ParentID, Name));"
    "CREATE TABLE IF NOT EXISTS RegValues("
    " KeyID INTEGER NOT NULL,"
    " Name TEXT NOT NULL COLLATE NOCASE,"
    " Type INTEGER NOT NULL,"
    " Data BLOB NOT NULL,"
    " PRIMARY KEY(KeyID, Name)) WITHOUT ROWID;";

constexpr const char* kSubtree =
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
    " SELECT k.ID FROM RegKeys k JOIN sub ON k.ParentID = sub.id) SELECT id FROM sub";

constexpr int64_t kRoot = 0;

Status NotFound(std::string_view what) {
    return Status::Error(err::kNotFound, "The registry " + std::string(what) + " does not exist");
}

// One prepared statement, reset after each use.
class Stmt {
  public:
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return st_ != nullptr; }
    sqlite3_stmt* get() const { return st_; }
    void Bind(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
    void Bind(int i, std::string_view v) {
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int i, std::string_view v) {
        sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(st_); }
    void Reset() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
    std::string Text(int col) const {
        const void* p = sqlite3_column_blob(st_, col);
        int n = sqlite3_column_bytes(st_, col);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : "";
    }

  private:
    sqlite3_stmt* st_ = nullptr;
};

// Two counters in a small file beside the store, shared by every process that opens it (the
// file is mapped, so reading them costs no system call): writers count a write as begun before
// its transaction and as done after it. While both agree no write is under way and `done`
// stands for the content; callers then cache on it without a statement per check.
class WriteCounters {
  public:
    static std::unique_ptr<WriteCounters> Open(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return nullptr;
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0;
        // Growing only: another process may be using the counters already.
        if (ok && st.st_size < kSize) ok = ::ftruncate(fd, kSize) == 0;
        void* map =
            ok ? ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (map == MAP_FAILED) return nullptr;
        return std::unique_ptr<WriteCounters>(new WriteCounters(static_cast<uint64_t*>(map)));
    }
    ~WriteCounters() { ::munmap(words_, kSize); }
    WriteCounters(const WriteCounters&) = delete;
    WriteCounters& operator=(const WriteCounters&) = delete;

    void Begin() { Begun().fetch_add(1); }
    void End() { Done().fetch_add(1); }
    // The count of finished writes, or nullopt while a write is under way (or one was cut
    // short by a crash: then the counters never agree again and callers ask SQLite).
    std::optional<uint64_t> Settled() const {
        uint64_t done = Done().load();
        uint64_t begun = Begun().load();
        if (begun != done) return std::nullopt;
        return done;
    }

  private:
    static constexpr off_t kSize = 4096;
    explicit WriteCounters(uint64_t* words) : words_(words) {}
    std::atomic_ref<uint64_t> Begun() const { return std::atomic_ref<uint64_t>(words_[0]); }
    std::atomic_ref<uint64_t> Done() const { return std::atomic_ref<uint64_t>(words_[1]); }

    uint64_t* words_;
};

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free,
              "the shared write counters need lock-free atomics");

class FailedStore : public Store {
  public:
    explicit FailedStore(Status s) : s_(std::move(s)) {}
    Status CreateKey(std::string_view) override { return s_; }
    bool KeyExists(std::string_view) override { return false; }
    Status DeleteKey(std::string_view) override { return s_; }
    Status SetValue(std::string_view, std::string_view, ValueType, std::string_view) override {
        return s_;
    }
    Status GetValue(std::string_view, std::string_view, Value& out) override {
        out = Value();
        return s_;
    }
    Status DeleteValue(std::string_view, std::string_view) override { return s_; }
    Status EnumKeys(std::string_view, std::vector<std::string>& names) override {
        names.clear();
        return s_;
    }
    Status EnumValues(std::string_view, std::vector<NamedValue>& values) override {
        values.clear();
        return s_;
    }
    uint64_t ChangeStamp() override { return 0; }

  private:
    Status s_;
};

class SqliteStore : public Store {
  public:
    SqliteStore(sqlite3* db, std::unique_ptr<WriteCounters> counters)
        : db_(db), counters_(std::move(counters)) {}
    ~SqliteStore() override {
        stmts_.clear();
        sqlite3_close(db_);
    }

    Status Init() {
        sqlite3_busy_timeout(db_, 10000);
        // WAL lets readers go on while another process writes; when the mode cannot be
        // changed (another process holds the file) the default journal still works.
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        Status s = Exec("BEGIN IMMEDIATE");
        if (!s) return s;
        s = Exec(kSchema);
        if (!s) {
            Exec("ROLLBACK");
            return s;
        }
        return Exec("COMMIT");
    }

    Status CreateKey(std::string_view path) override {
        std::lock_guard lock(mu_);
        WriteMark mark(counters_.get());
        auto names = SplitKeyPath(path);
        Status s = Exec("BEGIN IMMEDIATE");
        if (!s) return s;
        int64_t id = kRoot;
        for (const auto& name : names) {
            auto child = Child(id, name);
            if (!child) {
                Stmt& ins = S("INSERT INTO RegKeys(ParentID, Name) VALUES(?1, ?2)");
                ins.Bind(1, id);
                ins.Bind(2, name);
                int rc = ins.Step();
                ins.Reset();
                if (rc != SQLITE_DONE) return Abort();
                child = sqlite3_last_insert_rowid(db_);
            }
            id = *child;
        }
        return Commit();
    }

    bool KeyExists(std::string_view path) override {
        std::lock_guard lock(mu_);
        return Resolve(path).has_value();
    }

    Status DeleteKey(std::string_view path) override {
        std::lock_guard lock(mu_);
        WriteMark mark(counters_.get());
        if (SplitKeyPath(path).empty())
            return Status::Error(err::kInvalidArgument, "The registry root cannot be deleted");
        Status s = Exec("BEGIN IMMEDIATE");
        if (!s) return s;
        auto id = Resolve(path);
        if (!id) {
            Exec("ROLLBACK");
            return NotFound("key " + std::string(path));
        }
        static const std::string delValues =
            std::string("DELETE FROM RegValues WHERE KeyID IN (") + kSubtree + ")";
        static const std::string delKeys =
            std::string("DELETE FROM RegKeys WHERE ID IN (") + kSubtree + ")";
        for (const std::string* sql : {&delValues, &delKeys}) {
            Stmt& st = S(sql->c_str());
            st.Bind(1, *id);
            int rc = st.Step();
            st.Reset();
            if (rc != SQLITE_DONE) return Abort();
        }
        return Commit();
    }

    Status SetValue(std::string_view path, std::string_view name, ValueType type,
                    std::string_view data) override {
        std::lock_guard lock(mu_);
        WriteMark mark(counters_.get());
        Status s = Exec("BEGIN IMMEDIATE");
        if (!s) return s;
        auto id = Resolve(path);
        if (!id) {
            Exec("ROLLBACK");
            return NotFound("key " + std::string(path));
        }
        // An existing value keeps the spelling of its name as first written.
        Stmt& up = S("UPDATE RegValues SET Type = ?3, Data = ?4 WHERE KeyID = ?1 AND Name = ?2");
        up.Bind(1, *id);
        up.Bind(2, name);
        up.Bind(3, static_cast<int64_t>(type));
        up.BindBlob(4, data);
        int rc = up.Step();
        up.Reset();
        if (rc != SQLITE_DONE) return Abort();
        if (sqlite3_changes(db_) == 0) {
            Stmt& ins = S("INSERT INTO RegValues(KeyID, Name, Type, Data) VALUES(?1, ?2, ?3, ?4)");
            ins.Bind(1, *id);
            ins.Bind(2, name);
            ins.Bind(3, static_cast<int64_t>(type));
            ins.BindBlob(4, data);
            rc = ins.Step();
            ins.Reset();
            if (rc != SQLITE_DONE) return Abort();
        }
        return Commit();
    }

    Status GetValue(std::string_view path, std::string_view name, Value& out) override {
        std::lock_guard lock(mu_);
        out = Value();
        auto id = Resolve(path);
        if (!id) return NotFound("key " + std::string(path));
        Stmt& st = S("SELECT Type, Data FROM RegValues WHERE KeyID = ?1 AND Name = ?2");
        st.Bind(1, *id);
        st.Bind(2, name);
        int rc = st.Step();
        if (rc == SQLITE_ROW) {
            out.type = static_cast<ValueType>(st.Int(0));
            out.data = st.Text(1);
        }
        st.Reset();
        if (rc == SQLITE_ROW) return Status::Ok();
        if (rc != SQLITE_DONE) return Error();
        return NotFound("value " + std::string(name));
    }

    Status DeleteValue(std::string_view path, std::string_view name) override {
        std::lock_guard lock(mu_);
        WriteMark mark(counters_.get());
        Status s = Exec("BEGIN IMMEDIATE");
        if (!s) return s;
        auto id = Resolve(path);
        if (!id) {
            Exec("ROLLBACK");
            return NotFound("key " + std::string(path));
        }
        Stmt& st = S("DELETE FROM RegValues WHERE KeyID = ?1 AND Name = ?2");
        st.Bind(1, *id);
        st.Bind(2, name);
        int rc = st.Step();
        st.Reset();
        if (rc != SQLITE_DONE) return Abort();
        bool removed = sqlite3_changes(db_) > 0;
        s = Commit();
        if (s && !removed) return NotFound("value " + std::string(name));
        return s;
    }

    Status EnumKeys(std::string_view path, std::vector<std::string>& names) override {
        std::lock_guard lock(mu_);
        names.clear();
        auto id = Resolve(path);
        if (!id) return NotFound("key " + std::string(path));
        Stmt& st = S("SELECT Name FROM RegKeys WHERE ParentID = ?1 ORDER BY Name COLLATE NOCASE");
        st.Bind(1, *id);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW) names.push_back(st.Text(0));
        st.Reset();
        return rc == SQLITE_DONE ? Status::Ok() : Error();
    }

    Status EnumValues(std::string_view path, std::vector<NamedValue>& values) override {
        std::lock_guard lock(mu_);
        values.clear();
        auto id = Resolve(path);
        if (!id) return NotFound("key " + std::string(path));
        Stmt& st = S(
            "SELECT Name, Type, Data FROM RegValues WHERE KeyID = ?1 ORDER BY Name COLLATE NOCASE");
        st.Bind(1, *id);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW) {
            values.push_back({st.Text(0), {static_cast<ValueType>(st.Int(1)), st.Text(2)}});
        }
        st.Reset();
        return rc == SQLITE_DONE ? Status::Ok() : Error();
    }

    uint64_t ChangeStamp() override {
        if (counters_) {
            if (auto done = counters_->Settled()) return *done & ~kUnsettled;
        }
        // A write under way, or no shared counters: data_version moves when another
        // connection commits; our own commits are counted here.
        std::lock_guard lock(mu_);
        Stmt& st = S("PRAGMA data_version");
        uint64_t other = 0;
        if (st.Step() == SQLITE_ROW) other = static_cast<uint64_t>(st.Int(0));
        st.Reset();
        return kUnsettled | ((other << 32) + (ownWrites_ & 0xffffffff));
    }

  private:
    // Stamps read while a write is under way carry this bit, so they never equal a settled one.
    static constexpr uint64_t kUnsettled = uint64_t{1} << 63;

    // Counts one write as begun for its lifetime, and as done when it ends (after the commit
    // or rollback), so that a reader that sees the counters agree reads committed content.
    class WriteMark {
      public:
        explicit WriteMark(WriteCounters* c) : c_(c) {
            if (c_) c_->Begin();
        }
        ~WriteMark() {
            if (c_) c_->End();
        }
        WriteMark(const WriteMark&) = delete;
        WriteMark& operator=(const WriteMark&) = delete;

      private:
        WriteCounters* c_;
    };

    Stmt& S(const char* sql) {
        auto it = stmts_.find(sql);
        if (it == stmts_.end()) it = stmts_.emplace(sql, std::make_unique<Stmt>(db_, sql)).first;
        return *it->second;
    }

    Status Error() {
        return Status::Error(err::kFail, std::string("Registry store: ") + sqlite3_errmsg(db_));
    }

    Status Exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return Status::Ok();
        std::string text = msg ? msg : sqlite3_errmsg(db_);
        sqlite3_free(msg);
        return Status::Error(err::kFail, "Registry store: " + text);
    }

    Status Abort() {
        Status s = Error();
        Exec("ROLLBACK");
        return s;
    }

    Status Commit() {
        Status s = Exec("COMMIT");
        if (!s) Exec("ROLLBACK");
        ++ownWrites_;
        return s;
    }

    std::optional<int64_t> Child(int64_t parent, const std::string& name) {
        Stmt& st = S("SELECT ID FROM RegKeys WHERE ParentID = ?1 AND Name = ?2");
        st.Bind(1, parent);
        st.Bind(2, name);
        std::optional<int64_t> id;
        if (st.Step() == SQLITE_ROW) id = st.Int(0);
        st.Reset();
        return id;
    }

    std::optional<int64_t> Resolve(std::string_view path) {
        int64_t id = kRoot;
        for (const auto& name : SplitKeyPath(path)) {
            auto child = Child(id, name);
            if (!child) return std::nullopt;
            id = *child;
        }
        return id;
    }

    sqlite3* db_;
    std::unique_ptr<WriteCounters> counters_;  // null when the file could not be mapped
    std::mutex mu_;
    std::map<const char*, std::unique_ptr<Stmt>> stmts_;
    uint64_t ownWrites_ = 0;
};

}  // namespace

std::string Store::GetString(std::string_view path, std::string_view name) {
    Value v;
    if (!GetValue(path, name, v) || v.type != ValueType::String) return {};
    return v.data;
}

std::vector<std::string> SplitKeyPath(std::string_view path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::unique_ptr<Store> OpenStore(const std::string& path) {
    // Create the file first so that it gets mode 0600: it holds protected passwords and the
    // installation administrator's password hash.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::make_unique<FailedStore>(
            Status::Error(err::kFail, "Cannot open the registry store " + path));
    }
    ::close(fd);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return std::make_unique<FailedStore>(
            Status::Error(err::kFail, "Cannot open the registry store " + path + ": " + msg));
    }
    auto store = std::make_unique<SqliteStore>(db, WriteCounters::Open(path + ".stamp"));
    Status s = store->Init();
    if (!s) return std::make_unique<FailedStore>(s);
    return store;
}

std::shared_ptr<Store> Machine() {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<Store>> stores;
    if (state::Directory().empty()) {
        return std::make_shared<FailedStore>(
            Status::Error(err::kFail, "No state directory is set for the registry store"));
    }
    std::string path = state::RegistryPath();
    std::lock_guard lock(mu);
    auto it = stores.find(path);
    if (it != stores.end()) return it->second;
    std::shared_ptr<Store> store = OpenStore(path);
    // A failed open is not kept, so that a store created later (by an installation) is used.
    if (dynamic_cast<FailedStore*>(store.get()) == nullptr) stores.emplace(path, store);
    return store;
}

}  // namespace kdx::registry
