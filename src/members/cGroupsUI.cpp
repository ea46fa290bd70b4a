#include "members/cGroupsUI.h"

#include <algorithm>

#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"
#include "members/cGroupsBL.h"
#include "members/cUsersUI.h"
#include "platform/asp/asp.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::ado::Recordset;
using kdx::vb::Replace;

namespace {

// The handlers of this range name the initial action as the next page.
void NextIsInitial(cContext& context) {
    context.SetActionID(context.InitialAction());
}

}  // namespace

void cGroupsUI::DispatchAction(cContext& context, int32_t& action) {
    // The pages about one group need it to exist: without it they would show its tokens raw.
    if (action == 3560 || action == 3580 || action == 3590) {
        auto group = cGroupsBL::GetGroup(context.Connection(), context.RequestGID());
        const bool found = group && !group->EOF();
        if (group) group->Close();
        if (!found) {
            mglobal::ReportMissing(context, "group");
            return;
        }
    }
    switch (action) {
        case 3500:
            context.SetInitialAction(3500);
            ShowGroupListPage(context);
            break;
        case 3510:
            ShowTemplatePage(context, "[page_addgroup]");
            break;
        case 3520:
            DoAddGroup(context);
            NextIsInitial(context);
            break;
        case 3540:
            DoDeleteGroups(context);
            NextIsInitial(context);
            break;
        case 3560:
            ShowTemplatePage(context, "[page_editgroup]");
            break;
        case 3570:
            DoUpdateGroup(context);
            NextIsInitial(context);
            break;
        case 3580:
            context.SetInitialAction(3580);
            ShowGroupMembersPage(context);
            break;
        case 3590:
            ShowGroupNonMembersPage(context);
            break;
        case 3600:
            DoAddGroupMembers(context);
            NextIsInitial(context);
            break;
        case 3610:
            DoDeleteGroupMembers(context);
            NextIsInitial(context);
            break;
        default:
            break;
    }
}

void cGroupsUI::ShowListPage(cContext& context, int32_t layoutKey, Recordset* list,
                             const PartsFiller& fillParts, const RowFiller& fillRow) {
    context.SetPagePending(false);

    std::string header, rowTemplate, footer;
    if (auto layout = mglobal::OpenFolderRecordset(context.Connection(), layoutKey, true);
        layout && !layout->EOF()) {
        header = layout->Value("Header").AsString();
        mglobal::LowerCaseTokens(header);
        rowTemplate = layout->Value("BodyFolder").AsString();
        mglobal::LowerCaseTokens(rowTemplate);
        context.FillPage(rowTemplate);
        footer = layout->Value("Footer").AsString();
        mglobal::LowerCaseTokens(footer);
        context.SetRecordsPerPage(layout->Value("MsgPerPage").AsLong(0));
    }

    bool hasRows = list && list->IsOpen() && !(list->BOF() && list->EOF());
    context.SetRecordCount(hasRows ? std::max(list->RecordCount(), 0) : 0);
    int32_t first = context.RecordToStartWith();
    if (hasRows && first > 1) list->Move(first - 1);

    fillParts(context, {&header, &footer});
    context.Write(header);

    std::string body;
    int32_t line = first;
    const int32_t last = context.LastRecord();
    while (hasRows && !list->EOF()) {
        std::string row = rowTemplate;
        fillRow(*list, row, line);
        body += row;
        if (last > 0 && line >= last) break;
        ++line;
        if (!list->MoveNext().ok()) break;
    }
    context.Write(body);
    context.Write(footer);
}

void cGroupsUI::ShowListPage(cContext& context, int32_t layoutKey, Recordset* list) {
    std::string gid = context.RequestGID();
    ShowListPage(
        context, layoutKey, list,
        [&gid](cContext& c, const std::vector<std::string*>& parts) {
            FillGroupTokens(c, gid, parts);
        },
        [](Recordset& rs, std::string& row, int32_t line) {
            ReplaceGroupTokens(&rs, row, line);
            cUsersUI::ReplaceUserTokens(&rs, row, line);
        });
}

void cGroupsUI::ReplaceGroupTokens(Recordset* rs, std::string& text, int32_t lineNumber) {
    const std::string line = std::to_string(lineNumber);
    text = Replace(text, "[field_selection]", line);
    text = Replace(text, "[linenumber]", line);
    if (auto v = RowValue(rs, "ID")) {
        text = Replace(text, "[groupname]", MemberText(v->AsString()));
        // The name as it stands in a link's address ("gid="), URL-encoded.
        text = Replace(text, "[groupnameurl]", kdx::asp::UrlEncode(v->AsString()));
    }
    if (auto v = RowValue(rs, "Description"))
        text = Replace(text, "[groupdescription]", MemberText(v->AsString()));
    if (auto v = RowValue(rs, "System"); v && v->AsBool())
        text = Replace(text, "[groupsystem]", "CHECKED");
}

void cGroupsUI::FillGroupTokens(cContext& context, std::string_view groupName,
                                const std::vector<std::string*>& texts) {
    auto group = cGroupsBL::GetGroup(context.Connection(), groupName);
    for (std::string* text : texts) {
        context.FillPage(*text);
        ReplaceGroupTokens(group.get(), *text, 1);
    }
}

std::string cGroupsUI::GetGroupsComboBox(cContext& context) {
    std::string box = "<SELECT Name=\"GroupsList\">";
    auto groups = cGroupsBL::GetGroupList(context.Connection(), "", false);
    bool first = true;
    while (groups && !groups->EOF()) {
        std::string name = MemberText(groups->Value("ID").AsString());
        box +=
            first ? "<OPTION SELECTED>" + name + "</OPTION>" : "\r\n<OPTION>" + name + "</OPTION>";
        first = false;
        if (!groups->MoveNext().ok()) break;
    }
    return box + "</SELECT>";
}

void cGroupsUI::ForEachPostedValue(cContext& context,
                                   const std::function<void(const std::string&)>& op) {
    auto values = context.GetFormValues("");
    if (!values) return;
    for (const std::string& value : *values) {
        std::string failure = ErrorTextOf([&] { op(value); });
        if (!failure.empty()) context.SetErrorMessage(failure);
    }
}

void cGroupsUI::DoAddGroup(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    std::string failure = ErrorTextOf([&] {
        cGroupsBL::AddGroup(context.User(), context.Connection(),
                            context.FormField("GroupName").value_or(""),
                            context.FormField("GroupDescription").value_or(""));
    });
    if (!failure.empty()) context.SetErrorMessage(failure);
}

void cGroupsUI::DoUpdateGroup(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    std::string failure = ErrorTextOf([&] {
        cGroupsBL::UpdateGroup(context.User(), context.Connection(), context.RequestGID(),
                               context.FormField("GroupDescription").value_or(""));
    });
    if (!failure.empty()) context.SetErrorMessage(failure);
}

void cGroupsUI::DoDeleteGroups(cContext& context) {
    ForEachPostedValue(context, [&](const std::string& group) {
        cGroupsBL::DeleteGroup(context.User(), context.Connection(), group);
    });
}

void cGroupsUI::DoAddGroupMembers(cContext& context) {
    std::string gid = context.RequestGID();
    ForEachPostedValue(context, [&](const std::string& login) {
        cGroupsBL::AddGroupMember(context.User(), context.Connection(), gid, login);
    });
}

void cGroupsUI::DoDeleteGroupMembers(cContext& context) {
    std::string gid = context.RequestGID();
    ForEachPostedValue(context, [&](const std::string& login) {
        cGroupsBL::DeleteGroupMember(context.User(), context.Connection(), gid, login);
    });
}

void cGroupsUI::ShowGroupListPage(cContext& context) {
    auto list =
        cGroupsBL::GetGroupList(context.Connection(), context.SortBy(), context.SortOrder());
    ShowListPage(context, -3500, list.get());
}

void cGroupsUI::ShowGroupMembersPage(cContext& context) {
    auto list =
        cGroupsBL::GetGroupMembers(context.User(), context.Connection(), context.RequestGID(),
                                   context.SortBy(), context.SortOrder());
    ShowListPage(context, -3600, list.get());
}

void cGroupsUI::ShowGroupNonMembersPage(cContext& context) {
    auto list =
        cGroupsBL::GetGroupNonMembers(context.User(), context.Connection(), context.RequestGID(),
                                      context.SortBy(), context.SortOrder());
    ShowListPage(context, -3700, list.get());
}

void cGroupsUI::ShowTemplatePage(cContext& context, std::string_view pageName) {
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, pageName);
    context.FillPage(page);
    FillGroupTokens(context, context.RequestGID(), {&page});
    context.Write(page);
}

}  // namespace keldrix
