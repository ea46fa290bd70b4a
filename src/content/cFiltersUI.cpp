/*
 * Turns the filter actions of a request into calls to cFiltersBL and writes the list and form
 * pages. DispatchAction is the entry: a page action fetches a recordset, fills the template's
 * tokens from it and writes the result, while an operation reads the posted form, calls cFiltersBL
 * and names the initial action as the next one. Failures of an operation are caught here and
 * become the context's error message, so the page that follows can still be built. Recordsets
 * fetched here are owned here: helpers borrow a raw pointer, and the owner closes it after the
 * last use.
 */
#include "content/cFiltersUI.h"

#include "content/cFiltersBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/cGroupsUI.h"

namespace keldrix {

namespace {

constexpr int32_t kFiltersLayout = -6000;

// A field that was not posted reads as empty text, so a missing "FilterName" reaches AddFilter as
// the empty word it refuses.
std::string RequestText(const cContext& context, std::string_view name) {
    return context.FormField(name).value_or("");
}

void ReplaceToken(std::string& text, std::string_view token, std::string_view value) {
    if (text.find(token) != std::string::npos) text = kdx::vb::Replace(text, token, value);
}

// Replaces the token by the column's text when it can be read.
void ReplaceColumn(kdx::ado::Recordset* rs, std::string& text, std::string_view token,
                   std::string_view column, bool urlEncoded) {
    // A row must be current before Value is read; with no recordset or no row the token stays in
    // the text.
    if (!rs || rs->EOF() || rs->BOF()) return;
    kdx::Variant value = rs->Value(column);
    if (value.IsNull() || value.IsEmpty()) return;
    const std::string raw = value.AsString();
    // The encoding follows the token's place: a word such as "a&b" needs "&amp;" in page text, but
    // "%26" inside a link's query.
    ReplaceToken(text, token, urlEncoded ? kdx::asp::UrlEncode(raw) : mglobal::HtmlEncode(raw));
}

}  // namespace

void cFiltersUI::DoAddFilter(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    std::string error = ErrorTextOf([&] {
        cFiltersBL::AddFilter(context.User(), context.Connection(),
                              RequestText(context, "FilterName"),
                              RequestText(context, "FilterReplaceBy"));
    });
    if (!error.empty()) context.SetErrorMessage(error);
}

void cFiltersUI::DoDeleteFilters(cContext& context) {
    auto values = context.GetFormValues("");
    if (!values) return;
    // Each word is deleted in its own guarded call, so one that fails does not keep the words
    // after it from being deleted.
    for (const std::string& word : *values) {
        std::string error = ErrorTextOf(
            [&] { cFiltersBL::DeleteFilter(context.User(), context.Connection(), word); });
        if (!error.empty()) context.SetErrorMessage(error);
    }
}

void cFiltersUI::DispatchAction(cContext& context, int32_t& action) {
    switch (action) {
        case 6000:
            context.SetInitialAction(6000);
            ShowFilterListPage(context);
            break;
        case 6010:
            ShowTemplatePage(context, "[page_addfilter]");
            break;
        case 6020:
            DoAddFilter(context);
            context.SetActionID(context.InitialAction());
            break;
        case 6030:
            DoDeleteFilters(context);
            context.SetActionID(context.InitialAction());
            break;
        case 6040:
            ShowTemplatePage(context, "[page_editfilter]");
            break;
        case 6050:
            DoUpdateFilter(context);
            context.SetActionID(context.InitialAction());
            break;
        default:
            break;
    }
}

void cFiltersUI::DoUpdateFilter(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    std::string error = ErrorTextOf([&] {
        cFiltersBL::UpdateFilter(context.User(), context.Connection(), context.FilterID(),
                                 RequestText(context, "FilterReplaceBy"));
    });
    if (!error.empty()) context.SetErrorMessage(error);
}

void cFiltersUI::FillFilterTokens(cContext& context, std::string_view word,
                                  std::vector<std::string>& texts) {
    auto rs = cFiltersBL::GetFilter(context.Connection(), word);
    for (std::string& text : texts) {
        // FillPage runs before the word is filled in, so page tokens that happen to stand inside a
        // stored word are not expanded by it.
        context.FillPage(text);
        ReplaceFilterTokens(rs.get(), text, 1);
    }
    if (rs) rs->Close();
}

void cFiltersUI::ReplaceFilterTokens(kdx::ado::Recordset* rs, std::string& text,
                                     int32_t lineNumber) {
    const std::string line = std::to_string(lineNumber);
    ReplaceToken(text, "[field_selection]", line);
    ReplaceToken(text, "[linenumber]", line);
    ReplaceColumn(rs, text, "[filtername]", "Word", false);
    ReplaceColumn(rs, text, "[filterreplacewith]", "ReplaceWith", false);
    ReplaceColumn(rs, text, "[filternameurl]", "Word", true);
}

void cFiltersUI::ShowFilterListPage(cContext& context) {
    auto list = cFiltersBL::GetFilterList(context.User(), context.Connection(), context.SortBy(),
                                          context.SortOrder());
    // ShowListPage borrows the recordset, which may be nullptr here; the first callback prepares
    // the page's parts, the second fills one row with its line number.
    cGroupsUI::ShowListPage(
        context, kFiltersLayout, list.get(),
        [](cContext& c, const std::vector<std::string*>& parts) {
            for (std::string* part : parts) c.FillPage(*part);
        },
        [](kdx::ado::Recordset& rs, std::string& row, int32_t line) {
            ReplaceFilterTokens(&rs, row, line);
        });
    if (list) list->Close();
}

void cFiltersUI::ShowTemplatePage(cContext& context, std::string_view pageName) {
    // The page is written completely below, so it is no longer pending; the operations leave this
    // flag alone because another page has to follow them.
    context.SetPagePending(false);
    std::vector<std::string> texts{mglobal::GetTemplateBody(context, pageName)};
    context.FillPage(texts[0]);
    FillFilterTokens(context, context.FilterID(), texts);
    context.Write(texts[0]);
}

}  // namespace keldrix
