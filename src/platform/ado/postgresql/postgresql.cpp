#include "platform/ado/postgresql/postgresql.h"

#include "platform/ado/postgresql/watch.h"

#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>

namespace kdx::ado::postgresql {

namespace {

// Commands sent to a server by every session of the process (RoundTrips).
std::atomic<uint64_t> gRoundTrips{0};
void Sent() {
    gRoundTrips.fetch_add(1, std::memory_order_relaxed);
}

// Built-in type ids (pg_type.oid), fixed in every database.
constexpr Oid kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
              kOid = 26, kFloat4 = 700, kFloat8 = 701, kUnknown = 705, kBpChar = 1042,
              kVarChar = 1043, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184,
              kNumeric = 1700;

// The transaction lock of a database: one advisory lock key for every session.
constexpr char kBeginReadSql[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
constexpr char kBeginSql[] =
    "BEGIN; SET LOCAL lock_timeout = '5s'; SELECT pg_advisory_xact_lock(1262830130)";

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string TrimMessage(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// ---- Errors ----

int32_t NumberOfState(std::string_view state) {
    if (state == "42P01") return kErrObjectNotFound;
    if (state == "42601") return kErrSyntax;
    if (state.substr(0, 2) == "23") return kErrIntegrity;
    return kErrConnection;
}

Status ResultError(PGconn* conn, const PGresult* res) {
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string text = primary ? TrimMessage(primary) : TrimMessage(PQerrorMessage(conn));
    if (text.empty()) text = "The database server reported a failure.";
    if (!state || PQstatus(conn) != CONNECTION_OK) return Status::Error(kErrConnection, text);
    return Status::Error(NumberOfState(state), text);
}

// ---- Values ----

// How a column's text is turned into a Variant.
enum class ValueKind { Text, Int2, Int4, Int8, Bool, Float, Numeric, Timestamp, Bytes };

struct Kind {
    DataType type = adVarWChar;
    int32_t definedSize = 0;
    ValueKind value = ValueKind::Text;
};

std::optional<Kind> BuiltinKind(Oid oid, int typmod) {
    switch (oid) {
        case kBool:
            return Kind{adBoolean, 0, ValueKind::Bool};
        case kBytea:
            return Kind{adLongVarBinary, 0, ValueKind::Bytes};
        case kInt8:
            return Kind{adBigInt, 0, ValueKind::Int8};
        case kInt2:
            return Kind{adSmallInt, 0, ValueKind::Int2};
        case kInt4:
            return Kind{adInteger, 0, ValueKind::Int4};
        case kOid:
            return Kind{adBigInt, 0, ValueKind::Int8};
        case kFloat4:
        case kFloat8:
            return Kind{adDouble, 0, ValueKind::Float};
        case kNumeric:
            return Kind{adNumeric, 0, ValueKind::Numeric};
        case kDate:
        case kTimestamp:
        case kTimestampTz:
            return Kind{adDBTimeStamp, 0, ValueKind::Timestamp};
        case kText:
        case kUnknown:
            return Kind{adLongVarWChar, 0, ValueKind::Text};
        case kName:
            return Kind{adVarWChar, 63, ValueKind::Text};
        case kBpChar:
        case kVarChar:
            if (typmod > 4) return Kind{adVarWChar, typmod - 4, ValueKind::Text};
            return Kind{adLongVarWChar, 0, ValueKind::Text};
        default:
            return std::nullopt;
    }
}

// The bound of a length check such as "CHECK ((char_length((VALUE)::text) <= 50))"; 0 when
// the check bounds nothing.
int32_t LengthBound(std::string_view checks) {
    size_t at = checks.find("length(");
    while (at != std::string_view::npos) {
        size_t op = checks.find('<', at);
        if (op == std::string_view::npos) return 0;
        bool orEqual = op + 1 < checks.size() && checks[op + 1] == '=';
        size_t i = op + (orEqual ? 2 : 1);
        while (i < checks.size() && checks[i] == ' ') ++i;
        int64_t n = 0;
        size_t digits = 0;
        while (i < checks.size() && checks[i] >= '0' && checks[i] <= '9' && n < INT32_MAX) {
            n = n * 10 + (checks[i++] - '0');
            ++digits;
        }
        if (digits > 0) {
            if (!orEqual) --n;
            if (n > 0 && n <= INT32_MAX) return static_cast<int32_t>(n);
        }
        at = checks.find("length(", at + 7);
    }
    return 0;
}

int Digits(std::string_view s, size_t at, size_t count) {
    int n = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
        n = n * 10 + (s[i] - '0');
    }
    return n;
}

// "yyyy-mm-dd[ hh:nn:ss[.ffffff][+zz]]" as the server writes it in ISO style.
std::optional<DateTime> ParseTimestamp(std::string_view s) {
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    DateTime d;
    d.year = Digits(s, 0, 4);
    d.month = Digits(s, 5, 2);
    d.day = Digits(s, 8, 2);
    if (d.year < 0 || d.month < 1 || d.day < 1) return std::nullopt;
    if (s.size() >= 19 && s[10] == ' ' && s[13] == ':' && s[16] == ':') {
        d.hour = Digits(s, 11, 2);
        d.minute = Digits(s, 14, 2);
        d.second = Digits(s, 17, 2);
        if (d.hour < 0 || d.minute < 0 || d.second < 0) return std::nullopt;
    } else if (s.size() > 10 && s[10] != ' ') {
        return std::nullopt;  // BC dates, infinity
    }
    return d;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Variant ReadValue(const PGresult* res, int row, int col, ValueKind kind) {
    if (PQgetisnull(res, row, col)) return Variant::Null();
    const char* p = PQgetvalue(res, row, col);
    std::string_view text(p, static_cast<size_t>(PQgetlength(res, row, col)));
    switch (kind) {
        case ValueKind::Int2:
        case ValueKind::Int4:
        case ValueKind::Int8: {
            errno = 0;
            char* end = nullptr;
            long long n = std::strtoll(p, &end, 10);
            if (errno != 0 || end == p) return Variant(text);
            if (kind == ValueKind::Int2) return Variant(static_cast<int16_t>(n));
            if (kind == ValueKind::Int4) return Variant(static_cast<int32_t>(n));
            return Variant(static_cast<int64_t>(n));
        }
        case ValueKind::Bool:
            return Variant(text == "t");
        case ValueKind::Float:
        case ValueKind::Numeric: {
            std::optional<double> d = vb::ParseNumber(text);
            if (!d) {
                if (text == "NaN") return Variant(std::strtod("NAN", nullptr));
                if (text == "Infinity" || text == "-Infinity")
                    return Variant(std::strtod(p, nullptr));
                return Variant(text);
            }
            return Variant(*d);
        }
        case ValueKind::Timestamp: {
            if (std::optional<DateTime> d = ParseTimestamp(text)) return Variant(*d);
            return Variant(text);
        }
        case ValueKind::Bytes: {
            std::vector<uint8_t> bytes;
            if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
                bytes.reserve((text.size() - 2) / 2);
                for (size_t i = 2; i + 1 < text.size(); i += 2) {
                    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
                    if (hi < 0 || lo < 0) break;
                    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
                }
            } else {
                size_t n = 0;
                unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &n);
                if (raw) bytes.assign(raw, raw + n);
                PQfreemem(raw);
            }
            return Variant::Bytes(std::move(bytes));
        }
        case ValueKind::Text:
            break;
    }
    return Variant(text);
}

// Parameter values in the server's text form (bytes in binary form), typed by the server.
class Params {
  public:
    explicit Params(const std::vector<Variant>& values) {
        const size_t n = values.size();
        texts_.resize(n);
        pointers_.assign(n, nullptr);
        lengths_.assign(n, 0);
        formats_.assign(n, 0);
        types_.assign(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const Variant& v = values[i];
            std::string& t = texts_[i];
            switch (v.type()) {
                case VarType::Empty:
                case VarType::Null:
                    continue;  // NULL
                case VarType::Boolean:
                    t = v.AsBool() ? "1" : "0";
                    break;
                case VarType::Integer:
                case VarType::Long:
                    t = std::to_string(v.AsLong());
                    break;
                case VarType::Double: {
                    char buf[40];
                    std::snprintf(buf, sizeof buf, "%.17g", v.AsDouble());
                    t = buf;
                    break;
                }
                case VarType::Date:
                    t = v.ToDate().value_or(DateTime{}).Iso();
                    break;
                case VarType::String:
                    t = v.str();
                    break;
                case VarType::Bytes: {
                    const auto& b = v.bytes();
                    t.assign(b.begin(), b.end());
                    formats_[i] = 1;
                    types_[i] = kBytea;
                    lengths_[i] = static_cast<int>(t.size());
                    break;
                }
            }
            pointers_[i] = t.c_str();
        }
    }
    int count() const { return static_cast<int>(texts_.size()); }
    const Oid* types() const { return types_.empty() ? nullptr : types_.data(); }
    const char* const* values() const { return pointers_.empty() ? nullptr : pointers_.data(); }
    const int* lengths() const { return lengths_.empty() ? nullptr : lengths_.data(); }
    const int* formats() const { return formats_.empty() ? nullptr : formats_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;
    std::vector<int> lengths_, formats_;
    std::vector<Oid> types_;
};

Status CheckParameterCount(int used, size_t given) {
    if (static_cast<size_t>(used) > given)
        return Status::Error(kErrArgument, "No value given for one or more required parameters.");
    if (static_cast<size_t>(used) < given)
        return Status::Error(kErrArgument,
                             "More parameter values were given than the command text uses.");
    return Status::Ok();
}

// ---- Session ----

struct TableColumn {
    ColumnInfo info;
    ValueKind value = ValueKind::Text;
};

// The columns of one table or view by attribute number (index 0 unused).
struct TableInfo {
    std::vector<std::optional<TableColumn>> byNumber;
};

class PgSession;

// The rows of one query: single-row results of the connection, read as they are asked for, or
// read ahead into memory when the connection is needed for something else.
class PgStream : public ResultStream {
  public:
    // rows: results already read (the first row, or all); ended: the query's results are
    // all read (failure holds a failure among them).
    PgStream(PgSession* session, std::deque<PGresult*> rows, bool ended,
             std::optional<Status> failure, std::vector<ColumnInfo> columns,
             std::vector<ValueKind> kinds)
        : session_(session),
          rows_(std::move(rows)),
          done_(ended),
          failure_(std::move(failure)),
          columns_(std::move(columns)),
          kinds_(std::move(kinds)) {}
    ~PgStream() override;
    const std::vector<ColumnInfo>& Columns() const override { return columns_; }
    bool Next(std::vector<Variant>& row, Status& status) override;
    bool done() const { return done_; }

    // Reads every remaining row into memory and gives the connection back to the session.
    void Buffer();
    // The session is going away: nothing more can be read.
    void Detach() {
        session_ = nullptr;
        done_ = true;
    }

  private:
    // Reads the connection's next result: a row is kept; the end or a failure finishes.
    void Pull();

    PgSession* session_;
    std::deque<PGresult*> rows_;  // single rows, or a whole result read at once
    int at_ = 0;                  // the next row of rows_.front()
    bool done_;
    std::optional<Status> failure_;
    std::vector<ColumnInfo> columns_;
    std::vector<ValueKind> kinds_;
};

// Reads what remains of a query in single-row mode: rows into rows, a failure into failure.
void ReadRest(PGconn* conn, std::deque<PGresult*>& rows, std::optional<Status>& failure) {
    while (PGresult* res = PQgetResult(conn)) {
        ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_SINGLE_TUPLE) {
            rows.push_back(res);
            continue;
        }
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && !failure)
            failure = ResultError(conn, res);
        PQclear(res);
    }
}

class PgSession : public Session {
  public:
    PgSession(PGconn* conn, std::string database, std::string watchKey,
              Watch::Parameters parameters)
        : conn_(conn),
          database_(std::move(database)),
          watchKey_(std::move(watchKey)),
          parameters_(std::move(parameters)) {}

    std::optional<uint64_t> ChangeStamp(std::string_view channel, std::string_view probe) override {
        if (!watch_ || watchChannel_ != channel || watchProbe_ != probe) {
            watch_ = Watch::For(database_, watchKey_, parameters_, channel, probe);
            watchChannel_ = channel;
            watchProbe_ = probe;
        }
        return watch_->Stamp();
    }
    ~PgSession() override {
        if (active_) active_->Detach();
        DropAnswers();
        PQfinish(conn_);
    }

    void Expect(std::string_view sql) override {
        if (expected_.size() < kMaxExpected) expected_.emplace_back(sql);
    }

    Status Execute(std::string_view sql, const std::vector<Variant>& params,
                   int64_t* rowsAffected) override {
        if (rowsAffected) *rowsAffected = 0;
        BufferActive();
        expected_.clear();
        DropAnswers();
        if (Status s = StartPendingRead(); !s.ok()) return s;
        Translation t = TranslateSql(sql);
        if (Status s = CheckParameterCount(t.parameters, params.size()); !s.ok()) return s;
        if (LooksLikeSchemaChange(t.text)) {
            tables_.clear();
            if (!prepared_.empty()) {
                Simple("DEALLOCATE ALL");
                prepared_.clear();
            }
        }
        int sent;
        if (params.empty()) {
            // Several statements may stand in one text.
            Sent();
            sent = PQsendQuery(conn_, t.text.c_str());
        } else {
            Params p(params);
            Sent();
            sent = PQsendQueryParams(conn_, t.text.c_str(), p.count(), p.types(), p.values(),
                                     p.lengths(), p.formats(), 0);
        }
        if (!sent) return Status::Error(kErrConnection, TrimMessage(PQerrorMessage(conn_)));
        Status status;
        int64_t changes = 0;
        while (PGresult* res = PQgetResult(conn_)) {
            ExecStatusType st = PQresultStatus(res);
            if (st == PGRES_EMPTY_QUERY) {
                // An empty statement (a script's blank one) does nothing, as on SQLite.
            } else if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
                const char* n = PQcmdTuples(res);
                if (st == PGRES_COMMAND_OK && n && *n) changes += std::strtoll(n, nullptr, 10);
            } else if (status.ok()) {
                status = ResultError(conn_, res);
            }
            PQclear(res);
        }
        if (status.ok() && rowsAffected) *rowsAffected = changes;
        Watch::MovedAll(database_);
        return status;
    }

    Status Query(std::string_view sql, const std::vector<Variant>& params,
                 std::unique_ptr<ResultStream>& out) override {
        Status s = EndFailedRead(RunQuery(sql, params, out));
        // A statement that returns rows may write too (INSERT ... RETURNING).
        if (!readTransaction_ && !StartsWith(sql, "SELECT")) Watch::MovedAll(database_);
        return s;
    }

    Status TableColumns(std::string_view table, std::vector<ColumnInfo>& out) override {
        return EndFailedRead(ReadTableColumns(table, out));
    }

    // A read transaction that a failed query aborted is rolled back, so that the page's
    // later reads run (each in autocommit, or in the next read transaction), as they would
    // without one.
    Status EndFailedRead(Status s) {
        if (!s.ok() && readTransaction_ && inTransaction_ &&
            PQtransactionStatus(conn_) == PQTRANS_INERROR) {
            DropAnswers();
            Simple("ROLLBACK");
            inTransaction_ = false;
            readTransaction_ = false;
        }
        return s;
    }

    Status RunQuery(std::string_view sql, const std::vector<Variant>& params,
                    std::unique_ptr<ResultStream>& out) {
        out.reset();
        BufferActive();
        std::vector<std::string> expected = std::move(expected_);
        expected_.clear();
        if (params.empty()) {
            if (auto it = answers_.find(std::string(sql)); it != answers_.end()) {
                Answer a = std::move(it->second);
                answers_.erase(it);
                out = std::make_unique<PgStream>(this, std::move(a.rows), true, std::nullopt,
                                                 std::move(a.columns), std::move(a.kinds));
                return Status::Ok();
            }
        }
        Translation t = TranslateSql(sql);
        if (Status s = CheckParameterCount(t.parameters, params.size()); !s.ok()) return s;
        Params p(params);
        // The read transaction begins with its first query, in the same round trip. Only a
        // text without ';' goes this way: a query never runs a second statement.
        const bool withBegin =
            readPending_ && params.empty() && t.text.find(';') == std::string::npos;
        // Queries expected in the read transaction go with this one, in the same round trip;
        // so does the BEGIN, so that the query that begins the transaction is prepared too.
        const bool inRead = readTransaction_ && inTransaction_ && !readPending_ &&
                            PQtransactionStatus(conn_) == PQTRANS_INTRANS;
        if (withBegin || (!expected.empty() && params.empty() &&
                          t.text.find(';') == std::string::npos && inRead)) {
            ForgetFailed();  // its DEALLOCATE goes before, on its own
            if (PQenterPipelineMode(conn_)) return RunWithExpected(t, expected, withBegin, out);
        }
        if (!withBegin)
            if (Status s = StartPendingRead(); !s.ok()) return s;
        Status refused;
        const std::string* statement = withBegin ? nullptr : Prepared(t.text, p, refused);
        if (!refused.ok()) return refused;
        int sent;
        if (withBegin) {
            readPending_ = false;
            Sent();
            sent = PQsendQuery(conn_, (std::string(kBeginReadSql) + "; " + t.text).c_str());
        } else if (statement) {
            Sent();
            sent = PQsendQueryPrepared(conn_, statement->c_str(), p.count(), p.values(),
                                       p.lengths(), p.formats(), 0);
        } else {
            Sent();
            sent = PQsendQueryParams(conn_, t.text.c_str(), p.count(), p.types(), p.values(),
                                     p.lengths(), p.formats(), 0);
        }
        if (!sent) return Status::Error(kErrConnection, TrimMessage(PQerrorMessage(conn_)));
        PQsetSingleRowMode(conn_);
        PGresult* first = PQgetResult(conn_);
        if (withBegin && first && PQresultStatus(first) == PGRES_COMMAND_OK) {
            PQclear(first);  // the BEGIN's own answer
            first = PQgetResult(conn_);
            // Nothing after the BEGIN: the text held no statement.
            if (!first && PQstatus(conn_) == CONNECTION_OK)
                return Status::Error(kErrSyntax, "The command text holds no statement.");
        }
        ExecStatusType st = first ? PQresultStatus(first) : PGRES_FATAL_ERROR;
        // A statement that failed is prepared afresh next time (a table replaced by another
        // session changes what it answers).
        if (statement && st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK &&
            st != PGRES_COMMAND_OK)
            forget_ = *statement;
        if (st == PGRES_EMPTY_QUERY) {
            PQclear(first);
            Drain();
            return Status::Error(kErrSyntax, "The command text holds no statement.");
        }
        if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            Status s = ResultError(conn_, first);
            PQclear(first);
            Drain();
            return s;
        }
        std::deque<PGresult*> rows;
        std::optional<Status> failure;
        bool ended = st != PGRES_SINGLE_TUPLE;
        if (ended) {
            Drain();
        } else {
            rows.push_back(first);
            // The catalog is read on this connection: the rows are read ahead first.
            if (!Described(first)) {
                ReadRest(conn_, rows, failure);
                ended = true;
            }
        }
        std::vector<ColumnInfo> columns;
        std::vector<ValueKind> kinds;
        Status s = Describe(first, t, columns, kinds);
        if (ended && st != PGRES_SINGLE_TUPLE) PQclear(first);
        if (!s.ok()) {
            for (PGresult* r : rows) PQclear(r);
            if (!ended) Drain();
            return s;
        }
        auto stream = std::make_unique<PgStream>(this, std::move(rows), ended, std::move(failure),
                                                 std::move(columns), std::move(kinds));
        if (!ended) active_ = stream.get();
        out = std::move(stream);
        return Status::Ok();
    }

    Status ReadTableColumns(std::string_view table, std::vector<ColumnInfo>& out) {
        out.clear();
        BufferActive();
        if (Status s = StartPendingRead(); !s.ok()) return s;
        std::string name(table);
        const char* values[] = {name.c_str()};
        Sent();
        PGresult* res =
            PQexecParams(conn_, kTableByNameSql, 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            Status s = ResultError(conn_, res);
            PQclear(res);
            return s;
        }
        if (PQntuples(res) == 0) {
            PQclear(res);
            return Status::Error(kErrObjectNotFound, "relation \"" + name + "\" does not exist");
        }
        Oid relation = static_cast<Oid>(std::strtoul(PQgetvalue(res, 0, 6), nullptr, 10));
        TableInfo info;
        Status s = ReadTableInfo(res, info);
        PQclear(res);
        if (!s.ok()) return s;
        for (const auto& c : info.byNumber)
            if (c) out.push_back(c->info);
        tables_[relation] = std::move(info);
        return Status::Ok();
    }

    Status Begin() override {
        BufferActive();
        expected_.clear();
        DropAnswers();
        if (inTransaction_)
            return Status::Error(kErrConnection, "A transaction is already in progress.");
        Status s = Simple(kBeginSql);
        if (!s.ok()) {
            Simple("ROLLBACK");
            return s;
        }
        inTransaction_ = true;
        readTransaction_ = false;
        return Status::Ok();
    }

    // One snapshot for every query until the commit; no lock is taken.
    // Its BEGIN is sent with the first query that follows, saving a round trip; one that
    // ends before any query was never begun.
    Status BeginRead() override {
        BufferActive();
        DropAnswers();
        if (inTransaction_)
            return Status::Error(kErrConnection, "A transaction is already in progress.");
        inTransaction_ = true;
        readPending_ = true;
        readTransaction_ = true;
        return Status::Ok();
    }

    // Sends the pending BEGIN of a read transaction on its own.
    Status StartPendingRead() {
        if (!readPending_) return Status::Ok();
        readPending_ = false;
        Status s = Simple(kBeginReadSql);
        if (!s.ok()) {
            Simple("ROLLBACK");
            inTransaction_ = false;
        }
        return s;
    }

    Status Commit() override {
        BufferActive();
        expected_.clear();
        DropAnswers();
        if (!inTransaction_) return Status::Error(kErrConnection, "No transaction is active.");
        inTransaction_ = false;
        if (readPending_) {
            readPending_ = false;
            return Status::Ok();
        }
        if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
            Simple("ROLLBACK");
            return Status::Error(kErrConnection,
                                 "The transaction was rolled back because a statement in it "
                                 "failed.");
        }
        if (readTransaction_) {
            // A read-only transaction has nothing to keep and nothing its commit could
            // refuse: the COMMIT goes out now and its answer is read with the session's next
            // use, so the caller does not wait for the round trip.
            readTransaction_ = false;
            Sent();
            if (!PQsendQuery(conn_, "COMMIT"))
                return Status::Error(kErrConnection, TrimMessage(PQerrorMessage(conn_)));
            commitInFlight_ = true;
            return Status::Ok();
        }
        Status s = Simple("COMMIT");
        Watch::MovedAll(database_);
        return s;
    }

    Status Rollback() override {
        BufferActive();
        expected_.clear();
        DropAnswers();
        if (!inTransaction_) return Status::Error(kErrConnection, "No transaction is active.");
        inTransaction_ = false;
        if (readPending_) {
            readPending_ = false;
            return Status::Ok();
        }
        return Simple("ROLLBACK");
    }

    bool InTransaction() const override { return inTransaction_; }

    bool Healthy() override {
        FinishCommit();
        // A session taken again carries nothing expected or answered in its last use.
        expected_.clear();
        DropAnswers();
        if (PQstatus(conn_) != CONNECTION_OK) return false;
        if (active_) return true;
        // An idle session has nothing to read: anything waiting is the server ending the
        // connection (a shutdown, a terminated backend), so the session is not reused.
        pollfd fd{PQsocket(conn_), POLLIN, 0};
        if (fd.fd < 0 || poll(&fd, 1, 0) != 0) return false;
        PGTransactionStatusType tx = PQtransactionStatus(conn_);
        return tx == PQTRANS_IDLE || tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR;
    }

    // The name of the server's prepared statement for the text and the parameters' types,
    // preparing it the first time (the server then parses and plans it once per session);
    // nullptr when it cannot be prepared now (the query then goes unprepared). Inside a
    // transaction a text the server refuses to prepare has spoiled it: `refused` then holds the
    // server's reason, which is the query's failure.
    const std::string* Prepared(const std::string& text, const Params& p, Status& refused) {
        ForgetFailed();
        std::string key = text;
        key += '\0';
        for (int i = 0; i < p.count(); ++i) key += std::to_string(p.types()[i]) + ",";
        if (auto it = prepared_.find(key); it != prepared_.end()) return &it->second;
        if (PQtransactionStatus(conn_) == PQTRANS_INERROR) return nullptr;
        if (prepared_.size() >= kMaxPrepared) {
            Simple("DEALLOCATE ALL");
            prepared_.clear();
        }
        std::string name = "kdx" + std::to_string(++preparedCount_);
        Sent();
        PGresult* res = PQprepare(conn_, name.c_str(), text.c_str(), p.count(), p.types());
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        if (!ok && PQtransactionStatus(conn_) == PQTRANS_INERROR) refused = ResultError(conn_, res);
        PQclear(res);
        if (!ok) return nullptr;  // the unprepared query reports what is wrong
        return &prepared_.emplace(std::move(key), std::move(name)).first->second;
    }

    // Drops the prepared statement that failed last.
    void ForgetFailed() {
        if (forget_.empty()) return;
        for (auto it = prepared_.begin(); it != prepared_.end(); ++it) {
            if (it->second == forget_) {
                Simple(("DEALLOCATE " + forget_).c_str());
                prepared_.erase(it);
                break;
            }
        }
        forget_.clear();
    }

    // The query and the expected queries in one round trip (pipeline mode, entered by the
    // caller), after the read transaction's BEGIN when the query begins it, each prepared the
    // first time. The query's rows are read whole; an expected query that answered is kept
    // for when it is asked. A failure of the query is reported as it would be on its own; an
    // expected query that failed is dropped, and the read transaction it spoiled begins again
    // with the next query.
    Status RunWithExpected(const Translation& t, const std::vector<std::string>& expected,
                           bool withBegin, std::unique_ptr<ResultStream>& out) {
        readPending_ = false;
        struct Command {
            std::string sql;  // as asked (the key of its answer)
            Translation t;
            std::string name;      // its prepared statement, "" for none
            bool prepare = false;  // prepared in this pipeline
            std::vector<PGresult*> results;
            std::optional<Status> failure;
        };
        std::vector<Command> commands;
        commands.push_back(Command{"", t, "", false, {}, std::nullopt});
        for (const std::string& sql : expected) {
            Translation e = TranslateSql(sql);
            if (e.parameters != 0 || e.text.find(';') != std::string::npos || e.text == t.text)
                continue;
            bool twice = false;
            for (const Command& c : commands) twice = twice || c.t.text == e.text;
            if (!twice) commands.push_back(Command{sql, std::move(e), "", false, {}, std::nullopt});
        }
        bool sent = !withBegin || PQsendQueryParams(conn_, kBeginReadSql, 0, nullptr, nullptr,
                                                    nullptr, nullptr, 0) != 0;
        size_t preparing = prepared_.size();
        for (Command& c : commands) {
            if (!sent) break;
            std::string key = c.t.text;
            key += '\0';
            if (auto it = prepared_.find(key); it != prepared_.end()) {
                c.name = it->second;
            } else if (preparing < kMaxPrepared) {
                ++preparing;
                c.name = "kdx" + std::to_string(++preparedCount_);
                c.prepare = true;
                sent = PQsendPrepare(conn_, c.name.c_str(), c.t.text.c_str(), 0, nullptr) != 0;
            }
            if (!sent) break;
            sent = c.name.empty() ? PQsendQueryParams(conn_, c.t.text.c_str(), 0, nullptr, nullptr,
                                                      nullptr, nullptr, 0) != 0
                                  : PQsendQueryPrepared(conn_, c.name.c_str(), 0, nullptr, nullptr,
                                                        nullptr, 0) != 0;
        }
        sent = sent && PQpipelineSync(conn_) != 0;
        Sent();
        if (!sent) {
            const Status s = Status::Error(kErrConnection, TrimMessage(PQerrorMessage(conn_)));
            // What went out is answered up to a sync, which the server waits for after a
            // failure.
            if (PQstatus(conn_) == CONNECTION_OK) PQpipelineSync(conn_);
            LeavePipeline();
            return s;
        }
        // The answers in the order sent: the BEGIN, then per command its prepare and its rows.
        bool lost = false;
        auto read = [&](std::vector<PGresult*>* keep, std::optional<Status>& failure) {
            while (PGresult* res = PQgetResult(conn_)) {
                const ExecStatusType st = PQresultStatus(res);
                // Rows may come one a result, when the connection's last query before asked
                // for single rows.
                if ((st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE || st == PGRES_COMMAND_OK) &&
                    keep && !failure) {
                    keep->push_back(res);
                    continue;
                }
                if (failure) {
                } else if (st == PGRES_PIPELINE_ABORTED) {
                    // Not run: a command before it failed.
                    failure = Status::Error(kErrConnection, "The command was not run.");
                } else if (st == PGRES_EMPTY_QUERY) {
                    failure = Status::Error(kErrSyntax, "The command text holds no statement.");
                } else if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK &&
                           st != PGRES_SINGLE_TUPLE) {
                    failure = ResultError(conn_, res);
                }
                PQclear(res);
            }
            if (PQstatus(conn_) != CONNECTION_OK) {
                lost = true;
                if (!failure)
                    failure = Status::Error(kErrConnection, TrimMessage(PQerrorMessage(conn_)));
            }
        };
        std::optional<Status> beginFailure;
        if (withBegin) read(nullptr, beginFailure);
        for (Command& c : commands) {
            if (lost) {
                c.failure = Status::Error(kErrConnection, TrimMessage(PQerrorMessage(conn_)));
                continue;
            }
            if (c.prepare) {
                std::optional<Status> prepared;
                read(nullptr, prepared);
                if (prepared) {
                    c.failure = prepared;
                } else {
                    prepared_.emplace(c.t.text + '\0', c.name);
                }
            }
            if (!lost) read(&c.results, c.failure);
            // A statement that failed is prepared afresh next time.
            if (c.failure && !c.name.empty() && !c.prepare) forget_ = c.name;
        }
        LeavePipeline();
        Command& query = commands.front();
        Status status = Status::Ok();
        if (beginFailure) {
            status = *beginFailure;
        } else if (query.failure) {
            status = *query.failure;
        } else if (query.results.empty()) {
            status = Status::Error(kErrSyntax, "The command text holds no statement.");
        }
        if (!status.ok()) {
            for (Command& c : commands)
                for (PGresult* r : c.results) PQclear(r);
            return status;
        }
        // A failed expected query spoiled the read transaction: it begins again with the
        // next query, and the failed query runs afresh when asked.
        bool spoiled = false;
        for (size_t i = 1; i < commands.size(); ++i) spoiled = spoiled || commands[i].failure;
        if (spoiled && !lost && PQtransactionStatus(conn_) == PQTRANS_INERROR) {
            Simple("ROLLBACK");
            readPending_ = true;
        }
        std::unique_ptr<PgStream> stream;
        for (size_t i = 0; i < commands.size(); ++i) {
            Command& c = commands[i];
            Answer a;
            Status s = c.failure || c.results.empty() || (spoiled && i > 0)
                           ? Status::Error(kErrConnection, "dropped")
                           : Describe(c.results.front(), c.t, a.columns, a.kinds);
            if (!s.ok()) {
                for (PGresult* r : c.results) PQclear(r);
                if (i == 0) {
                    for (size_t j = 1; j < commands.size(); ++j)
                        for (PGresult* r : commands[j].results) PQclear(r);
                    return s;
                }
                continue;
            }
            a.rows.assign(c.results.begin(), c.results.end());
            if (i == 0) {
                stream = std::make_unique<PgStream>(this, std::move(a.rows), true, std::nullopt,
                                                    std::move(a.columns), std::move(a.kinds));
            } else {
                // An answer of the same query sent ahead before and never asked is replaced.
                Answer& kept = answers_[c.sql];
                for (PGresult* r : kept.rows) PQclear(r);
                kept = std::move(a);
            }
        }
        out = std::move(stream);
        return Status::Ok();
    }

    // Reads whatever the pipeline still holds and leaves pipeline mode.
    void LeavePipeline() {
        if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) return;
        for (int nulls = 0; PQstatus(conn_) == CONNECTION_OK && nulls < 2;) {
            PGresult* res = PQgetResult(conn_);
            if (!res) {
                ++nulls;
                continue;
            }
            nulls = 0;
            const bool sync = PQresultStatus(res) == PGRES_PIPELINE_SYNC;
            PQclear(res);
            if (sync) break;
        }
        PQexitPipelineMode(conn_);
    }

    void DropAnswers() {
        for (auto& [sql, a] : answers_)
            for (PGresult* r : a.rows) PQclear(r);
        answers_.clear();
    }

    PGconn* conn() const { return conn_; }
    void StreamGone(PgStream* stream) {
        if (active_ == stream) active_ = nullptr;
    }

    // Reads and drops every result still pending on the connection.
    void Drain() {
        while (PGresult* res = PQgetResult(conn_)) PQclear(res);
    }

    // Runs a fixed command text of the session itself.
    Status Simple(const char* sql) {
        FinishCommit();
        Status status;
        Sent();
        if (!PQsendQuery(conn_, sql))
            return Status::Error(kErrConnection, TrimMessage(PQerrorMessage(conn_)));
        while (PGresult* res = PQgetResult(conn_)) {
            ExecStatusType st = PQresultStatus(res);
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && status.ok())
                status = ResultError(conn_, res);
            PQclear(res);
        }
        return status;
    }

  private:
    static constexpr char kTableColumnsSql[] =
        "SELECT a.attnum, a.attname, a.atttypid, a.atttypmod, "
        "COALESCE(col_description(a.attrelid, a.attnum), ''), "
        "COALESCE(a.attnum = ANY(i.indkey), false), a.attrelid "
        "FROM pg_attribute a LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
        "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
    static constexpr char kTableByNameSql[] =
        "SELECT a.attnum, a.attname, a.atttypid, a.atttypmod, "
        "COALESCE(col_description(a.attrelid, a.attnum), ''), "
        "COALESCE(a.attnum = ANY(i.indkey), false), a.attrelid "
        "FROM pg_attribute a LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
        "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped "
        "ORDER BY a.attnum";
    static constexpr char kTypeSql[] =
        "SELECT t.typtype, t.typname, t.typbasetype, t.typtypmod, b.typname, "
        "COALESCE((SELECT string_agg(pg_get_constraintdef(c.oid), ' ') FROM pg_constraint c "
        "WHERE c.contypid = t.oid), '') "
        "FROM pg_type t LEFT JOIN pg_type b ON b.oid = t.typbasetype WHERE t.oid = $1::oid";

    // Whether the text's first word (after blanks and opening parentheses) is `word`.
    static bool StartsWith(std::string_view sql, std::string_view word) {
        size_t i = 0;
        while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' ||
                                  sql[i] == '\n' || sql[i] == '('))
            ++i;
        return EqualsUpperAscii(sql.substr(i, word.size()), word);
    }

    static bool LooksLikeSchemaChange(std::string_view sql) {
        size_t i = 0;
        while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' ||
                                  sql[i] == '\n' || sql[i] == '('))
            ++i;
        std::string_view w = sql.substr(i, 6);
        return EqualsUpperAscii(w.substr(0, 5), "ALTER") ||
               EqualsUpperAscii(w.substr(0, 4), "DROP") || EqualsUpperAscii(w, "CREATE") ||
               sql.find(';') != std::string_view::npos;
    }

    void BufferActive() {
        if (active_) {
            PgStream* s = active_;
            active_ = nullptr;
            s->Buffer();
        }
        FinishCommit();
    }

    // Reads the answer of a read transaction's COMMIT sent without waiting.
    void FinishCommit() {
        if (!commitInFlight_) return;
        commitInFlight_ = false;
        Drain();
    }

    // The kind of a column of type oid (a domain or an extension's type looked up once).
    Status KindOf(Oid oid, int typmod, Kind& kind) {
        if (std::optional<Kind> k = BuiltinKind(oid, typmod)) {
            kind = *k;
            return Status::Ok();
        }
        auto it = types_.find(oid);
        if (it != types_.end()) {
            kind = it->second;
            return Status::Ok();
        }
        std::string text = std::to_string(oid);
        const char* values[] = {text.c_str()};
        Sent();
        PGresult* res = PQexecParams(conn_, kTypeSql, 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            Status s = ResultError(conn_, res);
            PQclear(res);
            return s;
        }
        Kind k;  // unknown kinds travel as text
        if (PQntuples(res) == 1) {
            std::string_view typtype = PQgetvalue(res, 0, 0);
            std::string_view name = PQgetvalue(res, 0, 1);
            if (typtype == "d") {
                Oid base = static_cast<Oid>(std::strtoul(PQgetvalue(res, 0, 2), nullptr, 10));
                int baseMod = std::atoi(PQgetvalue(res, 0, 3));
                std::string_view baseName = PQgetvalue(res, 0, 4);
                if (std::optional<Kind> b = BuiltinKind(base, baseMod)) {
                    k = *b;
                } else if (baseName == "citext") {
                    k = Kind{adLongVarWChar, 0, ValueKind::Text};
                }
                if (k.value == ValueKind::Text) {
                    if (int32_t bound = LengthBound(PQgetvalue(res, 0, 5)); bound > 0)
                        k = Kind{adVarWChar, bound, ValueKind::Text};
                }
            } else if (name == "citext") {
                k = Kind{adLongVarWChar, 0, ValueKind::Text};
            }
        }
        PQclear(res);
        types_[oid] = k;
        kind = k;
        return Status::Ok();
    }

    // Fills info from the rows of the table-columns query.
    Status ReadTableInfo(const PGresult* res, TableInfo& info) {
        const int n = PQntuples(res);
        for (int r = 0; r < n; ++r) {
            int number = std::atoi(PQgetvalue(res, r, 0));
            if (number <= 0) continue;
            TableColumn c;
            std::string_view attname = PQgetvalue(res, r, 1);
            std::string_view comment = PQgetvalue(res, r, 4);
            // The comment spells the name when it is the name itself.
            c.info.name = std::string(SameNoCase(comment, attname) ? comment : attname);
            Oid type = static_cast<Oid>(std::strtoul(PQgetvalue(res, r, 2), nullptr, 10));
            int typmod = std::atoi(PQgetvalue(res, r, 3));
            Kind k;
            if (Status s = KindOf(type, typmod, k); !s.ok()) return s;
            c.info.type = k.type;
            c.info.definedSize = k.definedSize;
            c.info.key = std::string_view(PQgetvalue(res, r, 5)) == "t";
            c.value = k.value;
            if (info.byNumber.size() <= static_cast<size_t>(number))
                info.byNumber.resize(static_cast<size_t>(number) + 1);
            info.byNumber[static_cast<size_t>(number)] = std::move(c);
        }
        return Status::Ok();
    }

    // The column of a table or view, read once per session (again when the table has grown).
    Status TableColumnOf(Oid relation, int number, const TableColumn*& out) {
        out = nullptr;
        auto it = tables_.find(relation);
        if (it == tables_.end() || static_cast<size_t>(number) >= it->second.byNumber.size()) {
            std::string text = std::to_string(relation);
            const char* values[] = {text.c_str()};
            Sent();
            PGresult* res =
                PQexecParams(conn_, kTableColumnsSql, 1, nullptr, values, nullptr, nullptr, 0);
            if (PQresultStatus(res) != PGRES_TUPLES_OK) {
                Status s = ResultError(conn_, res);
                PQclear(res);
                return s;
            }
            TableInfo info;
            Status s = ReadTableInfo(res, info);
            PQclear(res);
            if (!s.ok()) return s;
            it = tables_.insert_or_assign(relation, std::move(info)).first;
        }
        if (static_cast<size_t>(number) < it->second.byNumber.size() &&
            it->second.byNumber[static_cast<size_t>(number)])
            out = &*it->second.byNumber[static_cast<size_t>(number)];
        return Status::Ok();
    }

    // True when every column of the result can be described from what the session knows
    // already, without reading the catalog.
    bool Described(const PGresult* res) const {
        const int n = PQnfields(res);
        for (int i = 0; i < n; ++i) {
            Oid type = PQftype(res, i);
            if (!BuiltinKind(type, PQfmod(res, i)) && types_.find(type) == types_.end())
                return false;
            Oid relation = PQftable(res, i);
            int number = PQftablecol(res, i);
            if (relation != InvalidOid && number > 0) {
                auto it = tables_.find(relation);
                if (it == tables_.end() ||
                    static_cast<size_t>(number) >= it->second.byNumber.size())
                    return false;
            }
        }
        return true;
    }

    // The columns of a result: a column of a table or view takes that column's kind, size and
    // spelled name; any other its type's kind and its spelling in the command text.
    Status Describe(const PGresult* res, const Translation& t, std::vector<ColumnInfo>& columns,
                    std::vector<ValueKind>& kinds) {
        const int n = PQnfields(res);
        columns.resize(static_cast<size_t>(n));
        kinds.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            ColumnInfo& c = columns[static_cast<size_t>(i)];
            const char* label = PQfname(res, i);
            c.name = label ? label : "";
            Oid relation = PQftable(res, i);
            int number = PQftablecol(res, i);
            const TableColumn* tc = nullptr;
            if (relation != InvalidOid && number > 0) {
                if (Status s = TableColumnOf(relation, number, tc); !s.ok()) return s;
            }
            Kind k;
            if (Status s = KindOf(PQftype(res, i), PQfmod(res, i), k); !s.ok()) return s;
            kinds[static_cast<size_t>(i)] = k.value;
            if (tc) {
                c.type = tc->info.type;
                c.definedSize = tc->info.definedSize;
                c.key = tc->info.key;
                if (SameNoCase(tc->info.name, c.name)) {
                    c.name = tc->info.name;
                    continue;
                }
            } else {
                c.type = k.type;
                c.definedSize = k.definedSize;
            }
            for (const std::string& spelled : t.spelledNames) {
                if (SameNoCase(spelled, c.name)) {
                    c.name = spelled;
                    break;
                }
            }
        }
        return Status::Ok();
    }

    PGconn* conn_;
    // The database (server, port, name) and what else a listener depends on, for ChangeStamp.
    const std::string database_, watchKey_;
    const Watch::Parameters parameters_;
    std::shared_ptr<Watch> watch_;  // the last one asked for, with its channel and probe
    std::string watchChannel_, watchProbe_;
    PgStream* active_ = nullptr;  // the stream that owns the connection's results
    // Queries expected in the read transaction (Expect), sent with the next query, and the
    // answers that came back, by their text as asked; dropped when the read transaction ends.
    static constexpr size_t kMaxExpected = 4;
    std::vector<std::string> expected_;
    struct Answer {
        std::deque<PGresult*> rows;
        std::vector<ColumnInfo> columns;
        std::vector<ValueKind> kinds;
    };
    std::unordered_map<std::string, Answer> answers_;
    bool inTransaction_ = false;
    std::unordered_map<Oid, Kind> types_;
    std::unordered_map<Oid, TableInfo> tables_;
    static constexpr size_t kMaxPrepared = 256;
    std::unordered_map<std::string, std::string> prepared_;  // text and types -> name
    uint64_t preparedCount_ = 0;
    std::string forget_;        // a prepared statement that failed, dropped before the next query
    bool readPending_ = false;  // a read transaction whose BEGIN goes with the next query
    bool readTransaction_ = false;  // the open transaction is a read transaction
    bool commitInFlight_ = false;   // a read transaction's COMMIT whose answer is not read yet
};

// ---- Stream ----

PgStream::~PgStream() {
    for (PGresult* r : rows_) PQclear(r);
    if (!done_ && session_) {
        session_->Drain();
        session_->StreamGone(this);
    }
}

void PgStream::Pull() {
    if (done_ || !session_) return;
    PGresult* res = PQgetResult(session_->conn());
    if (res && PQresultStatus(res) == PGRES_SINGLE_TUPLE) {
        rows_.push_back(res);
        return;
    }
    if (res && PQresultStatus(res) != PGRES_TUPLES_OK)
        failure_ = ResultError(session_->conn(), res);
    PQclear(res);
    done_ = true;
    session_->Drain();
    session_->StreamGone(this);
}

void PgStream::Buffer() {
    while (!done_) Pull();
}

bool PgStream::Next(std::vector<Variant>& row, Status& status) {
    for (;;) {
        if (rows_.empty()) {
            if (done_ || !session_) break;
            Pull();
            continue;
        }
        PGresult* res = rows_.front();
        if (at_ < PQntuples(res)) {
            row.resize(columns_.size());
            for (size_t i = 0; i < columns_.size(); ++i)
                row[i] = ReadValue(res, at_, static_cast<int>(i), kinds_[i]);
            ++at_;
            return true;
        }
        PQclear(res);
        rows_.pop_front();
        at_ = 0;
    }
    if (failure_) {
        status = *failure_;
        failure_.reset();
    }
    return false;
}

// ---- Provider ----

void IgnoreNotice(void*, const char*) {}

class PgProvider : public Provider {
  public:
    Status Connect(const ConnectionProperties& props, std::string_view user,
                   std::string_view password, std::unique_ptr<Session>& out) override {
        out.reset();
        auto first = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
            for (const char* k : keys)
                if (auto v = props.Get(k)) return v;
            return std::nullopt;
        };
        ServerAddress server = SplitServerAddress(
            first({"Host", "Server", "Data Source"}).value_or(""), first({"Port"}).value_or(""));
        const std::string& host = server.host;
        const std::string& port = server.port;
        std::string database = first({"Database", "Initial Catalog"}).value_or("");
        std::string role =
            user.empty() ? first({"User ID", "UID", "User"}).value_or("") : std::string(user);
        std::string secret =
            password.empty() ? first({"Password", "PWD"}).value_or("") : std::string(password);
        // The entry pages carry no password of a server database: the forum's registration
        // keeps it in the machine store. Else libpq reads its password file.
        if (secret.empty()) {
            if (std::optional<std::string> forum = props.Get("Forum"))
                secret = RegisteredPassword(*forum, server, database, role).value_or("");
        }
        std::optional<std::string> searchPath = props.Get("Search Path");

        Watch::Parameters parameters;
        auto add = [&](const char* k, const std::string& v) {
            if (v.empty()) return;
            parameters.keys.emplace_back(k);
            parameters.values.push_back(v);
        };
        add("host", host);
        add("port", port);
        add("dbname", database);
        add("user", role);
        add("password", secret);
        add("client_encoding", "UTF8");
        add("connect_timeout", "10");
        add("application_name", "keldrix2");
        // Quoted texts are safe only with standard strings: a backslash must stay an ordinary
        // character whatever the server's default.
        add("options",
            "-c DateStyle=ISO,YMD -c IntervalStyle=postgres -c standard_conforming_strings=on");
        std::string path = searchPath ? *searchPath : std::string("dbo");
        if (!path.empty()) path += ", public";
        parameters.searchPath = path;
        std::string error;
        PGconn* conn = Watch::Open(parameters, error);
        if (!conn) {
            const bool connected = error.rfind("search path: ", 0) == 0;
            return Status::Error(
                kErrConnection,
                connected ? "Cannot set the search path: " + error.substr(13)
                          : "Cannot connect to the database server: " + TrimMessage(error.c_str()));
        }
        PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
        // The database as the writers' queue names it: every spelling of it shares its watches.
        const std::string writerKey = WriterKeyOf(props.ToString()).key;
        out =
            std::make_unique<PgSession>(conn, writerKey, role + '\0' + path, std::move(parameters));
        return Status::Ok();
    }
};

}  // namespace

std::shared_ptr<Provider> NewProvider() {
    return std::make_shared<PgProvider>();
}

Translation TranslateSql(std::string_view sql) {
    return ado::TranslateSql(sql, true);
}

uint64_t RoundTrips() {
    return gRoundTrips.load(std::memory_order_relaxed);
}

}  // namespace kdx::ado::postgresql
