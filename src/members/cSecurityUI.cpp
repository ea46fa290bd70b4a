#include "members/cSecurityUI.h"

#include <optional>

#include "content/cFoldersUI.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"
#include "members/cGroupsUI.h"
#include "members/cSecurityBL.h"
#include "platform/status.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::ado::Recordset;
using kdx::vb::Replace;

namespace {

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

}  // namespace

void cSecurityUI::DispatchAction(cContext& context, int32_t& action) {
    switch (action) {
        case 5000:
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
    std::string failure = ErrorTextOf([&] {
        std::string group = context.FormField("GroupsList").value_or("");
        bool external = PostedBool(context.FormField("IsExternalGroup"));
        std::string source = context.FormField("SourceDS").value_or("");
        int32_t code = PostedLong(context.FormField("AccessPermissionsList"));
        cSecurityBL::AddFolderAccess(context.User(), context.Connection(), context.FolderID(),
                                     group, external, source, code);
        context.SetNotice("Right granted: " + cSecurityBL::GetPermissionName(code) +
                          " for the group " + group + ".");
    });
    if (!failure.empty()) context.SetErrorMessage(failure);
}

void cSecurityUI::DoDeleteAccessPermissions(cContext& context) {
    int32_t revoked = 0;
    cGroupsUI::ForEachPostedValue(context, [&](const std::string& pair) {
        std::string group = mglobal::GetListItem(pair, 1);
        auto code = kdx::vb::CLng(mglobal::GetListItem(pair, 2));
        if (!code) TypeMismatch();
        cSecurityBL::DeleteFolderAccess(context.User(), context.Connection(), context.FolderID(),
                                        group, *code);
        ++revoked;
    });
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
    int32_t permission = code ? code->AsLong(0) : 0;
    text = Replace(text, "[field_selection]", std::to_string(lineNumber));
    text = Replace(text, "[securityfolderid]", text_of("FolderID"));
    text = Replace(text, "[securitygroupname]", MemberText(text_of("GroupName")));
    auto external = RowValue(&rs, "IsExternalGroup");
    text = Replace(text, "[securityisexternalgroup]",
                   kdx::vb::BoolText(external && external->AsBool()));
    text = Replace(text, "[securitysourceds]", MemberText(text_of("SourceDS")));
    text = Replace(text, "[securitypermission]", code ? std::to_string(permission) : "");
    text = Replace(text, "[securitypermissionstring]",
                   code ? cSecurityBL::GetPermissionName(permission) : "");
}

void cSecurityUI::ShowAccessPermissionListPage(cContext& context) {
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
    if (page.find("[html_comboboxgroups]") != std::string::npos)
        page = Replace(page, "[html_comboboxgroups]", cGroupsUI::GetGroupsComboBox(context));
    if (page.find("[html_comboboxaccesspermissions]") != std::string::npos)
        page = Replace(page, "[html_comboboxaccesspermissions]", GetAccessPermissionsComboBox());
    context.Write(page);
}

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

}  // namespace keldrix
