// Database access in the manner of ADO: Connection, Recordset, Field, Errors, over providers.
//
// Connection strings are ADO-style "Key=Value;" pairs; "Provider=" picks the engine
// ("SQLite", "PostgreSQL"); a value holding ';', '\'', '"' or outer blanks is wrapped in double
// quotes with inner double quotes doubled (ConnectionProperties reads and writes that form).
//
// Contract:
//  - Connection::Open takes a pooled session for the connection string (sessions are pooled
//    per connection string, as OLE DB pools them): opening per request costs microseconds.
//    Close gives the session back; a session with an open transaction is rolled back first.
//    Open of a missing SQLite file fails and creates nothing.
//  - Every failure is returned as a Status and also recorded in the connection's Errors
//    (cleared at the start of each call that can fail). A missing table or view has the number
//    kErrObjectNotFound.
//  - SQL may carry "?" parameters bound to the values given (never spliced into the text);
//    each provider rewrites them to its own form.
//  - Recordset::Open with adOpenForwardOnly and adLockReadOnly streams rows (RecordCount -1,
//    only MoveNext). Any other combination reads every row into memory (client-side static):
//    RecordCount, Move*, Find, bookmarks. A recordset opened with a lock other than
//    adLockReadOnly on a one-table query is updatable: SetField / AddNew / Update write the row
//    back with bound parameters, keyed by the table's primary key (all original values when
//    the object has none, as for a view); AddNew + Update is an INSERT.
//  - Field lookup by name ignores case; a missing name answers nullptr.
//  - Texts written through an updatable recordset are cut to the field's defined size.
//  - Writers to one database are serialised inside the process: a write transaction
//    (BeginTrans to CommitTrans or RollbackTrans) and every write outside one (Execute, a
//    row written through a recordset) hold the database's writer lock, so concurrent writers
//    queue in order instead of backing off against the engine's lock. The queue is the
//    database's (WriterKeyOf), not the connection string's: two strings naming one file
//    share it. A writer that has waited a few seconds says so on standard error (the host's
//    log). BeginTrans inside a
//    transaction only nests: the outermost CommitTrans commits, any RollbackTrans rolls the
//    whole transaction back.
//  - With SetReadSnapshot(true) the queries outside a write transaction run in one read
//    transaction, begun by the first of them and ended before any write and by Close, so a
//    page reads one state of the database.
//  - Connection and Recordset are used by one thread at a time; the pool is thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/variant/variant.h"

// Recordset::EOF() clashes with the C macro of that name, which every standard header drags
// in: the macro is dropped here (std::char_traits<char>::eof() gives the C value).
#undef EOF

namespace kdx::ado {

// ADO DataTypeEnum codes.
enum DataType : int {
    adEmpty = 0,
    adSmallInt = 2,
    adInteger = 3,
    adDouble = 5,
    adDate = 7,
    adBSTR = 8,
    adBoolean = 11,
    adBigInt = 20,
    adNumeric = 131,
    adDBTimeStamp = 135,
    adVarChar = 200,
    adLongVarChar = 201,
    adVarWChar = 202,
    adLongVarWChar = 203,
    adVarBinary = 204,
    adLongVarBinary = 205,
};

enum ObjectState { adStateClosed = 0, adStateOpen = 1 };
enum CursorType { adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3 };
enum LockType {
    adLockReadOnly = 1,
    adLockPessimistic = 2,
    adLockOptimistic = 3,
    adLockBatchOptimistic = 4
};
enum CursorLocation { adUseServer = 2, adUseClient = 3 };

// Provider error numbers the library sees.
constexpr int32_t kErrObjectNotFound = -2147217865;  // no such table or view
constexpr int32_t kErrSyntax = -2147217900;          // error in the command text
constexpr int32_t kErrIntegrity = -2147217873;       // constraint violated (duplicate key...)
constexpr int32_t kErrNoCurrentRecord = 3021;        // BOF or EOF is True
constexpr int32_t kErrNotUpdatable = -2147217911;    // recordset is read-only
constexpr int32_t kErrConnection = -2147467259;      // cannot open / lost connection
constexpr int32_t kErrArgument = 3001;               // arguments of the wrong type or range
constexpr int32_t kErrItemNotFound = 3265;           // no field of that name
constexpr int32_t kErrNotSupported = 3251;           // not possible on this kind of recordset
constexpr int32_t kErrRowNotFound = -2147217864;     // the row to update or delete is gone
constexpr int32_t kErrMultipleStep = -2147217887;    // a value the column cannot take
constexpr int32_t kErrClosed = 3704;                 // the object is closed

struct Error {
    int32_t number = 0;
    std::string description;
    std::string source;
    std::string sqlState;
};

class Errors {
  public:
    size_t Count() const { return items_.size(); }
    const Error& Item(size_t i) const { return items_.at(i); }
    void Clear() { items_.clear(); }
    void Add(Error e) { items_.push_back(std::move(e)); }

  private:
    std::vector<Error> items_;
};

// The "Key=Value;" pairs of a connection string; keys compare ignoring case.
class ConnectionProperties {
  public:
    static ConnectionProperties Parse(std::string_view connectionString);
    std::optional<std::string> Get(std::string_view key) const;
    void Set(std::string_view key, std::string_view value);
    // Quotes a value when it holds ';', '\'', '"' or outer blanks.
    static std::string QuoteValue(std::string_view value);
    std::string ToString() const;
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// ---- Provider interface: what an engine implements (ado/sqlite, ado/postgresql). ----

struct ColumnInfo {
    std::string name;  // as the schema gives it
    DataType type = adVarWChar;
    int32_t definedSize = 0;  // characters for bounded texts; 0 when unbounded
    bool key = false;         // part of the table's primary key
};

// Forward-only rows of one query. Not thread-safe.
class ResultStream {
  public:
    virtual ~ResultStream() = default;
    virtual const std::vector<ColumnInfo>& Columns() const = 0;
    // Fills row with the next row's values and answers true, or answers false at the end.
    // A failure while stepping is returned in status (and answers false).
    virtual bool Next(std::vector<Variant>& row, Status& status) = 0;
};

// One open database session, owned by the pool between uses. Not thread-safe.
class Session {
  public:
    virtual ~Session() = default;
    virtual Status Execute(std::string_view sql, const std::vector<Variant>& params,
                           int64_t* rowsAffected) = 0;
    virtual Status Query(std::string_view sql, const std::vector<Variant>& params,
                         std::unique_ptr<ResultStream>& out) = 0;
    // The columns of a table or view with their types, defined sizes and key flags.
    virtual Status TableColumns(std::string_view table, std::vector<ColumnInfo>& out) = 0;
    virtual Status Begin() = 0;
    // A transaction that only reads: every query in it sees one state of the database.
    virtual Status BeginRead() { return Begin(); }
    virtual Status Commit() = 0;
    virtual Status Rollback() = 0;
    virtual bool InTransaction() const = 0;
    // False when the session can no longer be used (the pool then drops it).
    virtual bool Healthy() = 0;
    // See Connection::Expect. An engine that gains nothing by it ignores it.
    virtual void Expect(std::string_view sql) { (void)sql; }
    // See Connection::ChangeStamp; engines that cannot be told of changes answer nullopt.
    virtual std::optional<uint64_t> ChangeStamp(std::string_view channel, std::string_view probe) {
        (void)channel;
        (void)probe;
        return std::nullopt;
    }
};

class Provider {
  public:
    virtual ~Provider() = default;
    // Opens a new session for the parsed connection string (user and password as given to
    // Connection::Open, empty when none).
    virtual Status Connect(const ConnectionProperties& props, std::string_view user,
                           std::string_view password, std::unique_ptr<Session>& out) = 0;
};

// Registers a provider under its "Provider=" name (ignoring case). The SQLite and PostgreSQL
// providers register themselves; tests may add fakes.
void RegisterProvider(std::string_view name, std::shared_ptr<Provider> provider);
// Drops every idle pooled session (tests; after a database file is deleted).
void ClearPool();

// ---- The objects the library uses. ----

class Recordset;
// The lock of the writers to one database inside the process.
struct WriterLock;

// The database a connection string names, whatever its spelling: an SQLite file by the file
// itself (device and inode; its absolute path while it does not exist), a PostgreSQL database
// by its server (loopback names and the socket as "localhost"), port (5432 when absent) and
// database name (the role's when absent). `name` is how the log names it.
struct WriterKey {
    std::string key;
    std::string name;
};
WriterKey WriterKeyOf(std::string_view connectionString);

class Connection {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Status Open(std::string_view connectionString, std::string_view user = "",
                std::string_view password = "");
    ObjectState State() const;
    bool IsOpen() const { return State() == adStateOpen; }
    Status Execute(std::string_view sql, int32_t* rowsAffected = nullptr);
    Status Execute(std::string_view sql, const std::vector<Variant>& params,
                   int32_t* rowsAffected = nullptr);
    void Close();
    ado::Errors& Errors() { return errors_; }
    Status BeginTrans();
    Status CommitTrans();
    Status RollbackTrans();
    const std::string& ConnectionString() const { return connectionString_; }
    // "SQLite" or "PostgreSQL" (as named in the connection string).
    const std::string& ProviderName() const { return providerName_; }

    // For Recordset and tests: the open session, or nullptr.
    Session* session() const { return session_.get(); }
    Status Record(Status s);  // adds a failure to Errors, answers it unchanged

    void SetReadSnapshot(bool on);
    // A query without parameters that the caller is about to ask in the page's read
    // transaction (SetReadSnapshot on, outside a write transaction; ignored otherwise). A
    // server engine sends it in the same round trip as the next query, when that one (without
    // parameters) runs in the read transaction or begins it, and answers it, when it is asked
    // in that read transaction, from what came back: the same rows, columns and values, as
    // the transaction sees one state and nothing is written in between. A query expected but
    // not sent with the next query, one that failed there, and one not asked before the read
    // transaction ends are dropped; one that failed runs again when asked and fails then as it
    // would have.
    void Expect(std::string_view sql);
    // Whether the database may have changed, without asking it: while a connection of this
    // process listens to the notification channel `channel` of the database, a value that
    // stays the same as long as no notification arrived, no write of this process to the
    // database ended and the listener was never lost; nullopt while nobody listens (the first
    // call starts listening) or the engine cannot. `probe` is a query the listener runs now
    // and then: a change of its answer (a database restored without notifying) moves the
    // value too, and an answer that stops coming counts as a lost listener.
    std::optional<uint64_t> ChangeStamp(std::string_view channel, std::string_view probe) const;
    // Moves on every write through this connection (and when it closes): what was read
    // before may have changed.
    uint64_t WriteCount() const { return writeCount_; }
    // Writes outside a transaction of the caller hold the writer lock for their length.
    class WriteScope {
      public:
        explicit WriteScope(Connection& connection);
        ~WriteScope();
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;

      private:
        Connection& connection_;
        bool locked_ = false;
    };
    // For Recordset: before a query.
    void BeforeRead();

  private:
    bool LockWriter();
    void UnlockWriter();
    void EndRead();
    void EndTransaction();

    std::string connectionString_;
    std::string providerName_;
    std::unique_ptr<Session> session_;
    std::string poolKey_;  // where Close gives the session back
    ado::Errors errors_;
    // Recordsets opened on this connection: closed with it, so none outlives its session.
    friend class Recordset;
    std::vector<Recordset*> recordsets_;
    std::shared_ptr<WriterLock> writer_;  // the database's, taken at Open
    WriterKey writerKey_;
    int transactionDepth_ = 0;  // BeginTrans calls not yet committed
    bool writerHeld_ = false;   // by the caller's transaction
    bool readSnapshot_ = false;
    bool inRead_ = false;  // the session is in the read transaction
    uint64_t writeCount_ = 0;
};

class Field {
  public:
    const std::string& Name() const { return info_.name; }
    DataType Type() const { return info_.type; }
    int32_t DefinedSize() const { return info_.definedSize; }
    const Variant& Value() const;
    const ColumnInfo& info() const { return info_; }

  private:
    friend class Recordset;
    ColumnInfo info_;
    Recordset* owner_ = nullptr;
    size_t index_ = 0;
};

// What a static read-only recordset read: its columns and rows, to open again without a query.
struct RecordsetRows {
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<Variant>> rows;
    // About the memory it holds.
    size_t Bytes() const;
};

class Recordset {
  public:
    using Bookmark = int64_t;

    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    void SetCursorLocation(CursorLocation location) { location_ = location; }
    Status Open(std::string_view sql, Connection& connection, CursorType cursor = adOpenForwardOnly,
                LockType lock = adLockReadOnly);
    // Same, with "?" parameters bound to values.
    Status Open(std::string_view sql, const std::vector<Variant>& params, Connection& connection,
                CursorType cursor = adOpenForwardOnly, LockType lock = adLockReadOnly);
    ObjectState State() const;
    bool IsOpen() const { return State() == adStateOpen; }
    void Close();
    // The columns and rows of an open static read-only recordset, as read (rows deleted
    // through it excepted); nullopt for any other.
    std::optional<RecordsetRows> Rows() const;
    // Opens a static read-only recordset over those rows, on its first row, with no
    // connection: what it answers is what the recordset they came from answered.
    void Open(const RecordsetRows& rows);

    bool EOF() const;
    bool BOF() const;
    Status MoveNext();
    Status MovePrevious();
    Status MoveFirst();
    Status MoveLast();
    Status Move(int32_t rows);
    // Rows of a static recordset; -1 for a forward-only one.
    int32_t RecordCount() const;
    // 1-based position of the current row of a static recordset; -1 at BOF/EOF or forward-only.
    int32_t AbsolutePosition() const;

    size_t FieldCount() const;
    Field* FieldAt(size_t index);
    Field* Fields(std::string_view name);  // ignoring case; nullptr when absent
    // The value of a field of the current row; Empty when the field is absent or at BOF/EOF.
    Variant Value(std::string_view name) const;

    // ADO criterion "Column op value" with op one of = <> < > <= >= LIKE, the value a number,
    // 'text' (quotes doubled), #date#, True/False or Null. Searches from the current row
    // (skipping `skip` rows first) forward or backward; leaves the recordset at EOF (or BOF)
    // when nothing matches. Static recordsets only.
    Status Find(std::string_view criterion, int32_t skip = 0, bool forward = true);
    Bookmark GetBookmark() const;
    Status SetBookmark(Bookmark bookmark);

    // Updatable recordsets only.
    Status AddNew();
    Status SetField(std::string_view name, Variant value);
    Status Update();
    Status CancelUpdate();
    Status Delete();

    struct Impl;

  private:
    friend class Field;
    std::unique_ptr<Impl> impl_;
    CursorLocation location_ = adUseServer;
};

}  // namespace kdx::ado
