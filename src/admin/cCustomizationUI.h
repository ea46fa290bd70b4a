// The customization pages (actions 2000-2499): the tag lists by kind, the tag editor with its
// save and preview, the template-set list and the import of a set.
//
// A simple tag is one KDXTConfigs row, known by its name; a complex tag is the SystemFolder
// row of a fixed key, known by its id and title, whose parts the folder-layout pages edit.
//
// Contract:
//  - DispatchAction serves 2000, 2005, 2010, 2020, 2080 (template pages filled with the tag
//    tokens of "tid"), 2030 (save "TagBody" as the body of "tid"; next 2050), 2040 (preview
//    of the posted "TagBody"), 2050 (preview of the stored body of "tid"), 2060 (template-set
//    list) and 2070 (import of the set "TemplateID"; next the initial action). Any other
//    action of the range writes nothing and changes nothing.
//  - A tag body fills a page HTML-encoded, its square brackets as character references, so
//    that the editor's form shows and posts it back unchanged and no later filling reads its
//    tokens; names and descriptions (installation data) go in as they are.
//  - List tokens are expanded in a page filled with a tag, never inside a list row: a row
//    fragment that holds a list token keeps it as written.
//  - The preview of a posted body is sent with "Content-Security-Policy: sandbox", so the
//    posted HTML renders without running script or submitting forms as the forum's origin.
//  - Template pages, lists and previews report nothing; the save reports nothing either
//    (the preview that follows shows what is stored); the import leaves its failure's text
//    in ErrorMessage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"

namespace keldrix {

class cContext;

class cCustomizationUI {
  public:
    // The keys of the complex-tag lists, in list order.
    static const std::vector<int32_t>& ComplexPageKeys();
    static const std::vector<int32_t>& ComplexAdminPageKeys();

    static void DoImportTemplate(cContext& context);
    static void DispatchAction(cContext& context, int32_t& action);
    // Each text: FillPage, then the tag tokens of the named tag (one lookup), line number 1.
    static void FillTagTokens(cContext& context, std::string_view tagName,
                              std::vector<std::string>& texts);
    static std::string BuildSimpleTagsList(cContext& context, int16_t tokenType);
    static std::string BuildComplexAdminPagesList(cContext& context);
    static std::string BuildComplexPagesList(cContext& context);
    // The tag tokens of the row's current record (a token whose value cannot be read stays),
    // then the list tokens present in the text. row may be null (no record).
    static void ReplaceTagTokens(cContext& context, kdx::ado::Recordset* row, std::string& text,
                                 int32_t lineNumber);
    static void ShowTagPreviewPage(cContext& context, bool fromDatabase);
    static void ShowTemplatePage(cContext& context, std::string_view pageToken);
    static void ShowTemplateListPage(cContext& context);
    static void DoSaveTag(cContext& context);

  private:
    static void ReplaceRowTokens(kdx::ado::Recordset* row, std::string& text, int32_t lineNumber);
    static std::string BuildComplexList(cContext& context, const std::vector<int32_t>& keys);
};

}  // namespace keldrix
