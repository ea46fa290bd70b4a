// Connection strings, the provider registry, the session pool and Connection.
#include "platform/ado/ado.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/ado/postgresql/postgresql.h"
#include "platform/ado/sqlite/sqlite.h"

namespace kdx::ado {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Providers by lower-cased name, and idle sessions by connection string and login.
struct Pool {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Provider>> providers;
    struct Idle {
        std::string providerName;  // as the connection string names it
        WriterKey writerKey;       // the database the string names
        std::vector<std::unique_ptr<Session>> sessions;
    };
    std::unordered_map<std::string, Idle> idle;
    bool builtinsRegistered = false;
};

}  // namespace

// The lock of the writers to one database inside the process. Recursive, so that a thread
// that writes through a second connection while its first holds a transaction goes on (the
// engine then decides, as before); timed, so that a stuck writer delays others, never stops
// them.
struct WriterLock {
    std::recursive_timed_mutex mutex;
    std::string name;  // the database, as the log names it
};

namespace {

constexpr auto kWriterWait = std::chrono::seconds(30);
// A writer that waits longer than this says so in the log.
constexpr auto kWriterSlow = std::chrono::seconds(3);

std::shared_ptr<WriterLock> WriterLockOf(const std::string& key, const std::string& name) {
    static std::mutex mutex;
    static auto* locks = new std::unordered_map<std::string, std::weak_ptr<WriterLock>>();
    std::lock_guard guard(mutex);
    std::weak_ptr<WriterLock>& slot = (*locks)[key];
    std::shared_ptr<WriterLock> lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<WriterLock>();
        lock->name = name;
        slot = lock;
    }
    return lock;
}

bool IsLoopback(const std::string& host) {
    return host.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1" ||
           host.front() == '/';  // a socket directory: the server on this machine
}

}  // namespace

WriterKey WriterKeyOf(std::string_view connectionString) {
    ConnectionProperties props = ConnectionProperties::Parse(connectionString);
    const std::string provider = LowerText(TrimView(props.Get("Provider").value_or("")));
    auto first = [&](std::initializer_list<const char*> keys) -> std::string {
        for (const char* k : keys)
            if (auto v = props.Get(k)) return *v;
        return "";
    };
    if (provider == "sqlite") {
        const std::string path = first({"Data Source"});
        std::error_code ec;
        // The file itself: another spelling, a link or a second name of it shares one queue.
        struct stat st {};
        if (!path.empty() && ::stat(path.c_str(), &st) == 0)
            return {"sqlite:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino), path};
        std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
        return {"sqlite:" + absolute, path};
    }
    if (provider == "postgresql") {
        postgresql::ServerAddress server = postgresql::SplitServerAddress(
            first({"Host", "Server", "Data Source"}), first({"Port"}));
        std::string host = LowerText(server.host);
        if (IsLoopback(host)) host = "localhost";
        const std::string port = server.port.empty() ? "5432" : server.port;
        std::string database = first({"Database", "Initial Catalog"});
        if (database.empty()) database = first({"User ID", "UID", "User"});
        return {"postgresql:" + host + ":" + port + "/" + database,
                "PostgreSQL database " + database + " on " + host + ":" + port};
    }
    return {provider + ":" + std::string(connectionString), provider + " database"};
}

namespace {

// Idle sessions kept per connection string; more are closed when given back.
constexpr size_t kMaxIdlePerKey = 64;

Pool& ThePool() {
    static Pool* pool = new Pool();  // never destroyed: sessions may be given back at exit
    return *pool;
}

// The engines built into the library. The archive is static, so registration is called here
// (on the pool's first use) rather than left to static initialisers that the linker may drop.
void RegisterBuiltinProviders(Pool& pool) {
    if (pool.builtinsRegistered) return;
    pool.builtinsRegistered = true;
    pool.providers.emplace("sqlite", sqlite::NewProvider());
    pool.providers.emplace("postgresql", postgresql::NewProvider());
}

std::string PoolKey(std::string_view connectionString, std::string_view user,
                    std::string_view password) {
    std::string key(connectionString);
    key += '\0';
    key += user;
    key += '\0';
    key += password;
    return key;
}

}  // namespace

// ---- ConnectionProperties ----

ConnectionProperties ConnectionProperties::Parse(std::string_view cs) {
    ConnectionProperties props;
    size_t i = 0;
    while (i < cs.size()) {
        size_t eq = cs.find_first_of("=;", i);
        if (eq == std::string_view::npos || cs[eq] == ';') {
            // A part without "=": nothing to keep.
            i = (eq == std::string_view::npos) ? cs.size() : eq + 1;
            continue;
        }
        std::string key(TrimView(cs.substr(i, eq - i)));
        i = eq + 1;
        while (i < cs.size() && IsBlank(cs[i])) ++i;
        std::string value;
        if (i < cs.size() && (cs[i] == '"' || cs[i] == '\'')) {
            const char q = cs[i++];
            while (i < cs.size()) {
                if (cs[i] == q) {
                    if (i + 1 < cs.size() && cs[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += cs[i++];
            }
            // Anything between the closing quote and the next ';' is dropped.
            size_t semi = cs.find(';', i);
            i = (semi == std::string_view::npos) ? cs.size() : semi + 1;
        } else {
            size_t semi = cs.find(';', i);
            size_t end = (semi == std::string_view::npos) ? cs.size() : semi;
            value = std::string(TrimView(cs.substr(i, end - i)));
            i = (semi == std::string_view::npos) ? cs.size() : semi + 1;
        }
        if (!key.empty()) props.Set(key, value);
    }
    return props;
}

std::optional<std::string> ConnectionProperties::Get(std::string_view key) const {
    std::string_view k = TrimView(key);
    for (const auto& [name, value] : pairs_)
        if (SameNoCase(name, k)) return value;
    return std::nullopt;
}

void ConnectionProperties::Set(std::string_view key, std::string_view value) {
    std::string_view k = TrimView(key);
    for (auto& [name, v] : pairs_) {
        if (SameNoCase(name, k)) {
            v = std::string(value);
            return;
        }
    }
    pairs_.emplace_back(std::string(k), std::string(value));
}

std::string ConnectionProperties::QuoteValue(std::string_view value) {
    bool quote = value.find_first_of(";'\"") != std::string_view::npos ||
                 (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())));
    if (!quote) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string ConnectionProperties::ToString() const {
    std::string out;
    for (const auto& [name, value] : pairs_) {
        out += name;
        out += '=';
        out += QuoteValue(value);
        out += ';';
    }
    return out;
}

// ---- Registry and pool ----

void RegisterProvider(std::string_view name, std::shared_ptr<Provider> provider) {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    RegisterBuiltinProviders(pool);
    pool.providers[LowerText(TrimView(name))] = std::move(provider);
}

void ClearPool() {
    Pool& pool = ThePool();
    std::unordered_map<std::string, Pool::Idle> dropped;
    {
        std::lock_guard lock(pool.mutex);
        dropped.swap(pool.idle);
    }
    // Sessions close outside the lock.
}

// ---- Connection ----

Connection::Connection() = default;

Connection::~Connection() {
    Close();
}

ObjectState Connection::State() const {
    return session_ ? adStateOpen : adStateClosed;
}

Status Connection::Record(Status s) {
    if (!s.ok()) errors_.Add(Error{s.number(), s.description(), providerName_, ""});
    return s;
}

Status Connection::Open(std::string_view connectionString, std::string_view user,
                        std::string_view password) {
    errors_.Clear();
    if (session_)
        return Record(
            Status::Error(kErrArgument, "Operation is not allowed when the object is open."));
    Pool& pool = ThePool();
    std::string key = PoolKey(connectionString, user, password);
    std::unique_ptr<Session> session;
    std::string providerName;
    WriterKey writerKey;
    // An idle session of the same string: no parsing, no connecting. One that went bad (its
    // file replaced, the server gone) is dropped and the next one tried.
    for (;;) {
        {
            std::lock_guard lock(pool.mutex);
            auto idle = pool.idle.find(key);
            if (idle == pool.idle.end() || idle->second.sessions.empty()) break;
            session = std::move(idle->second.sessions.back());
            idle->second.sessions.pop_back();
            providerName = idle->second.providerName;
            writerKey = idle->second.writerKey;
        }
        if (session->Healthy()) break;
        session.reset();
        writerKey = {};  // the file may have been replaced: its key is read anew
    }

    if (!session) {
        ConnectionProperties props = ConnectionProperties::Parse(connectionString);
        std::optional<std::string> name = props.Get("Provider");
        if (!name || TrimView(*name).empty())
            return Record(Status::Error(kErrConnection,
                                        "The connection string names no provider (Provider=)."));
        providerName = std::string(TrimView(*name));
        std::shared_ptr<Provider> provider;
        {
            std::lock_guard lock(pool.mutex);
            RegisterBuiltinProviders(pool);
            auto it = pool.providers.find(LowerText(providerName));
            if (it != pool.providers.end()) provider = it->second;
        }
        if (!provider)
            return Record(Status::Error(
                kErrConnection, "Provider cannot be found. It may not be properly installed: \"" +
                                    providerName + "\"."));
        Status s = provider->Connect(props, user, password, session);
        if (!s.ok()) return Record(s);
        if (!session) return Record(Status::Error(kErrConnection, "The provider gave no session."));
    }
    session_ = std::move(session);
    connectionString_ = std::string(connectionString);
    providerName_ = std::move(providerName);
    if (writerKey.key.empty()) writerKey = WriterKeyOf(connectionString);
    writer_ = WriterLockOf(writerKey.key, writerKey.name);
    writerKey_ = std::move(writerKey);
    poolKey_ = std::move(key);
    return Status::Ok();
}

std::optional<uint64_t> Connection::ChangeStamp(std::string_view channel,
                                                std::string_view probe) const {
    if (!session_) return std::nullopt;
    return session_->ChangeStamp(channel, probe);
}

void Connection::SetReadSnapshot(bool on) {
    readSnapshot_ = on;
    if (!on) EndRead();
}

void Connection::Expect(std::string_view sql) {
    if (readSnapshot_ && transactionDepth_ == 0 && session_) session_->Expect(sql);
}

void Connection::BeforeRead() {
    if (!readSnapshot_ || transactionDepth_ > 0 || !session_) return;
    if (inRead_ && session_->InTransaction()) return;
    inRead_ = false;  // ended by the engine (a failed query aborts it on some)
    if (session_->InTransaction()) return;
    inRead_ = session_->BeginRead().ok();
}

void Connection::EndRead() {
    if (!inRead_) return;
    inRead_ = false;
    // A read transaction has nothing to keep: a commit ends it (one that cannot end now,
    // under a statement still reading, ends with the next write's own commit).
    if (session_ && session_->InTransaction() && !session_->Commit().ok())
        inRead_ = session_->InTransaction();
}

bool Connection::LockWriter() {
    if (!writer_) return false;
    if (writer_->mutex.try_lock_for(kWriterSlow)) return true;
    // Queued behind another writer for long: the log says so while it still waits.
    std::fprintf(stderr, "keldrix: a writer to %s has waited %lld s for the writers before it\n",
                 writer_->name.c_str(), static_cast<long long>(kWriterSlow.count()));
    if (writer_->mutex.try_lock_for(kWriterWait - kWriterSlow)) return true;
    std::fprintf(stderr, "keldrix: a writer to %s gave up waiting after %lld s and goes on\n",
                 writer_->name.c_str(), static_cast<long long>(kWriterWait.count()));
    return false;
}

void Connection::UnlockWriter() {
    if (writer_) writer_->mutex.unlock();
}

Connection::WriteScope::WriteScope(Connection& connection) : connection_(connection) {
    ++connection_.writeCount_;
    if (connection_.transactionDepth_ > 0) return;  // the transaction holds the lock
    connection_.EndRead();
    locked_ = connection_.LockWriter();
}

Connection::WriteScope::~WriteScope() {
    // A write that had to run inside the read transaction is committed with it.
    if (connection_.transactionDepth_ == 0) connection_.EndRead();
    if (locked_) connection_.UnlockWriter();
}

void Connection::Close() {
    // Recordsets close first: a stream must not outlive its session.
    while (!recordsets_.empty()) recordsets_.back()->Close();
    EndRead();
    ++writeCount_;
    if (writerHeld_) {
        writerHeld_ = false;
        UnlockWriter();
    }
    transactionDepth_ = 0;
    if (!session_) return;
    std::unique_ptr<Session> session = std::move(session_);
    // Health is checked when the session is taken again (Open), which sees a file replaced in
    // between too; here only a session that cannot leave its transaction is dropped.
    if (session->InTransaction()) session->Rollback();
    if (!session->InTransaction()) {
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        Pool::Idle& idle = pool.idle[poolKey_];
        idle.providerName = providerName_;
        idle.writerKey = writerKey_;
        if (idle.sessions.size() < kMaxIdlePerKey) idle.sessions.push_back(std::move(session));
    }
    poolKey_.clear();
    // A session not kept closes here, outside the lock.
}

Status Connection::Execute(std::string_view sql, int32_t* rowsAffected) {
    return Execute(sql, {}, rowsAffected);
}

Status Connection::Execute(std::string_view sql, const std::vector<Variant>& params,
                           int32_t* rowsAffected) {
    errors_.Clear();
    if (rowsAffected) *rowsAffected = 0;
    if (!session_)
        return Record(
            Status::Error(kErrClosed, "Operation is not allowed when the object is closed."));
    int64_t n = 0;
    WriteScope writing(*this);
    Status s = session_->Execute(sql, params, &n);
    if (rowsAffected)
        *rowsAffected = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
    return Record(s);
}

Status Connection::BeginTrans() {
    errors_.Clear();
    if (!session_)
        return Record(
            Status::Error(kErrClosed, "Operation is not allowed when the object is closed."));
    ++writeCount_;
    if (transactionDepth_ > 0) {
        ++transactionDepth_;
        return Status::Ok();
    }
    EndRead();
    writerHeld_ = LockWriter();
    Status s = session_->Begin();
    if (s.ok()) {
        transactionDepth_ = 1;
    } else if (writerHeld_) {
        writerHeld_ = false;
        UnlockWriter();
    }
    return Record(s);
}

// Ends the caller's transaction: its writer lock is given back.
void Connection::EndTransaction() {
    transactionDepth_ = 0;
    if (writerHeld_) {
        writerHeld_ = false;
        UnlockWriter();
    }
}

Status Connection::CommitTrans() {
    errors_.Clear();
    if (!session_)
        return Record(
            Status::Error(kErrClosed, "Operation is not allowed when the object is closed."));
    ++writeCount_;
    if (transactionDepth_ > 1) {
        --transactionDepth_;
        return Status::Ok();
    }
    Status s = session_->Commit();
    EndTransaction();
    return Record(s);
}

Status Connection::RollbackTrans() {
    errors_.Clear();
    if (!session_)
        return Record(
            Status::Error(kErrClosed, "Operation is not allowed when the object is closed."));
    ++writeCount_;
    Status s = session_->Rollback();
    EndTransaction();
    return Record(s);
}

}  // namespace kdx::ado
