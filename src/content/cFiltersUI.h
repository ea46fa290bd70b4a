// The pages of the forbidden words (actions 6000-6499): the paged list, the add and edit
// forms, and the add, delete and update operations.
//
// Actions: 6000 list (the initial action becomes 6000), 6010 add form "[page_addfilter]",
// 6020 add "FilterName" with "FilterReplaceBy", 6030 delete every posted value as a word,
// 6040 edit form "[page_editfilter]" of the word "ftid", 6050 set the replacement of "ftid" to
// "FilterReplaceBy". The three operations write nothing: they leave the page pending, name
// the initial action as the next one and put a failure's text into the error message. Any
// other action of the range writes nothing.
//
// FilterTokens, replaced in this order: "[field_selection]" and "[linenumber]" (the line
// number), "[filtername]" (the word), "[filterreplacewith]" (its replacement), and
// "[filternameurl]" (the word URL-encoded, for links that carry it in "ftid"). Word and
// replacement are HTML-encoded, as every stored text filled into a page; a token whose column
// cannot be read (no row, a Null value) stays as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"

namespace keldrix {

class cContext;

class cFiltersUI {
  public:
    static void DoAddFilter(cContext& context);
    static void DoDeleteFilters(cContext& context);
    static void DispatchAction(cContext& context, int32_t& action);
    static void DoUpdateFilter(cContext& context);
    // Prepares each text with FillPage and fills the FilterTokens of the word (line 1).
    static void FillFilterTokens(cContext& context, std::string_view word,
                                 std::vector<std::string>& texts);
    // rs may be nullptr or past its last row: then only the line-number tokens are replaced.
    static void ReplaceFilterTokens(kdx::ado::Recordset* rs, std::string& text, int32_t lineNumber);
    static void ShowFilterListPage(cContext& context);
    static void ShowTemplatePage(cContext& context, std::string_view pageName);
};

}  // namespace keldrix
