#include "content/cFoldersUI.h"

#include <algorithm>
#include <climits>

#include <unordered_set>
#include <utility>
#include <vector>

#include "content/ListTree.h"
#include "content/Outline.h"
#include "content/cFoldersBL.h"
#include "content/cMessagesBL.h"
#include "content/cMessagesUI.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"
#include "members/cSecurityBL.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::ado::Recordset;

namespace {

constexpr int32_t kModerationQueue = 2560;

bool OnForumPage(const cContext& context) {
    return context.IsPage("keldrix.asp");
}

bool IsQueue(const cContext& context) {
    return context.ActionID() == kModerationQueue;
}

void NextIsInitial(cContext& context) {
    context.SetActionID(context.InitialAction());
}

// Runs one business call; its failure becomes the error message (the last one stays).
template <class F>
void Keep(cContext& context, F&& call) {
    std::string failure = ErrorTextOf(std::forward<F>(call));
    if (!failure.empty()) context.SetErrorMessage(std::move(failure));
}

// The ids of the posted values that begin with the letter, in form order; a value that is
// not a whole number is passed over.
std::vector<int32_t> PostedIDs(const cContext& context, std::string_view letter) {
    std::vector<int32_t> ids;
    if (auto values = context.GetFormValues(letter)) {
        for (const std::string& v : *values)
            if (auto id = kdx::vb::CLng(v)) ids.push_back(*id);
    }
    return ids;
}

// Runs the folder operation, then the message operation, on every selected item.
template <class FolderOp, class MessageOp>
void ForEachSelected(cContext& context, FolderOp folderOp, MessageOp messageOp) {
    for (int32_t id : PostedIDs(context, "f")) Keep(context, [&] { folderOp(id); });
    for (int32_t id : PostedIDs(context, "m")) Keep(context, [&] { messageOp(id); });
}

// The layout editor, its store and its preview show and change any folder's layout, and the
// preview writes posted HTML into the page: administrators only. A refusal writes nothing
// and leaves the error message, so the frame shows the error page.
bool LayoutEditorAllowed(cContext& context) {
    if (cSecurityBL::IsAdministrator(context.Connection(), context.User().LoginName())) return true;
    context.SetErrorMessage(RefusalText());
    return false;
}

bool IsLayoutAction(int32_t action) {
    return action == 2900 || (action >= 2905 && action <= 2908) || action == 2910 || action == 2920;
}

// The pages that show the request's folder "fid" (its tokens, its rows or its layout).
bool ShowsRequestFolder(int32_t action) {
    switch (action) {
        case 2500:
        case 2502:
        case 2503:
        case 2505:
        case 2506:
        case 2510:
        case 2590:
        case 2610:
            return true;
        default:
            return IsLayoutAction(action) && action != 2910;
    }
}

// The forms about the request's folder "fid" (add a sub-folder, edit it, edit its layout):
// without a folder named they have nothing to show.
bool NeedsRequestFolder(int32_t action) {
    return action == 2510 || action == 2590 || (IsLayoutAction(action) && action != 2910);
}

// The number of folders the full tree lists under the parent, at every depth: the rows its
// pages share with the messages.
int32_t CountTreeFolders(cContext& context, int32_t parentID) {
    auto rs = cFoldersBL::GetFolderList(
        context.User(), context.Connection(), context.ShowsApprovedOnly(), context.SortTable(),
        context.SortBy(), context.SortOrder(), false, context.ValueToSearch());
    ListTree list(rs.get(), "ParentID");
    const int32_t n = list.CountBelow(parentID);
    if (rs) rs->Close();
    return n;
}

// The open id of one depth of an open path (item depth + 1), or nullopt.
std::optional<int32_t> OpenID(std::string_view path, int32_t depth) {
    return OpenPathID(mglobal::GetListItem(path, depth + 1));
}

}  // namespace

// ---- dispatch ----

bool cFoldersUI::LacksRequestFolder(cContext& context) {
    return context.FolderID() < 1 || mglobal::NamesMissingFolder(context);
}

void cFoldersUI::DispatchAction(cContext& context, int32_t& action) {
    cUser& user = context.User();
    auto outlineView = [&user] {
        if (user.FolderViewType() == 1) user.SetFolderViewType(2);
    };
    if (IsLayoutAction(action) && !LayoutEditorAllowed(context)) return;
    if ((ShowsRequestFolder(action) && mglobal::NamesMissingFolder(context)) ||
        (NeedsRequestFolder(action) && LacksRequestFolder(context))) {
        mglobal::ReportMissing(context, "folder");
        return;
    }
    switch (action) {
        case 2500:
            // The home names the root folder when the request names none.
            if (context.FolderID() < 1)
                context.SetFolderID(cFoldersBL::GetRootFolderID(context.Connection()));
            ShowTemplatePage(context, "[page_foldersmain]");
            break;
        case 2502:
            outlineView();
            ShowSystemFolderPage(context, -2500);
            break;
        case 2503:
            outlineView();
            ShowSystemFolderPage(context, -100);
            break;
        case 2505:
            context.SetInitialAction(2505);
            user.SetFolderViewType(1);
            ShowSystemFolderPage(context, -2550);
            break;
        case 2506: {
            context.SetInitialAction(2506);
            user.SetFolderViewType(1);
            if (context.FolderID() < 1)
                context.SetFolderID(cFoldersBL::GetRootFolderID(context.Connection()));
            const int32_t folder = context.FolderID();
            if (cSecurityBL::CanAccessFolder(context.Connection(), user, folder) &&
                (!context.ShowsApprovedOnly() ||
                 cFoldersBL::MayShowFolder(context.Connection(), user, folder))) {
                ShowFolderPage(context, folder, folder, folder, "", "", false);
            } else {
                context.SetPagePending(true);
                context.SetErrorMessage(kInsufficientRights);
            }
            break;
        }
        case 2510:
            ShowTemplatePage(context,
                             OnForumPage(context) ? "[page_addfolder]" : "[page_addfolderadmin]");
            break;
        case 2520:
            DoAddFolder(context);
            break;
        case 2540:
            ShowTemplatePage(context, "[page_folderaddedmoderated]");
            NextIsInitial(context);
            break;
        case 2550:
            DoDeleteSelected(context);
            NextIsInitial(context);
            break;
        case 2560:
            context.SetInitialAction(2560);
            user.SetFolderViewType(1);
            user.SetMessageViewType(1);
            ShowSystemFolderPage(context, -2600);
            break;
        case 2570:
            DoApproveSelected(context);
            NextIsInitial(context);
            break;
        case 2580:
            DoUnapproveSelected(context);
            NextIsInitial(context);
            break;
        case 2590:
            ShowTemplatePage(context, "[page_editfolder]");
            break;
        case 2600:
            DoUpdateFolder(context);
            NextIsInitial(context);
            break;
        case 2610:
            user.SetFolderViewType(4);
            ShowMoveTargetPage(context, -2800);
            break;
        case 2620:
            DoMoveSelected(context);
            context.SetActionID(2505);
            break;
        case 2900:
            ShowTemplatePage(context, "[page_customizefolder]");
            break;
        case 2905:
            ShowTemplatePage(context, "[page_editfolderheader]");
            break;
        case 2906:
            ShowTemplatePage(context, "[page_editfolderbodyfolder]");
            break;
        case 2907:
            ShowTemplatePage(context, "[page_editfolderbodymessage]");
            break;
        case 2908:
            ShowTemplatePage(context, "[page_editfolderfooter]");
            break;
        case 2910:
            DoSaveFolderPart(context);
            context.SetActionID(2920);
            break;
        case 2920:
            ShowFolderPreviewPage(context);
            break;
        case 2950: {
            user.SetMessageViewType(1);
            auto found = cMessagesBL::GetMessagePage(
                user, context.Connection(), -1, context.ShowsApprovedOnly(), context.SortTable(),
                context.SortBy(), context.SortOrder(), false, context.ValueToSearch(), 1, 1, 1);
            const bool any = found && !found->EOF();
            if (found) found->Close();
            if (any)
                ShowSystemFolderPage(context, -10);
            else
                ShowTemplatePage(context, "[page_searchwithoutresult]");
            break;
        }
        default:
            break;
    }
}

// ---- pages ----

void cFoldersUI::ShowTemplatePage(cContext& context, std::string_view templateName) {
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, templateName);
    context.FillPage(page);
    ExpandFolderParts(context, context.FolderID(), {&page});
    FillValidTagsCombos(context, page);
    context.Write(page);
}

void cFoldersUI::ShowFolderPage(cContext& context, int32_t layoutFolderID, int32_t listParentID,
                                int32_t folderID, std::string_view partText,
                                std::string_view partName, bool preview) {
    context.SetPagePending(false);
    kdx::ado::Connection& connection = context.Connection();
    if (folderID < 1 || listParentID < 0) {
        const int32_t root = cFoldersBL::GetRootFolderID(connection);
        if (folderID < 1) folderID = root;
        if (listParentID < 0) listParentID = root;
    }

    // The layout row by its id: four parts and the page size.
    struct Part {
        const char* name;
        std::string text;
    } parts[4] = {{"Header", ""}, {"BodyFolder", ""}, {"BodyMessage", ""}, {"Footer", ""}};
    int32_t perPage = 0;
    if (auto layout = context.Config().GetLayout(connection, layoutFolderID)) {
        parts[0].text = std::move(layout->header);
        parts[1].text = std::move(layout->bodyFolder);
        parts[2].text = std::move(layout->bodyMessage);
        parts[3].text = std::move(layout->footer);
        perPage = layout->perPage;
    }
    for (Part& p : parts) {
        if (preview && partName == p.name) p.text = std::string(partText);
        mglobal::LowerCaseTokens(p.text);
    }
    std::string& header = parts[0].text;
    std::string& bodyFolder = parts[1].text;
    std::string& bodyMessage = parts[2].text;
    std::string& footer = parts[3].text;

    // The counts of the two lists. The moderation queue pages through what it lists: the
    // unapproved folders and messages.
    const bool approvedOnly = context.ShowsApprovedOnly();
    const cUser& user = context.User();
    context.SetRecordsPerPage(perPage);
    // The message list's whole count, where the database keeps it (the paging bar's is capped).
    std::optional<int32_t> listedRows;
    if (IsQueue(context)) {
        auto countRows = [](std::unique_ptr<Recordset> rs) {
            int32_t n = 0;
            for (; rs && !rs->EOF(); rs->MoveNext()) ++n;
            return n;
        };
        context.SetRecordCount(countRows(cFoldersBL::GetUnapprovedFolders(
            user, connection, context.SortTable(), context.SortBy(), context.SortOrder())));
        context.SetMessageCount(cMessagesBL::CountUnapprovedMessages(user, connection));
    } else {
        context.SetRecordCount(cFoldersBL::CountChildFolders(connection, listParentID, approvedOnly,
                                                             context.ValueToSearch()));
        // The outline and the tree page through threads, as the page lists them. The paging
        // bar asks only whether the rows pass the page size and whether rows follow this
        // page: the count stops where both answers are known.
        int32_t atMost = 0;
        if (perPage > 0) {
            const int64_t first = context.RecordToStartWith();
            const int64_t needed =
                std::max<int64_t>(int64_t{perPage} + 1, first + perPage) - context.RecordCount();
            atMost = static_cast<int32_t>(std::clamp<int64_t>(needed, 1, INT32_MAX));
        }
        context.SetMessageCount(cMessagesBL::CountListedRows(
            user, connection, folderID, approvedOnly, context.SortTable(), context.SortBy(),
            context.SortOrder(), preview, context.ValueToSearch(), user.MessageViewType(), atMost,
            &listedRows));
    }

    ExpandFolderParts(context, folderID, {&header, &footer});
    context.Write(header);

    const int32_t first = context.RecordToStartWith();
    const int32_t last = context.LastRecord();  // 0: one page holds every row
    int32_t folderRows = 0;
    if (first <= context.RecordCount())
        folderRows = WriteFolderRows(context, listParentID, bodyFolder, preview, first, last);
    // The full tree writes every folder below the top-level rows of the page, whatever the
    // page size: the page size and the paging bar count only those top-level rows, and the
    // messages are numbered on after every folder of the tree, so that no number repeats.
    const bool fullTree = !IsQueue(context) && user.FolderViewType() == 4;
    int32_t pageRows = folderRows;
    if (fullTree) {
        const int32_t top = first <= context.RecordCount() ? context.RecordCount() - first + 1 : 0;
        pageRows = perPage > 0 ? std::min(top, perPage) : top;
    }
    if (!(perPage > 0 && pageRows >= perPage)) {
        const int32_t firstRecord = first - context.RecordCount() + pageRows;
        int32_t line =
            fullTree ? firstRecord + CountTreeFolders(context, listParentID) : first + folderRows;
        const int32_t lastLine = fullTree && perPage > 0
                                     ? static_cast<int32_t>(std::min<int64_t>(
                                           int64_t{line} + perPage - pageRows - 1, INT32_MAX))
                                     : last;
        cMessagesUI::WriteMessageRows(context, folderID, bodyMessage, preview, firstRecord, line,
                                      lastLine, listedRows);
    }
    context.Write(footer);
}

void cFoldersUI::ShowSystemFolderPage(cContext& context, int32_t key) {
    const int32_t layout = cFoldersBL::GetFirstChildFolderID(context.Connection(), key);
    ShowFolderPage(context, layout, context.FolderID(), context.FolderID(), "", "", false);
}

void cFoldersUI::ShowMoveTargetPage(cContext& context, int32_t key) {
    if (auto values = context.GetFormValues("")) {
        std::string list;
        for (const std::string& v : *values) list = mglobal::AddListItem(list, v);
        context.SetListItems(std::move(list));
    }
    const int32_t layout = cFoldersBL::GetFirstChildFolderID(context.Connection(), key);
    ShowFolderPage(context, layout, 0, context.FolderID(), "", "", false);
}

void cFoldersUI::ShowFolderPreviewPage(cContext& context) {
    // The posted part is shown as a page of its own origin: it renders, but runs no script
    // and submits no form in the forum's name.
    if (kdx::asp::Response* response = context.Response())
        response->AddHeader("Content-Security-Policy", "sandbox");
    const int32_t folder = context.FolderID();
    ShowFolderPage(context, folder, folder, folder, context.FormField("FolderPart").value_or(""),
                   context.FormField("FieldName").value_or(""), true);
}

// ---- handlers ----

void cFoldersUI::DoAddFolder(cContext& context) {
    // Its fields come only from a posted form; a link to it shows the page it came from, or
    // the add-folder form when it names none.
    if (!context.HasPostedForm()) {
        const int32_t back = context.InitialAction();
        context.SetActionID(back > 0 && back != 2520 ? back : 2510);
        return;
    }
    Keep(context, [&] {
        cFoldersBL::AddFolder(context.User(), context.Connection(), context.FolderID(),
                              context.FormField("FolderName").value_or(""),
                              context.FormField("FolderDescription").value_or(""));
    });
    const bool moderated = cSecurityBL::IsFolderAdditionModerated(
        context.Connection(), context.User().LoginName(), context.FolderID());
    context.SetActionID(moderated ? 2540 : context.InitialAction());
}

void cFoldersUI::DoApproveSelected(cContext& context) {
    const cUser& user = context.User();
    const size_t folders = PostedIDs(context, "f").size(),
                 messages = PostedIDs(context, "m").size();
    auto count = [](size_t n, std::string_view one, std::string_view many) {
        return n == 1 ? "1 " + std::string(one) : std::to_string(n) + " " + std::string(many);
    };
    if (folders + messages == 0)
        context.SetNotice("Nothing was selected: nothing was approved.");
    else if (folders == 0)
        context.SetNotice("Approved " + count(messages, "message", "messages") + ".");
    else if (messages == 0)
        context.SetNotice("Approved " + count(folders, "folder", "folders") + ".");
    else
        context.SetNotice("Approved " + count(folders, "folder", "folders") + " and " +
                          count(messages, "message", "messages") + ".");
    ForEachSelected(
        context, [&](int32_t id) { cFoldersBL::ApproveFolder(user, context.Connection(), id); },
        [&](int32_t id) {
            cMessagesBL::ApproveMessage(context, user.LoginName(), context.Connection(), id);
        });
}

void cFoldersUI::DoUnapproveSelected(cContext& context) {
    const cUser& user = context.User();
    ForEachSelected(
        context, [&](int32_t id) { cFoldersBL::UnapproveFolder(user, context.Connection(), id); },
        [&](int32_t id) { cMessagesBL::UnapproveMessage(user, context.Connection(), id); });
}

void cFoldersUI::DoDeleteSelected(cContext& context) {
    ForEachSelected(
        context, [&](int32_t id) { cFoldersBL::DeleteFolder(context, id); },
        [&](int32_t id) { cMessagesBL::DeleteMessage(context, id); });
}

void cFoldersUI::DoUpdateFolder(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    auto text = [&context](std::string_view name) { return context.FormField(name).value_or(""); };
    Keep(context, [&] {
        cFoldersBL::UpdateFolder(
            context.User(), context.Connection(), LeadingNumber(text("FolderID")),
            text("FolderName"), text("FolderDescription"), LeadingNumber(text("FolderMaxMsgAge")),
            LeadingNumber(text("FolderMaxMsgPerPage")), LeadingNumber(text("FolderApproved")) != 0);
    });
}

void cFoldersUI::DoMoveSelected(cContext& context) {
    auto values = context.GetFormValues("");
    if (!values) return;
    auto target = kdx::vb::CLng(values->front());
    if (!target) return;  // the pages post a folder id first; anything else moves nothing
    const cUser& user = context.User();
    const std::string& items = context.ListItems();
    for (int32_t k = 1;; ++k) {
        const std::string item = mglobal::GetListItem(items, k);
        if (item.empty()) break;
        auto id = kdx::vb::CLng(item.substr(1));
        if (!id) continue;
        if (item[0] == 'f')
            Keep(context,
                 [&] { cFoldersBL::MoveFolder(user, context.Connection(), *id, *target); });
        else if (item[0] == 'm')
            Keep(context,
                 [&] { cMessagesBL::MoveMessage(user, context.Connection(), *id, *target); });
    }
}

void cFoldersUI::DoSaveFolderPart(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    Keep(context, [&] {
        cFoldersBL::UpdateFolderField(context.User(), context.Connection(), context.FolderID(),
                                      context.FormField("FieldName").value_or(""),
                                      context.FormField("FolderPart").value_or(""));
    });
}

// ---- rows ----

int32_t cFoldersUI::WriteFolderRows(cContext& context, int32_t listParentID,
                                    std::string& rowTemplate, bool preview, int32_t first,
                                    int32_t last) {
    cUser& user = context.User();
    const bool queue = IsQueue(context);
    int32_t counter = first < 1 ? 1 : first;
    context.FillPage(rowTemplate);

    std::unique_ptr<Recordset> rs =
        queue ? cFoldersBL::GetUnapprovedFolders(user, context.Connection(), context.SortTable(),
                                                 context.SortBy(), context.SortOrder())
              : cFoldersBL::GetFolderList(user, context.Connection(), context.ShowsApprovedOnly(),
                                          context.SortTable(), context.SortBy(),
                                          context.SortOrder(), preview, context.ValueToSearch());
    ListTree list(rs.get(), "ParentID");
    if (!queue && list.HasRows() && !list.Goto(list.FirstChild(listParentID))) list.MoveToEnd();
    if (list.OnRow() && first > 1) rs->Move(first - 1);

    std::string rows;
    const std::string none;
    switch (user.FolderViewType()) {
        case 2: {
            if (context.FolderToExpand().empty()) {
                if (context.FolderID() < 1)
                    context.SetFolderID(cFoldersBL::GetRootFolderID(context.Connection()));
                context.SetFolderToExpand(
                    mglobal::AddListItem("", std::to_string(context.FolderID())));
            }
            const cConfig& config = context.Config();
            rows = BuildFolderOutline(
                context, list, rowTemplate, config.GetTemplate("[icon_folderblank]"),
                config.GetTemplate("[do_collapsefolder]"), config.GetTemplate("[do_expandfolder]"),
                listParentID, 0, "", counter, last);
            break;
        }
        case 4:
            rows = BuildFolderTree(context, list, rowTemplate, listParentID, 0, counter);
            break;
        default:
            if (queue && rs)
                rows = BuildFolderList(context, *rs, rowTemplate, counter, last);
            else
                rows = BuildFolderOutline(context, list, rowTemplate, none, none, none,
                                          listParentID, 0, "", counter, last);
            break;
    }
    if (rs) rs->Close();
    context.Write(rows);
    return std::max(0, counter - std::max(first, 1));
}

std::string cFoldersUI::BuildFolderOutline(
    cContext& context, ListTree& list, const std::string& rowTemplate,
    const std::string& indentIcon, const std::string& collapseLink, const std::string& expandLink,
    int32_t parentID, int32_t level, const std::string& path, int32_t& counter, int32_t last) {
    // The links of each level the walk stands in, prepared once per open folder above.
    std::string collapse = collapseLink;
    context.Config().FillTemplates(collapse);
    std::string expand = expandLink;
    context.Config().FillTemplates(expand);
    auto prepare = [&](int32_t at, std::string levelPath) {
        OutlineLevel l{std::move(levelPath), Repeat(indentIcon, at),
                       OpenID(context.FolderToExpand(), at), collapse};
        ReplaceToken(l.collapse, "[foldertoexpand]", l.path);
        context.FillPage(l.collapse);
        return l;
    };
    auto pageFull = [&] { return level == 0 && last > 0 && counter > last; };
    if (level > ListTree::kMaxDepth || pageFull()) return std::string();
    Recordset* rs = list.List();
    const FolderRowPlan plan(rowTemplate);
    return WalkOutline(
        context, list, parentID, level, prepare(level, path), "[foldertoexpand]", expand,
        indentIcon, true,
        [&](int32_t below, std::string& row) {
            AppendFolderRow(context, rs, plan, counter, row);
            if (level + below == 0) ++counter;
        },
        // A first sub-folder's link has its "[folderid]" forced to 0.
        [&](std::string& link) {
            ReplaceToken(link, "[folderid]", "0");
            ReplaceFolderTokens(context, rs, link, counter);
        },
        prepare, pageFull);
}

std::string cFoldersUI::BuildFolderList(cContext& context, Recordset& list,
                                        const std::string& rowTemplate, int32_t& counter,
                                        int32_t last) {
    const FolderRowPlan plan(rowTemplate);
    std::string out;
    while (!list.EOF() && !(last >= 1 && counter > last)) {
        AppendFolderRow(context, &list, plan, counter, out);
        ++counter;
        if (!list.MoveNext().ok()) break;
    }
    return out;
}

std::string cFoldersUI::BuildFolderTree(cContext& context, ListTree& list,
                                        const std::string& rowTemplate, int32_t parentID,
                                        int32_t level, int32_t& counter) {
    // Every folder below the parent, whatever the page size, however deep.
    const std::string& icon = context.Config().GetTemplate("[icon_folderblank]");
    const FolderRowPlan plan(rowTemplate);
    std::string out;
    std::string row;  // one buffer for every row
    list.WalkTree(
        parentID,
        [&](int32_t below) {
            row.clear();
            AppendFolderRow(context, list.List(), plan, counter, row);
            ReplaceToken(row, "[expandtype]", Repeat(icon, level + below));
            out += row;
            ++counter;
            return true;
        },
        [] { return false; });
    return out;
}

// ---- tokens ----

void cFoldersUI::ExpandFolderParts(cContext& context, int32_t folderID,
                                   const std::vector<std::string*>& texts, TextUse use) {
    // The row is kept across requests while the folders stay as they are.
    const auto folder = ReadMemo::FolderColumnsRow(context.Connection(), folderID);
    for (std::string* text : texts) {
        ApplyAddLinks(context, *text);
        context.FillPage(*text);
        ReplaceFolderTokens(context, folder.get(), *text, 1, use);
    }
}

void cFoldersUI::ApplyAddLinks(cContext& context, std::string& text) {
    const std::string& login = context.User().LoginName();
    if ((HasToken(text, "[do_addfolder]") || HasToken(text, "[url_showaddfolderpage]")) &&
        !cSecurityBL::CanAddFolder(context.Connection(), login, context.FolderID())) {
        ReplaceToken(text, "[do_addfolder]", "");
        ReplaceToken(text, "[url_showaddfolderpage]", "[url_showinsufficientright]");
    }
    if ((HasToken(text, "[do_addmessage]") || HasToken(text, "[url_showaddmessagepage]")) &&
        !cSecurityBL::CanAddMessage(context.Connection(), login, context.FolderID())) {
        ReplaceToken(text, "[do_addmessage]", "");
        ReplaceToken(text, "[url_showaddmessagepage]", "[url_showinsufficientright]");
    }
}

namespace {

// The folder tokens in the order they are filled.
constexpr std::string_view kFolderTokens[] = {"[field_selection]",
                                              "[linenumber]",
                                              "[folderid]",
                                              "[folderparentid]",
                                              "[foldername]",
                                              "[folderdescription]",
                                              "[folderdatecreated]",
                                              "[foldermaxmsgage]",
                                              "[foldermaxmsgperpage]",
                                              "[folderheader]",
                                              "[folderbodyfolder]",
                                              "[folderbodymessage]",
                                              "[folderfooter]",
                                              "[folderapproved]",
                                              "[folderapprovedreadable]",
                                              "[folderapprovedhtmlcheck]",
                                              "[numberoffolders]",
                                              "[numberofmessages]"};

// Gives the folder tokens' values of a row (nullptr: none) to a token sink, in their order.
template <class Sink>
void PutFolderValues(cContext& context, const ReadMemo::FolderColumns* row, int32_t lineNumber,
                     TextUse use, Sink& sink) {
    size_t next = 0;
    auto put = [&](auto&& value) { sink.Put(next++, std::forward<decltype(value)>(value)); };
    put([&] { return std::to_string(lineNumber); });
    put([&] { return LineText(lineNumber); });
    if (!row) return;

    const bool approved = row->approved;
    const int32_t id = row->numericID;

    put([&] { return std::string_view(row->id); });
    put([&] { return std::string_view(row->parentID); });
    put([&] { return ShownText(row->title, use); });
    put([&] { return ShownText(row->description, use); });
    put([&] { return row->created ? row->created->ShortDate() : std::string(); });
    put([&] { return std::string_view(row->maxMsgAge); });
    put([&] { return std::string_view(row->msgPerPage); });
    // The layout parts fill the editor's text boxes: encoded, so a part is shown and posted
    // back as stored and none of its tokens is read by what follows.
    put([&] { return ShownText(row->header, use); });
    put([&] { return ShownText(row->bodyFolder, use); });
    put([&] { return ShownText(row->bodyMessage, use); });
    put([&] { return ShownText(row->footer, use); });
    put([&] { return kdx::vb::BoolText(approved); });
    put([&] { return std::string_view(approved ? "Yes" : "No"); });
    put([&] { return std::string_view(approved ? "CHECKED" : ""); });
    const bool approvedOnly = context.ShowsApprovedOnly();
    put([&] {
        return std::to_string(cFoldersBL::CountChildFolders(context.Connection(), id, approvedOnly,
                                                            context.ValueToSearch()));
    });
    put([&] {
        const cUser& user = context.User();
        return std::to_string(cMessagesBL::CountMessages(
            user, context.Connection(), id, approvedOnly, context.SortTable(), context.SortBy(),
            context.SortOrder(), false, context.ValueToSearch(), user.MessageViewType()));
    });
}

}  // namespace

void cFoldersUI::ReplaceFolderTokens(cContext& context, Recordset* rs, std::string& text,
                                     int32_t lineNumber, TextUse use) {
    if (!OnRow(rs)) {
        ReplaceFolderTokens(context, static_cast<const ReadMemo::FolderColumns*>(nullptr), text,
                            lineNumber, use);
        return;
    }
    const ReadMemo::FolderColumns row = ReadMemo::FolderColumns::Of(*rs);
    ReplaceFolderTokens(context, &row, text, lineNumber, use);
}

void cFoldersUI::ReplaceFolderTokens(cContext& context, const ReadMemo::FolderColumns* row,
                                     std::string& text, int32_t lineNumber, TextUse use) {
    std::string scratch;
    FillTokens(
        text, kFolderTokens,
        [&](auto& sink) { PutFolderValues(context, row, lineNumber, use, sink); }, scratch);
}

FolderRowPlan::FolderRowPlan(std::string_view rowTemplate)
    : template_(rowTemplate), tokens_(rowTemplate, kFolderTokens) {}

void cFoldersUI::AppendFolderRow(cContext& context, Recordset* rs, const FolderRowPlan& plan,
                                 int32_t lineNumber, std::string& out) {
    std::optional<ReadMemo::FolderColumns> row;
    if (OnRow(rs)) row = ReadMemo::FolderColumns::Of(*rs);
    AppendFilled(out, plan.template_, plan.tokens_, kFolderTokens, [&](auto& sink) {
        PutFolderValues(context, row ? &*row : nullptr, lineNumber, TextUse::Page, sink);
    });
}

void cFoldersUI::FillValidTagsCombos(cContext& context, std::string& text) {
    static constexpr std::pair<const char*, const char*> kCombos[] = {
        {"[validtagsinheaderhtmlcombo]", "Header"},
        {"[validtagsinbodyfolderhtmlcombo]", "BodyFolder"},
        {"[validtagsinbodymessagehtmlcombo]", "BodyMessage"},
        {"[validtagsinfooterhtmlcombo]", "Footer"},
    };
    for (const auto& [token, part] : kCombos) {
        if (!HasToken(text, token)) continue;
        ReplaceToken(text, token,
                     mglobal::BuildTagSelectList(context.Connection(),
                                                 context.RequestItem("ftc").value_or(""), part));
    }
}

}  // namespace keldrix
