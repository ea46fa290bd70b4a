// The folder pages (actions 2500-2999): the folder page and its special layouts, the folder
// forms and operations, the layout editor, the search entry; and the folder tokens and page
// preparation other page classes reuse.
//
// Contract:
//  - DispatchAction serves the actions of its table (2500, 2502, 2503, 2505, 2506, 2510, 2520,
//    2540, 2550, 2560, 2570, 2580, 2590, 2600, 2610, 2620, 2900, 2905-2908, 2910, 2920, 2950);
//    any other number writes nothing and changes nothing. Handlers write no page: they name
//    the next action and leave the last failure's text in ErrorMessage.
//  - The layout editor (2900, 2905-2908), the store 2910 and the preview 2920 act only for an
//    administrator; anyone else gets the refusal in ErrorMessage and nothing is written or
//    stored. The preview is sent with "Content-Security-Policy: sandbox", so the posted part
//    renders without running script or submitting forms as the forum's origin.
//  - 2500 without a folder fills the root folder's tokens.
//  - ShowFolderPage writes header, folder rows, message rows and footer, folders and
//    messages forming one paged list numbered from "frm". On "keldrix.asp" only approved
//    folders and messages are counted and listed. The full tree (folder view 4) counts and
//    pages every folder it lists, at every depth, so each folder and each message is on
//    exactly one page; with no page size it is written whole.
//  - ExpandFolderParts reads the folder's row once and rewrites each text in place, in list
//    order: ApplyAddLinks (decided for the request's folder), FillPage, then the folder
//    tokens of that row with line number 1. With no such folder "[field_selection]" and
//    "[linenumber]" become "1" and the other folder tokens stay.
//  - ApplyAddLinks removes the add-folder and add-message links the connected user may not
//    use on the request's folder: "[do_add...]" becomes "" and "[url_showadd...page]" the
//    fragment "[url_showinsufficientright]".
//  - ReplaceFolderTokens fills the folder tokens of the current row (not moved); a Null
//    column gives the empty text. On a page title, description and the four layout parts
//    are HTML-encoded (their brackets too), so the editor's form posts a part back as
//    stored; a mail takes them as stored.
//  - The row walks read the folder list once and find sub-folders through a ListTree index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/PageText.h"
#include "content/ReadMemo.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cContext;
class ListTree;

// A folder row template planned once for the rows of a walk. The template must outlive the
// plan, unchanged.
class FolderRowPlan {
  public:
    explicit FolderRowPlan(std::string_view rowTemplate);

    std::string_view template_;
    TokenPlan tokens_;
};

class cFoldersUI {
  public:
    static void DispatchAction(cContext& context, int32_t& action);
    // Whether the request names no folder ("fid" absent, 0 or not a number) or one that does
    // not exist: a page about the request's folder then shows the not-found page.
    static bool LacksRequestFolder(cContext& context);

    // Pages.
    static void ShowTemplatePage(cContext& context, std::string_view templateName);
    static void ShowFolderPage(cContext& context, int32_t layoutFolderID, int32_t listParentID,
                               int32_t folderID, std::string_view partText,
                               std::string_view partName, bool preview);
    static void ShowSystemFolderPage(cContext& context, int32_t key);
    static void ShowMoveTargetPage(cContext& context, int32_t key);
    static void ShowFolderPreviewPage(cContext& context);

    // Handlers.
    static void DoAddFolder(cContext& context);
    static void DoApproveSelected(cContext& context);
    static void DoUnapproveSelected(cContext& context);
    static void DoDeleteSelected(cContext& context);
    static void DoUpdateFolder(cContext& context);
    static void DoMoveSelected(cContext& context);
    static void DoSaveFolderPart(cContext& context);

    // Rows. WriteFolderRows writes them and answers the number of rows counted.
    static int32_t WriteFolderRows(cContext& context, int32_t listParentID,
                                   std::string& rowTemplate, bool preview, int32_t first,
                                   int32_t last);
    static std::string BuildFolderOutline(cContext& context, ListTree& list,
                                          const std::string& rowTemplate,
                                          const std::string& indentIcon,
                                          const std::string& collapseLink,
                                          const std::string& expandLink, int32_t parentID,
                                          int32_t level, const std::string& path, int32_t& counter,
                                          int32_t last);
    static std::string BuildFolderList(cContext& context, kdx::ado::Recordset& list,
                                       const std::string& rowTemplate, int32_t& counter,
                                       int32_t last);
    // Writes every folder below the parent, whatever the page size, numbered from counter on.
    static std::string BuildFolderTree(cContext& context, ListTree& list,
                                       const std::string& rowTemplate, int32_t parentID,
                                       int32_t level, int32_t& counter);

    // Tokens.
    static void ExpandFolderParts(cContext& context, int32_t folderID,
                                  const std::vector<std::string*>& texts,
                                  TextUse use = TextUse::Page);
    static void ApplyAddLinks(cContext& context, std::string& text);
    static void ReplaceFolderTokens(cContext& context, kdx::ado::Recordset* rs, std::string& text,
                                    int32_t lineNumber, TextUse use = TextUse::Page);
    // The same for a row already read (nullptr: none).
    static void ReplaceFolderTokens(cContext& context, const ReadMemo::FolderColumns* row,
                                    std::string& text, int32_t lineNumber,
                                    TextUse use = TextUse::Page);
    // Appends the plan's template filled with the folder tokens of the list's current row;
    // what ReplaceFolderTokens gives on a copy of it.
    static void AppendFolderRow(cContext& context, kdx::ado::Recordset* rs,
                                const FolderRowPlan& plan, int32_t lineNumber, std::string& out);
    static void FillValidTagsCombos(cContext& context, std::string& text);
};

}  // namespace keldrix
