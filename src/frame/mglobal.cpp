/*
 * Helpers for SQL access, quoting, list and token text, and the error page. Failures leave in two
 * ways: OpenRecordset turns a failed query into nullptr, which its caller must test, while
 * ExecuteSQL, StoreRow and OpenUpdatableRecordset throw. ShowErrorPage takes the text of a
 * failure, has ErrorDescription and ErrorHeadline put it into plainer words, and writes the filled
 * page to the context. The only state kept here is a debug flag for each thread, which must be set
 * through SetDebugToFile before DebugLog writes anything.
 */
#include "frame/mglobal.h"

#include <cstdio>

#include "content/ReadMemo.h"
#include "content/cFoldersBL.h"
#include "content/cMessagesBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "platform/paths.h"
#include "platform/registry/registry.h"
#include "platform/variant/variant.h"

namespace keldrix::mglobal {

using kdx::ado::Connection;
using kdx::ado::Recordset;

// Does not answer nullptr as OpenRecordset does: a failed open leaves through the throw, and the
// unique_ptr frees the recordset on the way out.
std::unique_ptr<Recordset> OpenUpdatableRecordset(Connection& connection, std::string_view sql) {
    auto rs = std::make_unique<Recordset>();
    rs->SetCursorLocation(kdx::ado::adUseClient);
    ThrowIfFailed(rs->Open(sql, connection, kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
    return rs;
}

void StoreRow(Recordset& recordset) {
    kdx::Status s = recordset.Update();
    // The status is taken before CancelUpdate runs, so the failure thrown is the refusal by Update
    // and not the outcome of the cancel. Throwing before the cancel would leave the refused row
    // pending.
    if (!s.ok()) recordset.CancelUpdate();
    ThrowIfFailed(s);
}

std::unique_ptr<Recordset> OpenRecordset(Connection& connection, std::string_view sql,
                                         bool forwardOnly) {
    auto rs = std::make_unique<Recordset>();
    kdx::Status s;
    if (forwardOnly) {
        rs->SetCursorLocation(kdx::ado::adUseServer);
        s = rs->Open(sql, connection, kdx::ado::adOpenForwardOnly, kdx::ado::adLockReadOnly);
    } else {
        rs->SetCursorLocation(kdx::ado::adUseClient);
        s = rs->Open(sql, connection, kdx::ado::adOpenStatic, kdx::ado::adLockReadOnly);
    }
    // A query that runs but finds no rows still gives an open recordset, already at its end.
    // Callers must therefore test for nullptr (failure) and EOF (no rows) separately; EnsureColumn
    // depends on this difference.
    if (!s.ok() || !rs->IsOpen()) {
        rs->Close();
        return nullptr;
    }
    return rs;
}

void ExecuteSQL(Connection& connection, std::string_view sql, int32_t& rowsAffected) {
    // Cleared first, so that an old count in the caller's variable cannot be taken for this
    // statement's.
    rowsAffected = 0;
    kdx::Status s = connection.Execute(sql, &rowsAffected);
    if (!s.ok()) RaiseAppError(s.ToString());
}

void ExecuteSQL(Connection& connection, std::string_view sql) {
    int32_t rows = 0;
    ExecuteSQL(connection, sql, rows);
}

std::unique_ptr<Recordset> OpenFolderRecordset(Connection& connection, int32_t id, bool byParent) {
    std::string sql = byParent ? "SELECT * from KDXTFolders WHERE ParentID="
                               : "SELECT * from KDXTFolders WHERE ID=";
    sql += std::to_string(id);
    return OpenRecordset(connection, sql, true);
}

// O'Brien becomes 'O''Brien'. The outer quotes are part of the result, so a caller adds none of
// its own; with SqlQuote the caller has to supply them.
std::string SqlText(std::string_view text) {
    return "'" + SqlQuote(text) + "'";
}

std::string SqlQuote(std::string_view text) {
    return kdx::vb::Replace(text, "'", "''");
}

std::string EscapeQuotes(std::string_view text) {
    return SqlQuote(text);
}

namespace {

// The character reference of each character the page encodings replace; nullptr elsewhere.
struct EntityTable {
    // One slot for each byte value, so a lookup needs no range check. Every index goes through
    // unsigned char: where char is signed, a byte of 0x80 or more would otherwise give a negative
    // index. Such bytes have no entry, so UTF-8 text passes unchanged.
    const char* entity[256] = {};
    constexpr EntityTable(bool memberText) {
        entity[static_cast<unsigned char>('&')] = "&amp;";
        entity[static_cast<unsigned char>('<')] = "&lt;";
        entity[static_cast<unsigned char>('>')] = "&gt;";
        entity[static_cast<unsigned char>('"')] = "&quot;";
        if (memberText) {
            entity[static_cast<unsigned char>('\'')] = "&#39;";
            entity[static_cast<unsigned char>('[')] = "&#91;";
            entity[static_cast<unsigned char>(']')] = "&#93;";
        }
    }
};

// Appends the text with each character the table names replaced; runs of other characters
// are copied whole, so a text with nothing to replace costs one copy.
void AppendEncoded(const EntityTable& table, std::string_view text, std::string& out) {
    // Leaves room for a sixteenth more than the text, so 160 characters reserve 170. Text with
    // more references still works and only makes the string grow again.
    out.reserve(out.size() + text.size() + text.size() / 16);
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = table.entity[static_cast<unsigned char>(text[i])];
        if (!entity) continue;
        // Copies what stands between the last replaced character and this one. For "a<b" the hit
        // is at i = 1: "a" is copied, "&lt;" added and run set to 2, and the append after the loop
        // brings "b". Output is not scanned again, so the & of a reference is not encoded twice.
        out.append(text.data() + run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

constexpr EntityTable kHtmlEntities(false);
constexpr EntityTable kMemberTextEntities(true);

}  // namespace

std::string HtmlEncode(std::string_view text) {
    std::string out;
    AppendEncoded(kHtmlEntities, text, out);
    return out;
}

std::string HtmlEncodeMemberText(std::string_view text) {
    std::string out;
    AppendEncoded(kMemberTextEntities, text, out);
    return out;
}

void AppendHtmlEncodedMemberText(std::string_view text, std::string& out) {
    AppendEncoded(kMemberTextEntities, text, out);
}

std::string DateTokenText(const kdx::DateTime& date) {
    return date == kdx::DateTime() ? std::string() : date.GeneralDate();
}

std::string DateTokenText(const kdx::Variant& value) {
    if (value.IsNull() || value.IsEmpty()) return "";
    // Only a value that converts to exactly the zero date is blanked. One that does not convert to
    // a date falls through and is shown as its own text.
    if (auto date = value.ToDate(); date && *date == kdx::DateTime()) return "";
    return value.AsString();
}

// The item must not contain the marker itself, or GetListItem would read it back as more than one
// item.
std::string AddListItem(std::string_view list, std::string_view item) {
    std::string out(list);
    out += item;
    out += kListMarker;
    return out;
}

std::string GetListItem(std::string_view list, int32_t n) {
    if (n < 1) return std::string();
    size_t start = 0;  // 0-based start of item k
    for (int32_t k = 1;; ++k) {
        // InStr counts from 1 and start from 0, hence the +1 and -1. In "a@KDXIS@b@KDXIS@" with n
        // = 2, the first marker is found at 2, so start becomes 2 - 1 + 7 = 8; the next is found
        // at 10, and the item is the 10 - 1 - 8 = 1 character "b". Text after the last marker is
        // not an item.
        size_t pos = kdx::vb::InStr(list, kListMarker, start + 1, true);
        if (pos == 0) return std::string();
        if (k == n) return std::string(list.substr(start, pos - 1 - start));
        start = pos - 1 + kListMarker.size();
    }
}

std::string GetPairValue(const PairList& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs)
        if (kdx::vb::EqualsNoCase(n, name)) return v;
    return std::string();
}

int32_t InStrLast(std::string_view text, std::string_view find) {
    // An empty find has to be answered here, since rfind would report a match at the end of the
    // text. For "abcABC" and "bc" the last match is at index 4, so the answer is 5.
    if (find.empty() || find.size() > text.size()) return 0;
    std::string t = kdx::vb::LCase(text), f = kdx::vb::LCase(find);
    size_t pos = t.rfind(f);
    return pos == std::string::npos ? 0 : static_cast<int32_t>(pos + 1);
}

std::string BuildTagSelectList(Connection& connection, std::string_view parentToken,
                               std::string_view section) {
    // Each layout part has one bit. An unknown section leaves the mask at 0, which every rule
    // passes in the test below.
    int32_t mask = 0;
    if (section == "Header")
        mask = 1;
    else if (section == "BodyFolder")
        mask = 2;
    else if (section == "BodyMessage")
        mask = 4;
    else if (section == "Footer")
        mask = 8;
    std::string out = "<SELECT Size=\"10\">";
    if (auto rs = cFoldersBL::GetTokenRules(connection, parentToken)) {
        for (; !rs->EOF(); rs->MoveNext()) {
            int32_t context = rs->Value("Context").AsLong(0);
            // A Context of 6 (2 + 4) is listed for BodyFolder and BodyMessage, but not for Header,
            // because 6 & 1 is 0.
            if ((context & mask) != mask) continue;
            out += "<OPTION>";
            out += rs->Value("Child").AsString();
            out += "</OPTION>";
        }
    }
    out += "</SELECT>";
    return out;
}

namespace {
// Each thread starts with false and keeps its own value, so switching the log on in one thread
// does not affect another. The value stays until SetDebugToFile is called again on that thread.
thread_local bool debugToFile = false;
}

void SetDebugToFile(bool on) {
    debugToFile = on;
}
bool DebugToFile() {
    return debugToFile;
}

void DebugLog(std::string_view message) {
    if (!debugToFile) return;
    std::string path = kdx::LibraryDirectory() + "KeldrixDebug.log";
    // Opened for appending and in binary mode, so earlier entries stay and the CR LF pairs are
    // written exactly as given. The file is opened and closed for each entry.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    std::string line(message);
    line += "\r\n-\r\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

std::string ReadMachineRegistryString(std::string_view keyPath, std::string_view valueName) {
    kdx::registry::Value value;
    if (!kdx::registry::Machine()->GetValue(keyPath, valueName, value).ok()) return std::string();
    // A value of another type gives the same "" as a missing one, so the caller cannot tell the
    // two apart.
    if (value.type != kdx::registry::ValueType::String) return std::string();
    return kdx::vb::Trim(value.data);
}

std::string GetTemplateBody(cContext& context, std::string_view name) {
    return context.Config().GetPage(context.Connection(), name);
}

void LowerCaseTokens(std::string& text, std::string_view openMark, std::string_view closeMark) {
    // An empty mark is found at any position; with both marks empty the search below would stay at
    // the same place forever.
    if (openMark.empty() || closeMark.empty()) return;
    size_t p1 = text.find(openMark);
    while (p1 != std::string::npos) {
        size_t p2 = text.find(closeMark, p1 + openMark.size());
        if (p2 == std::string::npos) break;
        // Only the ASCII letters A to Z change, one byte for one byte, so p1 and p2 stay valid
        // while the text is edited. "[A[B]C" becomes "[a[b]C": the run goes from the first open
        // mark to the next close mark. An open mark with no close mark after it ends the work and
        // leaves the rest as it was.
        for (size_t i = p1 + openMark.size(); i < p2; ++i)
            if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 32);
        p1 = text.find(openMark, p2 + closeMark.size());
    }
}

void EnsureColumn(Connection& connection, std::string_view table, std::string_view column,
                  std::string_view type) {
    const std::string name(column), in(table);
    // WHERE 1=0 reads no rows, yet the database must still resolve the column name. A recordset,
    // though empty, therefore means the column is there, and nullptr means the query was refused.
    auto exists = [&] {
        return OpenRecordset(connection, "SELECT " + name + " FROM " + in + " WHERE 1=0", true) !=
               nullptr;
    };
    if (exists()) return;
    try {
        // When the table itself is missing, the probe fails, this statement fails and the second
        // probe fails too, so the caller gets the error of the ALTER TABLE.
        ExecuteSQL(connection, "ALTER TABLE " + in + " ADD " + name + " " + std::string(type));
    } catch (const AppError&) {
        // Another request added it in between: what was asked for is there.
        if (!exists()) throw;
    }
}

std::string ErrorDescription(std::string_view message) {
    // Each level that passed the failure on put "number - " in front of it.
    for (;;) {
        size_t dash = message.find(" - ");
        // A dash at position 0 has no number before it. Returning here also ensures that number is
        // not empty when front() is read below.
        if (dash == std::string_view::npos || dash == 0) return std::string(message);
        std::string_view number = message.substr(0, dash);
        size_t digits = number.front() == '-' ? 1 : 0;
        // A lone minus sign is not a number, so the text is kept whole.
        if (digits == number.size()) return std::string(message);
        for (size_t i = digits; i < number.size(); ++i) {
            if (number[i] < '0' || number[i] > '9') return std::string(message);
        }
        // Drops the number and the three characters of " - ", then looks for the next level. "-5 -
        // 12 - Disk - full" loses "-5 - " and "12 - "; "Disk" is no number, so "Disk - full" is
        // returned.
        message.remove_prefix(dash + 3);
    }
}

std::string ErrorHeadline(std::string_view message) {
    // A duplicate key names its table: SQLite "UNIQUE constraint failed: KDXTGroups.ID",
    // PostgreSQL "... unique constraint "kdxtgroups_pkey"".
    struct Taken {
        const char* table;
        const char* headline;
    };
    static constexpr Taken kTaken[] = {
        {"KDXTGroups", "A group with this name already exists. Choose another name."},
        {"KDXTUsers", "This login name is already taken. Choose another one."},
        {"KDXTFilters", "This word is already in the filter. Change its replacement instead."},
        {"KDXTFolders", "This folder already exists."},
        {"KDXTConfigs", "A tag with this name already exists. Choose another name."},
    };
    struct Sentence {
        const char* needle;
        const char* headline;
    };
    static constexpr Sentence kSentences[] = {
        {kAttachRefusedAfterPost, "Your message has been posted without the file."},
        {kInsufficientRights,
         "You do not have the right to do this. Sign in with an account that has it, or ask "
         "an administrator."},
        {"This login name is already taken",
         "This login name is already taken. Choose another one."},
        {"does not exist",
         "What you asked for no longer exists. It may have been deleted meanwhile."},
    };
    // The number is searched for anywhere in the text, because outer levels may have put their own
    // numbers in front of it. Table names are compared ignoring case, as PostgreSQL reports them
    // in lower case.
    if (kdx::vb::InStr(message, std::to_string(kdx::ado::kErrIntegrity) + " - ") > 0) {
        for (const Taken& t : kTaken)
            if (kdx::vb::InStr(message, t.table, 1, true) > 0) return t.headline;
        return "This already exists.";
    }
    // A missing table is the installation's fault, not the member's.
    if (kdx::vb::InStr(message, std::to_string(kdx::ado::kErrObjectNotFound) + " - ") > 0)
        return "The action failed";
    // The first needle found wins, so order matters in kSentences. The test for a missing table
    // has to come before this loop: a database may word that failure as "does not exist", which
    // would match the last entry.
    for (const Sentence& s : kSentences)
        if (kdx::vb::InStr(message, s.needle, 1, true) > 0) return s.headline;
    return "The action failed";
}

void ShowErrorPage(cContext& context, std::string_view message) {
    context.SetPagePending(false);
    context.SetNotice(std::string());  // no line of success above a failure
    std::string page = GetTemplateBody(context, "[page_erroroccured]");
    // The failure text may carry what a visitor typed: it goes in HTML-encoded.
    page = kdx::vb::Replace(page, "[info_errorcode]", HtmlEncode(message));
    // The description is worked out only when the template has a place for it; the headline below
    // is treated alike.
    if (page.find("[info_errortext]") != std::string::npos)
        page = kdx::vb::Replace(page, "[info_errortext]", HtmlEncode(ErrorDescription(message)));
    if (page.find("[info_errorheadline]") != std::string::npos)
        page = kdx::vb::Replace(page, "[info_errorheadline]", HtmlEncode(ErrorHeadline(message)));
    context.Config().FillTemplates(page);
    context.FillAdminParts(page);
    context.Write(page);
}

void ReportMissing(cContext& context, std::string_view what) {
    ShowErrorPage(context, "The " + std::string(what) + " you asked for does not exist");
}

bool NamesMissingFolder(cContext& context) {
    // Ids below 1 are answered without a query.
    if (context.FolderID() < 1) return false;
    bool failed = false;
    // FolderRow runs first and may set failed, which is read only if no row came back. A failed
    // query thus counts as found, so a database fault is not reported as a missing folder.
    const bool found =
        ReadMemo::FolderRow(context.Connection(), context.FolderID(), &failed) || failed;
    return !found;
}

bool NamesMissingMessage(cContext& context) {
    return cMessagesBL::GetMessageFolderID(context.Connection(), context.MessageID()) == 0;
}

}  // namespace keldrix::mglobal
