/*
 * Shows and changes the rights that groups hold on the context's current folder: a list page, a
 * grant form and the two actions that add and delete rows. DispatchAction picks the handler by
 * action number; after a grant or a revoke it sets the action back to the context's initial one.
 * The form builders and the parsers of posted values are two halves of one format, so the field
 * names, the group marker and the ", " separator must change on both sides together. Rights checks
 * and SQL are left to cSecurityBL, and failures of a grant end up as the context's error message.
 */
#include "members/cSecurityUI.h"

#include <optional>
#include <string_view>
#include <vector>

#include "content/cFoldersUI.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"
#include "members/cGroupsBL.h"
#include "members/cGroupsUI.h"
#include "members/cSecurityBL.h"
#include "platform/status.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::ado::Recordset;
using kdx::vb::Replace;

namespace {

// Being noreturn, it lets callers read the converted value right after their test without a
// further branch.
[[noreturn]] void TypeMismatch() {
    throw AppError(kdx::err::kTypeMismatch, "Type mismatch");
}

// A posted number: absent is 0; a text that does not convert fails.
int32_t PostedLong(const std::optional<std::string>& value) {
    if (!value) return 0;
    auto v = kdx::vb::CLng(*value);
    if (!v) TypeMismatch();
    return *v;
}

// A posted flag: "True"/"False" in any case or a number; absent is false.
bool PostedBool(const std::optional<std::string>& value) {
    if (!value) return false;
    auto v = kdx::vb::CBool(*value);
    if (!v) TypeMismatch();
    return *v;
}

// The groups a grant names: one name from the combo box, or the check boxes' names, each
// followed by the list marker ("A@KDXIS@, B@KDXIS@" when several are ticked).
std::vector<std::string> PostedGroups(const std::string& value) {
    constexpr std::string_view kMarker = "@KDXIS@";
    // A value that does not end in the marker is the combo box's single name and is taken whole,
    // so a group called "Sales, North" is not split at its comma.
    if (value.size() < kMarker.size() ||
        value.compare(value.size() - kMarker.size(), kMarker.size(), kMarker) != 0)
        return {value};
    std::vector<std::string> groups;
    size_t start = 0;
    // For "A@KDXIS@, B@KDXIS@" the first marker is found at 1 and gives "A"; the search resumes at
    // 8, finds the next marker at 11 and cuts out ", B", which becomes "B". It then resumes at 18,
    // the end of the text, and stops.
    for (size_t end; (end = value.find(kMarker, start)) != std::string::npos;
         start = end + kMarker.size()) {
        std::string_view item(value.data() + start, end - start);
        // Only items after the first carry the separator of the joined check boxes, so a first
        // name that itself begins with ", " keeps it.
        if (!groups.empty() && item.substr(0, 2) == ", ") item.remove_prefix(2);
        groups.emplace_back(item);
    }
    return groups;
}

// The codes a grant names: one number, or the ticked check boxes' numbers joined by ", ".
std::vector<int32_t> PostedCodes(const std::string& value) {
    std::vector<int32_t> codes;
    size_t start = 0;
    for (;;) {
        size_t end = value.find(", ", start);
        // For "16, 1024" the first pass takes two characters and goes on at 4; in the last pass
        // end is npos and substr stops at the end of the text. A piece that is no number throws,
        // and the whole list is dropped.
        codes.push_back(PostedLong(value.substr(start, end - start)));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return codes;
}

}  // namespace

void cSecurityUI::DispatchAction(cContext& context, int32_t& action) {
    switch (action) {
        case 5000:
            // Records the list as the action that 5020 and 5030 return to.
            context.SetInitialAction(5000);
            ShowAccessPermissionListPage(context);
            break;
        case 5010:
            ShowTemplatePage(context);
            break;
        case 5020:
            DoAddAccessPermission(context);
            context.SetActionID(context.InitialAction());
            break;
        case 5030:
            DoDeleteAccessPermissions(context);
            context.SetActionID(context.InitialAction());
            break;
        default:
            break;
    }
}

void cSecurityUI::DoAddAccessPermission(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    // A grant form sent with no group or no right ticked would store a row for nobody.
    const auto group = context.FormField("GroupsList");
    const auto code = context.FormField("AccessPermissionsList");
    if (!group || group->empty() || !code || code->empty()) {
        context.SetErrorMessage(
            AppError(AppErrorNumber, "Choose at least one group and one right to grant").Text());
        return;
    }
    bool external = false;
    std::vector<int32_t> codes;
    // Flag and codes are converted before the first row is written, so a malformed number stops
    // the whole grant instead of leaving half of it stored.
    std::string failure = ErrorTextOf([&] {
        external = PostedBool(context.FormField("IsExternalGroup"));
        codes = PostedCodes(*code);
    });
    if (!failure.empty()) return context.SetErrorMessage(failure);
    const std::string source = context.FormField("SourceDS").value_or("");
    std::string granted;
    // Every group is paired with every code, one row each: two groups and three codes make six
    // calls. Each call has its own error capture, so a refused pair does not stop the others, and
    // the page can carry both an error and a notice of what was granted.
    for (const std::string& name : PostedGroups(*group)) {
        for (int32_t permission : codes) {
            failure = ErrorTextOf([&] {
                cSecurityBL::AddFolderAccess(context.User(), context.Connection(),
                                             context.FolderID(), name, external, source,
                                             permission);
            });
            if (!failure.empty()) {
                context.SetErrorMessage(failure);
            } else {
                granted += (granted.empty() ? "" : "; ") + cSecurityBL::GetPermissionName(permission) +
                           " for the group " + name;
            }
        }
    }
    if (!granted.empty()) context.SetNotice("Right granted: " + granted + ".");
}

void cSecurityUI::DoDeleteAccessPermissions(cContext& context) {
    int32_t revoked = 0;
    cGroupsUI::ForEachPostedValue(context, [&](const std::string& pair) {
        // Each posted value holds the group name as its first list item and the code as its
        // second.
        std::string group = mglobal::GetListItem(pair, 1);
        auto code = kdx::vb::CLng(mglobal::GetListItem(pair, 2));
        if (!code) TypeMismatch();
        cSecurityBL::DeleteFolderAccess(context.User(), context.Connection(), context.FolderID(),
                                        group, *code);
        // Reached only when the delete did not throw. It counts the selected values handled, not
        // the rows removed.
        ++revoked;
    });
    // After a failure only the error is shown, even if some rights were already revoked.
    if (context.ErrorMessage().empty())
        context.SetNotice(revoked == 0   ? "No right was selected: nothing was revoked."
                          : revoked == 1 ? "1 right revoked."
                                         : std::to_string(revoked) + " rights revoked.");
}

void cSecurityUI::ReplaceAccessPermissionTokens(Recordset& rs, std::string& text,
                                                int32_t lineNumber) {
    auto text_of = [&rs](std::string_view column) {
        auto v = RowValue(&rs, column);
        return v ? v->AsString() : std::string();
    };
    auto code = RowValue(&rs, "Permission");
    // A row without a code gets 0 here, but both code tokens below test the value itself and
    // become empty rather than showing "0".
    int32_t permission = code ? code->AsLong(0) : 0;
    text = Replace(text, "[field_selection]", std::to_string(lineNumber));
    text = Replace(text, "[securityfolderid]", text_of("FolderID"));
    text = Replace(text, "[securitygroupname]", MemberText(text_of("GroupName")));
    auto external = RowValue(&rs, "IsExternalGroup");
    // The closing bracket is part of the token, so this does not touch the longer "readable" token
    // replaced next.
    text = Replace(text, "[securityisexternalgroup]",
                   kdx::vb::BoolText(external && external->AsBool()));
    text = Replace(text, "[securityisexternalgroupreadable]",
                   external && external->AsBool() ? "yes" : "no");
    text = Replace(text, "[securitysourceds]", MemberText(text_of("SourceDS")));
    text = Replace(text, "[securitypermission]", code ? std::to_string(permission) : "");
    text = Replace(text, "[securitypermissionstring]",
                   code ? cSecurityBL::GetPermissionName(permission) : "");
}

void cSecurityUI::ShowAccessPermissionListPage(cContext& context) {
    // The list is nullptr when the query fails, and is passed on as such. This method keeps
    // ownership, so the recordset lives until ShowListPage returns.
    auto list =
        cSecurityBL::GetFolderAccessList(context.User(), context.Connection(), context.FolderID(),
                                         context.SortBy(), context.SortOrder());
    cGroupsUI::ShowListPage(
        context, -5000, list.get(),
        [](cContext& c, const std::vector<std::string*>& parts) {
            cFoldersUI::ExpandFolderParts(c, c.FolderID(), parts);
        },
        &cSecurityUI::ReplaceAccessPermissionTokens);
}

void cSecurityUI::ShowTemplatePage(cContext& context) {
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, "[page_addaccesspermission]");
    context.FillPage(page);
    page = Replace(page, "[securityfolderid]", std::to_string(context.FolderID()));
    cFoldersUI::ExpandFolderParts(context, context.FolderID(), {&page});
    // Each control is built only if the template contains its token, which spares the group query
    // for templates that do not use it. The controls go in after FillPage and ExpandFolderParts,
    // so those two never work on the inserted group names.
    if (page.find("[html_comboboxgroups]") != std::string::npos)
        page = Replace(page, "[html_comboboxgroups]", cGroupsUI::GetGroupsComboBox(context));
    if (page.find("[html_comboboxaccesspermissions]") != std::string::npos)
        page = Replace(page, "[html_comboboxaccesspermissions]", GetAccessPermissionsComboBox());
    if (page.find("[html_checkboxesgroups]") != std::string::npos)
        page = Replace(page, "[html_checkboxesgroups]", GetGroupsCheckBoxes(context));
    if (page.find("[html_checkboxesaccesspermissions]") != std::string::npos)
        page =
            Replace(page, "[html_checkboxesaccesspermissions]", GetAccessPermissionsCheckBoxes());
    context.Write(page);
}

// The first right of the grant list is preselected, so this form always posts a code; PostedCodes
// reads it as a list of one.
std::string cSecurityUI::GetAccessPermissionsComboBox() {
    std::string box = "<SELECT Name=\"AccessPermissionsList\">";
    bool first = true;
    for (const auto& [name, code] : cSecurityBL::GetPermissionList()) {
        if (first) {
            box += "<OPTION VALUE=\"" + std::to_string(code) + "\" SELECTED>" + name + "</OPTION>";
        } else {
            box += "\r\n<OPTION VALUE=\"" + std::to_string(code) + "\">" + name + "</OPTION>";
        }
        first = false;
    }
    return box + "</SELECT>";
}

namespace {

// The three texts enter the HTML unchanged; the caller must pass them ready for a quoted attribute
// and for the label.
std::string CheckBox(std::string_view name, std::string_view value, std::string_view label) {
    return "<label class=\"kdxcheck\"><input type=\"checkbox\" name=\"" + std::string(name) +
           "\" value=\"" + std::string(value) + "\"> " + std::string(label) + "</label>\r\n";
}

}  // namespace

// All boxes share the combo box's field name, so DoAddAccessPermission reads either control the
// same way.
std::string cSecurityUI::GetAccessPermissionsCheckBoxes() {
    std::string boxes;
    for (const auto& [name, code] : cSecurityBL::GetPermissionList())
        boxes += CheckBox("AccessPermissionsList", std::to_string(code), name);
    return boxes;
}

std::string cSecurityUI::GetGroupsCheckBoxes(cContext& context) {
    std::string boxes;
    auto groups = cGroupsBL::GetGroupList(context.Connection(), "", false);
    // A null list gives no boxes, and the form is still shown.
    while (groups && !groups->EOF()) {
        const std::string name = MemberText(groups->Value("ID").AsString());
        // The marker is added to every name, so even a single ticked box is recognised by
        // PostedGroups as check box input.
        boxes += CheckBox("GroupsList", name + "@KDXIS@", name);
        // A failed move ends the loop with the boxes built so far; going on could repeat the same
        // row without end.
        if (!groups->MoveNext().ok()) break;
    }
    return boxes;
}

}  // namespace keldrix
