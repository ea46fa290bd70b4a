// The forbidden-word filter: the list of words (KDXTFilters) and the replacement that every
// text a member stores in a folder or a message passes through.
//
// Contract:
//  - ApplyFilters replaces, row after row in the order the database returns them, every
//    occurrence of the row's Word by its ReplaceWith, ignoring case, left to right, without
//    overlaps and without scanning again the text a replacement inserted; each row works on
//    the result of the rows before it. A row with an empty or Null Word, or a Null
//    ReplaceWith, changes nothing. It never fails: when the list cannot be read the text
//    stays as it is. The loop always ends.
//  - AddFilter, DeleteFilter and UpdateFilter are for administrators only; a refusal or a
//    failing step throws AppError (AppErrorNumber, "number - description" of the last
//    failure) at the end of the operation, after every step ran. An empty word is refused;
//    words and replacements are cut to their column's size; updating a word that is not in the list
//    is a failure.
//  - GetFilter and GetFilterList answer an open recordset, or nullptr when the query fails.
//  - CutToColumn is the one cut of stored texts: the first `size` characters (UTF-8 code
//    points, never half a character); a size of 0 or less means no cut.
// No state: every function is static; thread-safe as the connection given is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/cUser.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cFiltersBL {
  public:
    // (Word, ReplaceWith) of the usable rows, in the database's order.
    using FilterList = std::vector<std::pair<std::string, std::string>>;

    static void AddFilter(const cUser& user, kdx::ado::Connection& connection,
                          std::string_view word, std::string_view replacement);
    static void ApplyFilters(kdx::ado::Connection& connection, std::string& text);
    static void DeleteFilter(const cUser& user, kdx::ado::Connection& connection,
                             std::string_view word);
    static void UpdateFilter(const cUser& user, kdx::ado::Connection& connection,
                             std::string_view word, std::string_view replacement);
    static std::unique_ptr<kdx::ado::Recordset> GetFilter(kdx::ado::Connection& connection,
                                                          std::string_view word);
    // Every row; ordered by Word or ReplaceWith when sortColumn names one of them (ignoring
    // case), descending when asked; any other sort column keeps the database's order.
    static std::unique_ptr<kdx::ado::Recordset> GetFilterList(const cUser& user,
                                                              kdx::ado::Connection& connection,
                                                              std::string_view sortColumn,
                                                              bool descending);

    // The list ApplyFilters uses, read once; empty when it cannot be read. Callers that
    // filter several texts of one record read it once and apply it to each.
    static FilterList ReadFilters(kdx::ado::Connection& connection);
    static void ApplyFilterList(const FilterList& filters, std::string& text);
    static std::string CutToColumn(std::string_view text, int32_t size);
};

}  // namespace keldrix
