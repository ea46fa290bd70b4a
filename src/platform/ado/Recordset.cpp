// Recordset and Field: forward-only streams, client-side static rows, Find, bookmarks and the
// write-back of updatable recordsets with bound parameters.
#include <algorithm>

#include "platform/ado/ado.h"

namespace kdx::ado {

namespace {

// Refusal for a streamed recordset asked to go back: a negative Move, MovePrevious, MoveLast, a
// backward Find, or MoveFirst once the first row has been left.
constexpr int32_t kErrCantFetchBackwards = -2147217884;

const char kNoCurrentRecord[] =
    "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
    "requires a current record.";
const char kNotUpdatable[] =
    "Current Recordset does not support updating. This may be a limitation of the provider, or "
    "of the selected locktype.";
const char kBadArguments[] =
    "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
    "another.";
const char kClosed[] = "Operation is not allowed when the object is closed.";

// Folds only the letters A to Z. Other bytes pass unchanged, so UTF-8 sequences stay intact, but
// an accented letter matches only itself in the same case.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Bytes from 0x80 up count as word characters, so a name with non-ASCII letters in UTF-8 is not
// split in the middle of a character.
bool IsWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsTextKind(DataType t) {
    return t == adBSTR || t == adVarChar || t == adLongVarChar || t == adVarWChar ||
           t == adLongVarWChar;
}

// The first n characters (code points) of a UTF-8 text.
std::string CutToCharacters(const std::string& s, size_t n) {
    // Counts the bytes that start a character and passes over continuation bytes (10xxxxxx), so
    // the cut falls between whole characters. With "aéb" (4 bytes) and n = 2 the count reaches 2
    // at "é"; the "b" at index 3 then ends the result, giving "aé" in 3 bytes.
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

// A column name as it may stand in SQL: plain names as they are, others double-quoted.
std::string SqlName(const std::string& name) {
    // A name that starts with a digit, such as 2nd, is quoted too, and an empty name becomes a
    // pair of quotes. A double quote inside the name is doubled: a"b is written "a""b".
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            plain = false;
    if (plain) return name;
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The one table or view a query reads, as written after FROM; nullopt when the query reads
// more than one (a join, a list, a sub-query, a union) or none.
std::optional<std::string> SingleSource(std::string_view sql) {
    // A small scanner, not a parser: it finds the first FROM outside quotes and parentheses, takes
    // the dotted name after it, then looks through the rest for signs of a second source. Open
    // uses the result to decide whether a recordset can be updated, and the name goes into the
    // write statements as it was written in the query.
    const size_t n = sql.size();
    // Returns the index just past the closing quote, or the end of the text when the quote is not
    // closed. A doubled quote stays inside the text, so 'it''s' is skipped as one piece; a
    // bracketed name ends at its first closing bracket.
    auto skipQuoted = [&](size_t i) {
        char close = sql[i] == '[' ? ']' : sql[i];
        for (++i; i < n; ++i) {
            if (sql[i] == close) {
                if (close != ']' && i + 1 < n && sql[i + 1] == close) {
                    ++i;
                    continue;
                }
                return i + 1;
            }
        }
        return n;
    };
    auto word = [&](size_t i) {
        size_t j = i;
        while (j < n && IsWordChar(sql[j])) ++j;
        return sql.substr(i, j - i);
    };
    // Find FROM outside quotes and parentheses.
    size_t i = 0;
    int depth = 0;
    size_t from = std::string_view::npos;
    while (i < n && from == std::string_view::npos) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '[' || c == '`') {
            i = skipQuoted(i);
        } else if (c == '(') {
            ++depth, ++i;
        } else if (c == ')') {
            --depth, ++i;
        } else if (IsWordChar(c)) {
            std::string_view w = word(i);
            // The depth test passes over a FROM in a sub-query of the select list, so the outer
            // query's own FROM is the one found.
            if (depth == 0 && SameNoCase(w, "from")) from = i + w.size();
            i += w.size();
        } else {
            ++i;
        }
    }
    if (from == std::string_view::npos) return std::nullopt;
    i = from;
    while (i < n && IsBlank(sql[i])) ++i;
    // The name: words and bracketed or quoted parts joined by dots (dbo.KDXTUsers).
    size_t start = i;
    while (i < n) {
        if (sql[i] == '[' || sql[i] == '"' || sql[i] == '`') {
            i = skipQuoted(i);
        } else if (IsWordChar(sql[i])) {
            i += word(i).size();
        } else {
            break;
        }
        // A dot means another part of the name follows. For dbo.KDXTUsers the loop reads dbo,
        // steps over the dot, reads KDXTUsers and stops at the blank after it.
        if (i < n && sql[i] == '.') {
            ++i;
            continue;
        }
        break;
    }
    // No name could be read, for instance because a parenthesis opens a sub-query right after
    // FROM.
    if (i == start) return std::nullopt;
    std::string name(sql.substr(start, i - start));
    // What follows must not bring in another source.
    depth = 0;
    while (i < n) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '[' || c == '`') {
            i = skipQuoted(i);
        } else if (c == '(') {
            // Only a parenthesis that touches the name marks a function call, as in FROM f(1). One
            // that comes later, as in WHERE id IN (1, 2), just raises the depth, and its commas do
            // not count as a list of tables.
            if (depth == 0 && i == start + name.size()) return std::nullopt;  // a function
            ++depth, ++i;
        } else if (c == ')') {
            --depth, ++i;
        } else if (c == ',' && depth == 0) {
            return std::nullopt;
        } else if (IsWordChar(c)) {
            std::string_view w = word(i);
            // Keywords count only at depth 0, so a join inside a parenthesised condition leaves
            // the outer query with its one source.
            if (depth == 0) {
                for (const char* k : {"join", "union", "intersect", "except", "cross", "natural"})
                    if (SameNoCase(w, k)) return std::nullopt;
            }
            i += w.size();
        } else {
            ++i;
        }
    }
    return name;
}

// ---- Find criteria ----

enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like };

// One parsed condition of Find. The kind decides what is compared: value for Value, the boolean
// flag for Boolean, and neither for Null, which only asks whether the field holds anything.
struct Criterion {
    size_t field = 0;
    Op op = Op::Eq;
    enum Kind { Value, Boolean, Null } kind = Value;
    Variant value;
    bool boolean = false;
};

// On a mismatch the last wildcard takes one more character and matching resumes behind it.
// "banana" against "*na": "na" first matches at index 2, but text is left over, so the star widens
// until "na" matches at index 4, the end. Only the last wildcard need be retried, as what stood
// before it has already matched.
bool WildcardMatch(std::string_view text, std::string_view pattern) {
    // Iterative match of '*' / '%' (any run of characters), ignoring case.
    size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '%')) {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
            ++p, ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '%')) ++p;
    // Wildcards left at the end of the pattern match an empty run, so "abc" fits "abc*". Any other
    // rest of the pattern means the text was too short.
    return p == pattern.size();
}

// A null field matches only a Null criterion with "=". It fails every comparison with a value,
// "<>" included, so "a <> 5" skips rows where a is null while "a <> null" finds the rows that hold
// something.
bool Matches(const Criterion& c, const Variant& v) {
    if (c.kind == Criterion::Null) {
        bool isNull = v.IsNull() || v.IsEmpty();
        return c.op == Op::Eq ? isNull : !isNull;
    }
    if (v.IsNull() || v.IsEmpty()) return false;
    if (c.op == Op::Like) {
        std::optional<std::string> text = v.ToStr();
        return text && WildcardMatch(*text, c.value.str());
    }
    std::optional<int> cmp;
    if (c.kind == Criterion::Boolean) {
        // Flags are stored as 0/1: a flag compares by its truth, not as -1.
        std::optional<bool> b = v.ToBool();
        if (!b) return false;
        if (c.op == Op::Eq) return *b == c.boolean;
        if (c.op == Op::Ne) return *b != c.boolean;
        cmp = Variant::Compare(Variant(*b), Variant(c.boolean));
    } else {
        cmp = Variant::Compare(v, c.value);
    }
    // Two values that cannot be compared count as no match for each operator, "<>" included.
    if (!cmp) return false;
    switch (c.op) {
        case Op::Eq:
            return *cmp == 0;
        case Op::Ne:
            return *cmp != 0;
        case Op::Lt:
            return *cmp < 0;
        case Op::Gt:
            return *cmp > 0;
        case Op::Le:
            return *cmp <= 0;
        case Op::Ge:
            return *cmp >= 0;
        case Op::Like:
            return false;
    }
    return false;
}

}  // namespace

// Everything an open recordset holds; a null impl_ means closed. It works in one of two modes: a
// forward-only stream that keeps just the current row, or a static list with all rows in memory.
// Only the static mode can be updatable, so editing code may use rows and pos without asking for
// the mode.
struct Recordset::Impl {
    struct Row {
        std::vector<Variant> values;
        bool deleted = false;
    };
    enum class Edit { None, InProgress, Add };

    Connection* connection = nullptr;
    bool isStatic = false;
    bool updatable = false;
    bool keyComplete = true;  // every key column of the table is among the fields
    bool keyed = false;       // the table has a primary key
    std::string table;
    std::vector<ColumnInfo> columns;
    std::vector<bool> writable;  // the field is a column of the table
    std::vector<Field> fields;

    // Forward-only.
    std::unique_ptr<ResultStream> stream;
    std::vector<Variant> current;
    bool streamEnd = false;
    // Counts the steps taken from the first row. At 0 MoveFirst is still allowed, and a stream
    // that ended at 0 had no rows, which is the one case where BOF is true for it.
    int64_t streamRow = 0;

    // Static.
    std::vector<Row> rows;
    int64_t pos = 0;  // -1: BOF; rows.size(): EOF
    // The number of rows not marked deleted. It must change together with rows: Update adds one
    // for an inserted row and Delete takes one away, since RecordCount, EOF and BOF rely on it.
    int64_t live = 0;

    // Editing.
    Edit edit = Edit::None;
    // A working copy of the row being edited or added, valid only while edit is not None. The row
    // in rows keeps its original values until Update succeeds, because the WHERE clause needs
    // them.
    std::vector<Variant> buffer;
    std::vector<bool> changed;
    int64_t posBeforeAdd = 0;

    // Each call that can fail starts with an empty error list, as the connection's calls do.
    void ClearErrors() {
        if (connection) connection->Errors().Clear();
    }
    // Reports an error through the connection's error list. A recordset opened from stored rows
    // has no connection, so there the status is just returned.
    Status Fail(Status s) { return connection ? connection->Record(std::move(s)) : s; }
    Status Fail(int32_t number, const std::string& text) {
        return Fail(Status::Error(number, text));
    }

    int64_t size() const { return static_cast<int64_t>(rows.size()); }
    // The first row at or after from that is not deleted, or size(), the EOF position, when none
    // is left. PrevLive is its mirror and ends at -1, the BOF position.
    int64_t NextLive(int64_t from) const {
        while (from < size() && (from < 0 || rows[static_cast<size_t>(from)].deleted)) ++from;
        return std::max<int64_t>(from, 0);
    }
    int64_t PrevLive(int64_t from) const {
        if (from >= size()) from = size() - 1;
        while (from >= 0 && rows[static_cast<size_t>(from)].deleted) --from;
        return from;
    }
    // False on a deleted row as well. After Delete the position stays on the marked row, so
    // neither EOF nor BOF need be true although there is no current record.
    bool OnRow() const {
        if (edit == Edit::Add) return true;
        if (!isStatic) return !streamEnd;
        return pos >= 0 && pos < size() && !rows[static_cast<size_t>(pos)].deleted;
    }
    // While an edit is open the buffer is read, so values given to SetField show before Update.
    // Off any row the result is a shared empty value. The reference points into recordset storage
    // and is good only until the next move or change.
    const Variant& ValueAt(size_t i) const {
        static const Variant empty;
        if (i >= columns.size()) return empty;
        if (edit != Edit::None) return buffer[i];
        if (!isStatic) return streamEnd ? empty : current[i];
        if (pos < 0 || pos >= size() || rows[static_cast<size_t>(pos)].deleted) return empty;
        return rows[static_cast<size_t>(pos)].values[i];
    }
    // The first match wins: when a join returns two columns of the same name, only the left one
    // can be reached by name.
    std::optional<size_t> IndexOf(std::string_view name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (SameNoCase(columns[i].name, name)) return i;
        return std::nullopt;
    }

    // WHERE clause and its values that find the row with these original values.
    void KeyClause(const std::vector<Variant>& original, std::string& sql,
                   std::vector<Variant>& params) const {
        // Appends to both sql and params, so in an UPDATE the key values follow the SET values in
        // the order of the question marks. With a key, only the key columns are tested, for
        // example " WHERE id=?" with 7.
        sql += " WHERE ";
        bool first = true;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!writable[i] || (keyed && !columns[i].key)) continue;
            // Without a key the row is found by its other values; dates and doubles are left
            // out, as their stored text or binary form may differ from the value read.
            if (!keyed && (columns[i].type == adLongVarBinary || columns[i].type == adVarBinary ||
                           columns[i].type == adDBTimeStamp || columns[i].type == adDate ||
                           columns[i].type == adDouble || columns[i].type == adNumeric))
                continue;
            if (!first) sql += " AND ";
            first = false;
            sql += SqlName(columns[i].name);
            // A null needs its own form, as "=?" with a null parameter is not true for any row in
            // SQL.
            if (original[i].IsNull() || original[i].IsEmpty()) {
                sql += " IS NULL";
            } else {
                sql += "=?";
                params.push_back(original[i]);
            }
        }
    }

    // The value as the column holds it; nullopt when the column cannot take it.
    static std::optional<Variant> ForColumn(const ColumnInfo& c, const Variant& v) {
        if (v.IsEmpty() || v.IsNull()) return Variant::Null();
        switch (c.type) {
            case adSmallInt: {
                // A flag goes into a number column as 1 or 0, in line with how Matches reads
                // flags, and not as -1.
                if (v.type() == VarType::Boolean) return Variant(int16_t(v.AsBool() ? 1 : 0));
                auto n = v.ToInt();
                return n ? std::optional<Variant>(Variant(*n)) : std::nullopt;
            }
            case adInteger:
            case adBigInt: {
                if (v.type() == VarType::Boolean) return Variant(int32_t(v.AsBool() ? 1 : 0));
                auto n = v.ToLong();
                return n ? std::optional<Variant>(Variant(*n)) : std::nullopt;
            }
            case adBoolean: {
                auto b = v.ToBool();
                return b ? std::optional<Variant>(Variant(*b)) : std::nullopt;
            }
            case adDouble:
            case adNumeric: {
                auto d = v.ToDouble();
                return d ? std::optional<Variant>(Variant(*d)) : std::nullopt;
            }
            case adDate:
            case adDBTimeStamp: {
                auto d = v.ToDate();
                return d ? std::optional<Variant>(Variant(*d)) : std::nullopt;
            }
            default:
                break;
        }
        if (IsTextKind(c.type)) {
            auto s = v.ToStr();
            if (!s) return std::nullopt;
            // Text longer than the column is cut silently, counted in characters: "abcdefg" in a
            // column of size 5 is kept as "abcde". Long text kinds and columns without a defined
            // size take the whole text.
            if (c.definedSize > 0 && c.type != adLongVarWChar && c.type != adLongVarChar)
                *s = CutToCharacters(*s, static_cast<size_t>(c.definedSize));
            return Variant(std::move(*s));
        }
        // Kinds not handled above, such as binary columns, take the value without conversion.
        return v;
    }
};

// ---- Field ----

const Variant& Field::Value() const {
    // A field holds no value of its own but asks its recordset for the current row, so the same
    // Field pointer follows every move. The pointer ends with Close or a new Open, which drop the
    // fields.
    return owner_->impl_->ValueAt(index_);
}

// ---- Recordset ----

Recordset::Recordset() = default;

Recordset::~Recordset() {
    // The connection keeps plain pointers to its open recordsets; closing here takes this one off
    // the list before it is gone.
    Close();
}

ObjectState Recordset::State() const {
    return impl_ ? adStateOpen : adStateClosed;
}

// An edit still open is dropped without being written, unlike a move, which saves it first.
// Closing a closed recordset does nothing.
void Recordset::Close() {
    if (!impl_) return;
    if (Connection* c = impl_->connection) {
        auto& list = c->recordsets_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    impl_.reset();
}

// An estimate of the memory held: the structures plus the contents of names, texts and byte
// values. Spare capacity of the containers is not counted.
size_t RecordsetRows::Bytes() const {
    size_t bytes = sizeof(*this) + columns.size() * sizeof(ColumnInfo);
    for (const ColumnInfo& c : columns) bytes += c.name.size();
    for (const std::vector<Variant>& row : rows) {
        bytes += sizeof(row) + row.size() * sizeof(Variant);
        for (const Variant& v : row) {
            if (v.type() == VarType::String) bytes += v.str().size();
            if (v.type() == VarType::Bytes) bytes += v.bytes().size();
        }
    }
    return bytes;
}

// Copies the rows so that they can be opened again without a query. Only a static recordset that
// cannot be updated qualifies; a streamed, updatable or closed one, or one with an open edit,
// gives nullopt.
std::optional<RecordsetRows> Recordset::Rows() const {
    if (!impl_ || !impl_->isStatic || impl_->updatable || impl_->edit != Impl::Edit::None)
        return std::nullopt;
    RecordsetRows out;
    out.columns = impl_->columns;
    out.rows.reserve(impl_->rows.size());
    for (const Impl::Row& row : impl_->rows)
        if (!row.deleted) out.rows.push_back(row.values);
    return out;
}

// Opens a copy of the rows with no connection behind it. Since updatable stays false, AddNew,
// SetField and Delete are refused, and the recordset is not entered in any connection's list.
void Recordset::Open(const RecordsetRows& rows) {
    Close();
    auto impl = std::make_unique<Impl>();
    impl->isStatic = true;
    impl->columns = rows.columns;
    impl->writable.assign(impl->columns.size(), false);
    impl->fields.resize(impl->columns.size());
    for (size_t i = 0; i < impl->columns.size(); ++i) {
        impl->fields[i].info_ = impl->columns[i];
        impl->fields[i].owner_ = this;
        impl->fields[i].index_ = i;
    }
    impl->rows.reserve(rows.rows.size());
    for (const std::vector<Variant>& row : rows.rows) impl->rows.push_back(Impl::Row{row, false});
    impl->live = impl->size();
    impl->pos = 0;
    impl_ = std::move(impl);
}

Status Recordset::Open(std::string_view sql, Connection& connection, CursorType cursor,
                       LockType lock) {
    return Open(sql, {}, connection, cursor, lock);
}

Status Recordset::Open(std::string_view sql, const std::vector<Variant>& params,
                       Connection& connection, CursorType cursor, LockType lock) {
    // The old rows go first and impl_ is set only at the very end, so after a failed Open the
    // recordset is closed and does not show the earlier result.
    Close();
    connection.Errors().Clear();
    Session* session = connection.session();
    if (!session)
        return connection.Record(Status::Error(
            3709,
            "The connection cannot be used to perform this operation. It is either closed "
            "or invalid in this context."));
    connection.BeforeRead();
    auto impl = std::make_unique<Impl>();
    impl->connection = &connection;
    // Rows are streamed only for a forward-only, read-only cursor that is not client-side. Any
    // other combination loads the whole result into memory, which makes counting, moving back and
    // bookmarks possible.
    impl->isStatic =
        !(cursor == adOpenForwardOnly && lock == adLockReadOnly) || location_ == adUseClient;

    Status s = session->Query(sql, params, impl->stream);
    if (!s.ok()) return connection.Record(s);
    impl->columns = impl->stream->Columns();
    impl->writable.assign(impl->columns.size(), false);

    if (impl->isStatic && lock != adLockReadOnly) {
        // When no single table is found, or its columns cannot be read, Open still succeeds. The
        // recordset is then read-only in effect, and the first change reports that updating is not
        // supported.
        if (std::optional<std::string> table = SingleSource(sql)) {
            std::vector<ColumnInfo> tableColumns;
            if (session->TableColumns(*table, tableColumns).ok()) {
                impl->table = *table;
                for (const ColumnInfo& tc : tableColumns) {
                    if (tc.key) impl->keyed = true;
                    std::optional<size_t> i = impl->IndexOf(tc.name);
                    if (i) {
                        // The table's own description: kind, defined size and key.
                        std::string shown = impl->columns[*i].name;
                        impl->columns[*i] = tc;
                        // Keeps the column name as the query returned it, so its spelling does not
                        // switch to that of the table.
                        impl->columns[*i].name = shown;
                        impl->writable[*i] = true;
                        impl->updatable = true;
                    } else if (tc.key) {
                        // A key column of the table was not selected, so a row cannot be told
                        // apart for certain. Update of an existing row and Delete then refuse to
                        // run; adding rows is still allowed.
                        impl->keyComplete = false;
                    }
                }
            }
        }
    }

    impl->fields.resize(impl->columns.size());
    for (size_t i = 0; i < impl->columns.size(); ++i) {
        impl->fields[i].info_ = impl->columns[i];
        impl->fields[i].owner_ = this;
        impl->fields[i].index_ = i;
    }

    if (impl->isStatic) {
        std::vector<Variant> row;
        while (impl->stream->Next(row, s)) impl->rows.push_back(Impl::Row{row, false});
        impl->stream.reset();
        // A read error part of the way through fails the whole Open; the rows already fetched are
        // dropped, not shown as a complete result.
        if (!s.ok()) return connection.Record(s);
        impl->live = impl->size();
        impl->pos = 0;
    } else {
        // The first row is fetched at once, so EOF gives the right answer before any move and an
        // empty result is known right after Open.
        if (!impl->stream->Next(impl->current, s)) {
            impl->streamEnd = true;
            impl->stream.reset();
            if (!s.ok()) return connection.Record(s);
        }
    }
    impl_ = std::move(impl);
    connection.recordsets_.push_back(this);
    return Status::Ok();
}

bool Recordset::EOF() const {
    if (!impl_) return true;
    const Impl& m = *impl_;
    if (m.edit == Impl::Edit::Add) return false;
    if (!m.isStatic) return m.streamEnd;
    // Without live rows both EOF and BOF are true wherever pos stands, for example after the only
    // row was deleted.
    return m.live == 0 || m.pos >= m.size();
}

bool Recordset::BOF() const {
    if (!impl_) return true;
    const Impl& m = *impl_;
    if (m.edit == Impl::Edit::Add) return false;
    if (!m.isStatic) return m.streamEnd && m.streamRow == 0;
    return m.live == 0 || m.pos < 0;
}

// Saves an open edit first; if that fails, the move does not happen and the edit stays open.
// Stepping onto EOF or BOF succeeds, and a larger count stops there, but a further step in the
// same direction is an error.
Status Recordset::Move(int32_t rows) {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    m.ClearErrors();
    if (m.edit != Impl::Edit::None) {
        Status s = Update();
        if (!s.ok()) return s;
    }
    if (!m.isStatic) {
        if (rows < 0)
            return m.Fail(kErrCantFetchBackwards, "Rowset does not support fetching backward.");
        if (rows > 0 && m.streamEnd) return m.Fail(kErrNoCurrentRecord, kNoCurrentRecord);
        for (int32_t k = 0; k < rows && !m.streamEnd; ++k) {
            Status s;
            ++m.streamRow;
            if (!m.stream->Next(m.current, s)) {
                m.streamEnd = true;
                m.stream.reset();
                if (!s.ok()) return m.Fail(s);
            }
        }
        return Status::Ok();
    }
    if ((rows > 0 && EOF()) || (rows < 0 && BOF()) || (rows == 0 && !m.OnRow()))
        return m.Fail(kErrNoCurrentRecord, kNoCurrentRecord);
    // Deleted rows do not count as steps. With rows A, B (deleted), C and pos 0, Move(1) goes to
    // 2; another Move(1) gives 3, which is EOF.
    for (int32_t k = 0; k < rows && m.pos < m.size(); ++k) m.pos = m.NextLive(m.pos + 1);
    for (int32_t k = 0; k > rows && m.pos >= 0; --k) m.pos = m.PrevLive(m.pos - 1);
    return Status::Ok();
}

Status Recordset::MoveNext() {
    return Move(1);
}

Status Recordset::MovePrevious() {
    if (impl_ && !impl_->isStatic)
        return impl_->Fail(kErrCantFetchBackwards, "Rowset does not support fetching backward.");
    return Move(-1);
}

Status Recordset::MoveFirst() {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    m.ClearErrors();
    if (m.edit != Impl::Edit::None) {
        Status s = Update();
        if (!s.ok()) return s;
    }
    if (!m.isStatic) {
        if (m.streamRow == 0) return Status::Ok();  // still on the first row
        return m.Fail(kErrCantFetchBackwards, "Rowset does not support fetching backward.");
    }
    m.pos = m.NextLive(0);
    return Status::Ok();
}

Status Recordset::MoveLast() {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    m.ClearErrors();
    if (!m.isStatic)
        return m.Fail(kErrCantFetchBackwards, "Rowset does not support fetching backward.");
    if (m.edit != Impl::Edit::None) {
        Status s = Update();
        if (!s.ok()) return s;
    }
    // With no live row the position becomes EOF and the call still succeeds, as MoveFirst does.
    m.pos = m.live == 0 ? m.size() : m.PrevLive(m.size() - 1);
    return Status::Ok();
}

// A streamed recordset does not know its length and answers -1, so a caller must not treat the
// result as a count without checking.
int32_t Recordset::RecordCount() const {
    if (!impl_ || !impl_->isStatic) return -1;
    return static_cast<int32_t>(impl_->live);
}

// Counts from 1 and leaves out deleted rows: with the first of three rows deleted, the third is at
// position 2. The rows are counted anew on each call, so the cost grows with the position.
int32_t Recordset::AbsolutePosition() const {
    if (!impl_ || !impl_->isStatic || !impl_->OnRow() || impl_->edit == Impl::Edit::Add) return -1;
    int32_t n = 0;
    for (int64_t i = 0; i <= impl_->pos; ++i)
        if (!impl_->rows[static_cast<size_t>(i)].deleted) ++n;
    return n;
}

size_t Recordset::FieldCount() const {
    return impl_ ? impl_->fields.size() : 0;
}

Field* Recordset::FieldAt(size_t index) {
    if (!impl_ || index >= impl_->fields.size()) return nullptr;
    return &impl_->fields[index];
}

Field* Recordset::Fields(std::string_view name) {
    if (!impl_) return nullptr;
    std::optional<size_t> i = impl_->IndexOf(name);
    return i ? &impl_->fields[*i] : nullptr;
}

// An unknown column gives the same empty value as a missing row, so a misspelt name raises no
// error here.
Variant Recordset::Value(std::string_view name) const {
    if (!impl_) return Variant();
    std::optional<size_t> i = impl_->IndexOf(name);
    return i ? impl_->ValueAt(*i) : Variant();
}

// ---- Find and bookmarks ----

Status Recordset::Find(std::string_view criterion, int32_t skip, bool forward) {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    m.ClearErrors();

    // Column name.
    Criterion c;
    std::string_view t = criterion;
    auto trimLeft = [&] {
        while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    };
    trimLeft();
    std::string name;
    // Brackets allow a column name with blanks or other characters that are not word characters.
    if (!t.empty() && t.front() == '[') {
        size_t close = t.find(']');
        if (close == std::string_view::npos) return m.Fail(kErrArgument, kBadArguments);
        name = std::string(t.substr(1, close - 1));
        t.remove_prefix(close + 1);
    } else {
        size_t j = 0;
        while (j < t.size() && IsWordChar(t[j])) ++j;
        name = std::string(t.substr(0, j));
        t.remove_prefix(j);
    }
    std::optional<size_t> field = m.IndexOf(name);
    if (name.empty() || !field) return m.Fail(kErrArgument, kBadArguments);
    c.field = *field;

    // Operator.
    trimLeft();
    // The two-character operators stand first. Otherwise "<=5" would be read as "<" with the value
    // "=5".
    static const std::pair<const char*, Op> kOps[] = {{"<=", Op::Le}, {">=", Op::Ge},
                                                      {"<>", Op::Ne}, {"=", Op::Eq},
                                                      {"<", Op::Lt},  {">", Op::Gt}};
    bool haveOp = false;
    for (const auto& [text, op] : kOps) {
        size_t len = std::char_traits<char>::length(text);
        if (t.substr(0, len) == text) {
            c.op = op;
            t.remove_prefix(len);
            haveOp = true;
            break;
        }
    }
    if (!haveOp && t.size() > 4 && SameNoCase(t.substr(0, 4), "like") && IsBlank(t[4])) {
        c.op = Op::Like;
        t.remove_prefix(4);
        haveOp = true;
    }
    if (!haveOp) return m.Fail(kErrArgument, kBadArguments);

    // Value.
    trimLeft();
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    if (t.empty()) return m.Fail(kErrArgument, kBadArguments);
    if (t.front() == '\'') {
        std::string text;
        size_t j = 1;
        bool closed = false;
        while (j < t.size()) {
            if (t[j] == '\'') {
                if (j + 1 < t.size() && t[j + 1] == '\'') {
                    text += '\'';
                    j += 2;
                    continue;
                }
                closed = true;
                ++j;
                break;
            }
            text += t[j++];
        }
        // Nothing may follow the closing quote, so a = 'x' AND b = 'y' is refused instead of being
        // searched by its first half. Inside the quotes a doubled quote stands for one.
        if (!closed || j != t.size()) return m.Fail(kErrArgument, kBadArguments);
        c.value = Variant(std::move(text));
    } else if (t.front() == '#') {
        std::optional<DateTime> d;
        // The length test keeps a lone "#" from serving as both the opening and the closing mark.
        if (t.size() >= 2 && t.back() == '#') d = DateTime::Parse(t.substr(1, t.size() - 2));
        if (!d) return m.Fail(kErrArgument, kBadArguments);
        c.value = Variant(*d);
    } else if (SameNoCase(t, "true") || SameNoCase(t, "false")) {
        c.kind = Criterion::Boolean;
        c.boolean = SameNoCase(t, "true");
    } else if (SameNoCase(t, "null")) {
        if (c.op != Op::Eq && c.op != Op::Ne) return m.Fail(kErrArgument, kBadArguments);
        c.kind = Criterion::Null;
    } else {
        std::optional<double> d = vb::ParseNumber(t);
        // A number is compared as a 64-bit integer or a double within that range; beyond it
        // (1e19) the criterion is refused.
        constexpr double kIntegerEnd = 9223372036854775808.0;  // 2^63
        // Converting a double outside the 64-bit range to an integer is undefined, so this test
        // must come before the casts below. A NaN fails both comparisons and is refused as well.
        if (!d || !(*d > -kIntegerEnd && *d < kIntegerEnd))
            return m.Fail(kErrArgument, kBadArguments);
        // "5" is compared as an integer, while "5.0" and "5e0" stay doubles because of how they
        // are written.
        if (*d == static_cast<double>(static_cast<int64_t>(*d)) &&
            t.find_first_of(".eE") == std::string_view::npos)
            c.value = Variant(static_cast<int64_t>(*d));
        else
            c.value = Variant(*d);
    }
    if (c.op == Op::Like && (c.kind != Criterion::Value || c.value.type() != VarType::String))
        return m.Fail(kErrArgument, kBadArguments);

    if (m.edit != Impl::Edit::None) {
        Status s = Update();
        if (!s.ok()) return s;
    }
    if (skip < 0) return m.Fail(kErrArgument, kBadArguments);

    if (!m.isStatic) {
        if (!forward)
            return m.Fail(kErrCantFetchBackwards, "Rowset does not support fetching backward.");
        if (skip > 0 && !m.streamEnd) {
            Status s = Move(skip);
            if (!s.ok()) return s;
        }
        // The current row is tested too, here as in the static search below. To go on from a
        // match, pass skip 1: with values 5, 7, 5 and the first row current, "a = 5" stays where
        // it is, while skip 1 reaches the third row.
        while (!m.streamEnd && !Matches(c, m.current[c.field])) {
            Status s = Move(1);
            if (!s.ok()) return s;
        }
        return Status::Ok();
    }

    // From BOF a forward search starts at the first row; from EOF a backward one at the last.
    int64_t at = m.pos;
    if (forward) {
        at = m.NextLive(at < 0 ? 0 : at);
        for (int32_t k = 0; k < skip && at < m.size(); ++k) at = m.NextLive(at + 1);
        while (at < m.size() && !Matches(c, m.rows[static_cast<size_t>(at)].values[c.field]))
            at = m.NextLive(at + 1);
        m.pos = at;
    } else {
        at = m.PrevLive(at);
        for (int32_t k = 0; k < skip && at >= 0; ++k) at = m.PrevLive(at - 1);
        while (at >= 0 && !Matches(c, m.rows[static_cast<size_t>(at)].values[c.field]))
            at = m.PrevLive(at - 1);
        m.pos = at;
    }
    return Status::Ok();
}

// A bookmark is the index into rows. It keeps its meaning while the recordset is open, because
// Delete only marks rows and new ones are added at the end.
Recordset::Bookmark Recordset::GetBookmark() const {
    if (!impl_ || !impl_->isStatic || impl_->edit == Impl::Edit::Add || !impl_->OnRow()) return -1;
    return impl_->pos;
}

Status Recordset::SetBookmark(Bookmark bookmark) {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    m.ClearErrors();
    if (!m.isStatic) return m.Fail(kErrNotSupported, "The recordset does not support bookmarks.");
    if (bookmark < 0 || bookmark >= m.size() || m.rows[static_cast<size_t>(bookmark)].deleted)
        return m.Fail(kErrArgument, kBadArguments);
    if (m.edit != Impl::Edit::None) {
        Status s = Update();
        if (!s.ok()) return s;
    }
    m.pos = bookmark;
    return Status::Ok();
}

// ---- Changes ----

Status Recordset::AddNew() {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    m.ClearErrors();
    if (!m.updatable) return m.Fail(kErrNotUpdatable, kNotUpdatable);
    if (m.edit != Impl::Edit::None) {
        Status s = Update();
        if (!s.ok()) return s;
    }
    m.buffer.assign(m.columns.size(), Variant::Null());
    m.changed.assign(m.columns.size(), false);
    m.posBeforeAdd = m.pos;
    m.edit = Impl::Edit::Add;
    return Status::Ok();
}

Status Recordset::SetField(std::string_view name, Variant value) {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    m.ClearErrors();
    if (!m.updatable) return m.Fail(kErrNotUpdatable, kNotUpdatable);
    std::optional<size_t> i = m.IndexOf(name);
    if (!i)
        return m.Fail(kErrItemNotFound,
                      "Item cannot be found in the collection corresponding to the requested "
                      "name or ordinal.");
    if (!m.writable[*i]) return m.Fail(kErrNotUpdatable, kNotUpdatable);
    // The first field set on a row opens the edit by copying the row into the buffer; later calls
    // add to the same edit until Update or CancelUpdate.
    if (m.edit == Impl::Edit::None) {
        if (!m.OnRow()) return m.Fail(kErrNoCurrentRecord, kNoCurrentRecord);
        m.buffer = m.rows[static_cast<size_t>(m.pos)].values;
        m.changed.assign(m.columns.size(), false);
        m.edit = Impl::Edit::InProgress;
    }
    std::optional<Variant> v = Impl::ForColumn(m.columns[*i], value);
    if (!v)
        return m.Fail(kErrMultipleStep,
                      "Multiple-step operation generated errors. Check each status value.");
    m.buffer[*i] = std::move(*v);
    m.changed[*i] = true;
    return Status::Ok();
}

Status Recordset::CancelUpdate() {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    if (m.edit == Impl::Edit::Add) m.pos = m.posBeforeAdd;
    m.edit = Impl::Edit::None;
    m.buffer.clear();
    m.changed.clear();
    return Status::Ok();
}

// Returns at once when no edit is open. If the statement fails, the edit and its buffer are kept,
// so the caller can correct a field and try again or call CancelUpdate; until then each move tries
// the same write again.
Status Recordset::Update() {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    m.ClearErrors();
    if (m.edit == Impl::Edit::None) return Status::Ok();
    Session* session = m.connection ? m.connection->session() : nullptr;
    if (!session) return m.Fail(3709, "The connection is closed.");
    Connection::WriteScope writing(*m.connection);

    std::string sql;
    std::vector<Variant> params;
    // Only fields that were set are listed, so the database fills the others with their defaults.
    // Setting id and name gives INSERT INTO T (id, name) VALUES (?, ?); with no field set, DEFAULT
    // VALUES is used.
    if (m.edit == Impl::Edit::Add) {
        std::string names, marks;
        for (size_t i = 0; i < m.columns.size(); ++i) {
            if (!m.changed[i]) continue;
            if (!names.empty()) names += ", ", marks += ", ";
            names += SqlName(m.columns[i].name);
            marks += "?";
            params.push_back(m.buffer[i]);
        }
        sql = "INSERT INTO " + m.table +
              (names.empty() ? std::string(" DEFAULT VALUES")
                             : " (" + names + ") VALUES (" + marks + ")");
        int64_t affected = 0;
        Status s = session->Execute(sql, params, &affected);
        if (!s.ok()) return m.Fail(s);

        // Read the stored row back by its key when the key was given, so that column
        // defaults show.
        bool keyGiven = m.keyed && m.keyComplete;
        // A key left null, such as a number the database assigns, cannot be used to find the new
        // row. The row in memory then keeps the values as they were set.
        for (size_t i = 0; keyGiven && i < m.columns.size(); ++i)
            if (m.writable[i] && m.columns[i].key && m.buffer[i].IsNull()) keyGiven = false;
        if (keyGiven) {
            std::string select, where;
            std::vector<Variant> keyParams;
            for (size_t i = 0; i < m.columns.size(); ++i) {
                if (!m.writable[i]) continue;
                if (!select.empty()) select += ", ";
                select += SqlName(m.columns[i].name);
            }
            m.KeyClause(m.buffer, where, keyParams);
            std::unique_ptr<ResultStream> back;
            // A failed read-back is not reported: the row is already stored, and an error here
            // would make the caller believe it was not.
            if (session->Query("SELECT " + select + " FROM " + m.table + where, keyParams, back)
                    .ok()) {
                std::vector<Variant> row;
                Status rs;
                if (back->Next(row, rs)) {
                    // The SELECT named only writable columns, so k counts those while i counts
                    // all. With id, a computed total and name, row[1] belongs to buffer[2].
                    for (size_t i = 0, k = 0; i < m.columns.size(); ++i)
                        if (m.writable[i]) m.buffer[i] = row[k++];
                }
            }
        }
        // The new row goes to the end of the list and becomes the current one, whatever the order
        // of the query.
        m.rows.push_back(Impl::Row{std::move(m.buffer), false});
        ++m.live;
        m.pos = m.size() - 1;
    } else {
        if (m.keyed && !m.keyComplete)
            return m.Fail(kErrConnection,
                          "Insufficient key column information for updating or refreshing.");
        std::string set;
        for (size_t i = 0; i < m.columns.size(); ++i) {
            if (!m.changed[i]) continue;
            if (!set.empty()) set += ", ";
            set += SqlName(m.columns[i].name) + "=?";
            params.push_back(m.buffer[i]);
        }
        // An edit can be open with no field changed, for instance when the only SetField was
        // refused by the conversion. No statement is sent then.
        if (!set.empty()) {
            sql = "UPDATE " + m.table + " SET " + set;
            // Uses the values as they were read, not the buffer, so a row whose key is being
            // changed is still found under its old key.
            m.KeyClause(m.rows[static_cast<size_t>(m.pos)].values, sql, params);
            int64_t affected = 0;
            Status s = session->Execute(sql, params, &affected);
            if (!s.ok()) return m.Fail(s);
            // A view's INSTEAD OF trigger reports no rows; a table that changed none lost the
            // row (or its key) since it was read.
            if (affected == 0 && m.keyed)
                return m.Fail(kErrRowNotFound,
                              "Row cannot be located for updating. Some values may have been "
                              "changed since it was last read.");
        }
        m.rows[static_cast<size_t>(m.pos)].values = std::move(m.buffer);
    }
    m.edit = Impl::Edit::None;
    m.buffer.clear();
    m.changed.clear();
    return Status::Ok();
}

Status Recordset::Delete() {
    if (!impl_) return Status::Error(kErrClosed, kClosed);
    Impl& m = *impl_;
    m.ClearErrors();
    if (!m.updatable) return m.Fail(kErrNotUpdatable, kNotUpdatable);
    // A row being added is not in the database yet, so deleting it only drops the buffer. An edit
    // of an existing row is dropped before that row is deleted.
    if (m.edit == Impl::Edit::Add) return CancelUpdate();
    if (m.edit == Impl::Edit::InProgress) CancelUpdate();
    if (!m.OnRow()) return m.Fail(kErrNoCurrentRecord, kNoCurrentRecord);
    if (m.keyed && !m.keyComplete)
        return m.Fail(kErrConnection,
                      "Insufficient key column information for updating or refreshing.");
    Session* session = m.connection ? m.connection->session() : nullptr;
    if (!session) return m.Fail(3709, "The connection is closed.");
    Connection::WriteScope writing(*m.connection);
    std::string sql = "DELETE FROM " + m.table;
    std::vector<Variant> params;
    m.KeyClause(m.rows[static_cast<size_t>(m.pos)].values, sql, params);
    int64_t affected = 0;
    Status s = session->Execute(sql, params, &affected);
    if (!s.ok()) return m.Fail(s);
    if (affected == 0 && m.keyed)
        return m.Fail(kErrRowNotFound,
                      "Row cannot be located for updating. Some values may have been changed "
                      "since it was last read.");
    // The row is marked, not removed, so bookmarks and pos keep pointing at the same places. The
    // position stays here without a current record until a move leads to the next live row.
    m.rows[static_cast<size_t>(m.pos)].deleted = true;
    --m.live;
    return Status::Ok();
}

}  // namespace kdx::ado
