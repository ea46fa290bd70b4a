// Procedures every class of the library shares: SQL against the forum database, quoting,
// the item and pair lists, text helpers, the tag selection box, the debug log, and the
// template procedures (whole pages by name, token lower-casing, the error page).
//
// Contract:
//  - OpenRecordset never throws: it answers an open recordset, or nullptr when the query
//    failed. Forward-only recordsets stream (read once, first to last); the others are
//    client-side static (RecordCount, Move, Find). Both are read-only.
//  - ExecuteSQL runs a statement; on failure it throws AppError(AppErrorNumber,
//    "<database number> - <database text>") at once.
//  - Every text that stands between single quotes in SQL passes through SqlQuote; every id
//    stands in SQL as a decimal number (std::to_string of an int32_t).
//  - GetListItem, GetPairValue, ReadMachineRegistryString answer "" on any failure.
//  - HtmlEncode is the one escaping of visitor or request text filled into a page.
//  - DebugLog writes only while the debug-to-file flag of the calling thread is set; it
//    ignores a file that cannot be written.
// Nothing here keeps state except that per-thread flag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ado/ado.h"

namespace keldrix {

class cContext;

namespace mglobal {

// The marker that ends each item of an item list.
inline constexpr std::string_view kListMarker = "@KDXIS@";

// A list of (name, value) pairs, looked up by name ignoring case.
using PairList = std::vector<std::pair<std::string, std::string>>;

std::unique_ptr<kdx::ado::Recordset> OpenRecordset(kdx::ado::Connection& connection,
                                                   std::string_view sql, bool forwardOnly);
// A client-side static recordset with an optimistic lock, for changing rows through it;
// throws AppError with the provider's number and text when it does not open.
std::unique_ptr<kdx::ado::Recordset> OpenUpdatableRecordset(kdx::ado::Connection& connection,
                                                            std::string_view sql);
// Stores the pending row of an updatable recordset; a refused row is dropped (so the
// recordset stays usable) and its failure thrown as AppError.
void StoreRow(kdx::ado::Recordset& recordset);
void ExecuteSQL(kdx::ado::Connection& connection, std::string_view sql, int32_t& rowsAffected);
void ExecuteSQL(kdx::ado::Connection& connection, std::string_view sql);
// Adds a column that a database made before it existed lacks (ALTER TABLE ... ADD); table,
// column and type are the library's own names, never the request's. Throws as ExecuteSQL.
void EnsureColumn(kdx::ado::Connection& connection, std::string_view table, std::string_view column,
                  std::string_view type);
// "SELECT * from KDXTFolders WHERE ParentID=<id>" (byParent) or "... WHERE ID=<id>",
// forward-only. The layout row of a SystemFolder key is the first row by parent.
std::unique_ptr<kdx::ado::Recordset> OpenFolderRecordset(kdx::ado::Connection& connection,
                                                         int32_t id, bool byParent);

// Every single quote doubled.
std::string SqlQuote(std::string_view text);
// The text as an SQL text literal: between single quotes, every single quote doubled.
std::string SqlText(std::string_view text);
std::string EscapeQuotes(std::string_view text);
// & < > " as HTML entities.
std::string HtmlEncode(std::string_view text);
// HtmlEncode that also writes ' [ and ] as character references, so that no later filling of
// the page can read the text as a token.
std::string HtmlEncodeMemberText(std::string_view text);
// The same, appended to out.
void AppendHtmlEncodedMemberText(std::string_view text, std::string& out);

// The text of a date token: the general date, or "" for a date never set (Null, Empty or the
// zero date 1899-12-30 00:00:00 that a stamp holds before anything sets it).
std::string DateTokenText(const kdx::DateTime& date);
std::string DateTokenText(const kdx::Variant& value);

// list + item + marker.
std::string AddListItem(std::string_view list, std::string_view item);
// Item n (from 1) of an item list; "" when n < 1 or the list has fewer than n markers.
std::string GetListItem(std::string_view list, int32_t n);
// Value of the first pair named name (ignoring case); "" when none.
std::string GetPairValue(const PairList& pairs, std::string_view name);
// 1-based position of the last occurrence of find in text, ignoring case; 0 when none.
int32_t InStrLast(std::string_view text, std::string_view find);

// <SELECT Size="10"> with one <OPTION> per token rule of parentToken that applies to the
// layout part named section ("Header", "BodyFolder", "BodyMessage", "Footer", exact; any
// other name lists every rule).
std::string BuildTagSelectList(kdx::ado::Connection& connection, std::string_view parentToken,
                               std::string_view section);

// The per-thread debug-to-file flag (set by Forum's DebugToFile; never reset).
void SetDebugToFile(bool on);
bool DebugToFile();
// Appends message, CRLF, "-", CRLF to "KeldrixDebug.log" in the library's directory.
void DebugLog(std::string_view message);

// The trimmed text of a machine registry value, or "".
std::string ReadMachineRegistryString(std::string_view keyPath, std::string_view valueName);

// The body of the KDXTConfigs row of that name (any System value), token runs lower-cased;
// "" when there is none or the query fails. Whole-page rows come from the request's cache.
std::string GetTemplateBody(cContext& context, std::string_view name);
// Lower-cases, in place, every run strictly between an open mark and the next close mark.
void LowerCaseTokens(std::string& text, std::string_view openMark = "[",
                     std::string_view closeMark = "]");
// The failure text without the error numbers in front of it ("-2147216504 - -2147216504 -
// text" gives "text"); the whole message when it starts with no number.
std::string ErrorDescription(std::string_view message);
// A sentence a member understands for the failures a person causes (a name that is taken, a
// thing that no longer exists, a missing right, a post whose file was refused); "The action
// failed" for every other failure.
std::string ErrorHeadline(std::string_view message);
// The error page: "[page_erroroccured]" with "[info_errorcode]" replaced by message,
// "[info_errortext]" by its ErrorDescription and "[info_errorheadline]" by its ErrorHeadline,
// template tokens filled; clears PagePending and writes it.
void ShowErrorPage(cContext& context, std::string_view message);
// A page about something the request names that does not exist: instead of a page of
// unfilled tokens, the error page says so ("The folder you asked for does not exist"). It is
// written at once, so it shows also when the page was the second dispatch of a request.
void ReportMissing(cContext& context, std::string_view what);
// Whether the request's "fid" names a folder id that has no row (no "fid", or one that is
// not a number, stands for the root folder and is not missing).
bool NamesMissingFolder(cContext& context);
// Whether the request's "mid" names no message (also when it is absent).
bool NamesMissingMessage(cContext& context);

}  // namespace mglobal
}  // namespace keldrix
