#include "content/cEmailsUI.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "content/PageText.h"
#include "content/cEmailsBL.h"
#include "content/cFoldersBL.h"
#include "content/cFoldersUI.h"
#include "content/cMessagesUI.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"
#include "members/cGroupsUI.h"
#include "members/cUsersUI.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::ado::Recordset;

namespace {

// The message id of a posted pair: a whole number written as digits (with an optional
// sign), else nothing.
std::optional<int32_t> WholeNumber(std::string_view text) {
    std::string t = kdx::vb::Trim(text);
    size_t start = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (t.size() == start || t.size() - start > 10) return std::nullopt;
    for (size_t i = start; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    int64_t v = std::stoll(t);
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

// The folders of the tree by name, as options of a list named "fid" in tree order (each
// level indented), the given folder selected.
std::string FolderChoice(cContext& context, int32_t selected) {
    struct Folder {
        int32_t id;
        std::string title;
    };
    std::map<int32_t, std::vector<Folder>> children;  // parent id -> its folders by title
    auto rs = mglobal::OpenRecordset(
        context.Connection(),
        "SELECT ID, ParentID, Title FROM KDXTFolders WHERE ParentID >= 0 ORDER BY Title", true);
    while (rs && !rs->EOF()) {
        children[rs->Value("ParentID").AsLong(0)].push_back(
            {rs->Value("ID").AsLong(0), rs->Value("Title").AsString()});
        if (!rs->MoveNext().ok()) break;
    }
    std::string box = "<select name=\"fid\">";
    std::set<int32_t> listed;  // a damaged tree with a cycle is listed once
    std::function<void(int32_t, int)> list = [&](int32_t parent, int depth) {
        auto it = children.find(parent);
        if (it == children.end()) return;
        for (const Folder& f : it->second) {
            if (!listed.insert(f.id).second) continue;
            std::string indent;
            for (int i = 0; i < depth; ++i) indent += "&nbsp;&nbsp;&nbsp;";
            box += "<option value=\"" + std::to_string(f.id) + "\"" +
                   (f.id == selected ? " selected" : "") + ">" + indent + MemberText(f.title) +
                   "</option>";
            list(f.id, depth + 1);
        }
    };
    list(0, 0);
    return box + "</select>";
}

}  // namespace

void cEmailsUI::DispatchAction(cContext& context, int32_t& action) {
    // The subscriptions of a folder, and the subscription to one message, need them to exist.
    if (action == 6500 && mglobal::NamesMissingFolder(context)) {
        mglobal::ReportMissing(context, "folder");
        return;
    }
    if (action == 6520 && mglobal::NamesMissingMessage(context)) {
        mglobal::ReportMissing(context, "message");
        return;
    }
    switch (action - 6500) {
        case 0:
            context.SetInitialAction(6500);
            // No folder named: the list is of the root folder, as its heading and choice say.
            if (context.FolderID() < 1)
                context.SetFolderID(cFoldersBL::GetRootFolderID(context.Connection()));
            ShowNotificationListPage(context, -6500);
            break;
        case 10:
            DoDeleteNotifications(context);
            context.SetActionID(context.InitialAction());
            break;
        case 20:
            // The form shows the message: only one the message page would show, in "fid".
            if (!cMessagesUI::FormMayShowMessage(context)) {
                context.SetErrorMessage(kInsufficientRights);
                break;
            }
            ShowAddNotificationPage(context, "[page_addemailnotification]");
            break;
        case 30:
            DoAddNotification(context);
            context.SetActionID(context.InitialAction());
            break;
        default:
            break;
    }
}

void cEmailsUI::ShowNotificationListPage(cContext& context, int32_t layoutKey) {
    const std::string folderID = std::to_string(context.FolderID());
    auto list = cEmailsBL::GetFolderNotifications(context.Connection(), context.FolderID(),
                                                  context.SortBy(), context.SortOrder());
    cGroupsUI::ShowListPage(
        context, layoutKey, list.get(),
        [&folderID](cContext& c, const std::vector<std::string*>& parts) {
            // The heading names the folder; the choice of another one lists them by name.
            cFoldersUI::ExpandFolderParts(c, c.FolderID(), parts);
            for (std::string* part : parts) {
                *part = kdx::vb::Replace(*part, "[folderid]", folderID);
                if (part->find("[html_comboboxfolders]") != std::string::npos)
                    *part = kdx::vb::Replace(*part, "[html_comboboxfolders]",
                                             FolderChoice(c, c.FolderID()));
            }
        },
        [&context, &folderID](Recordset& rs, std::string& row, int32_t line) {
            row = kdx::vb::Replace(row, "[folderid]", folderID);
            // The address the subscription's mails go to, not the member's registered one.
            const kdx::Variant address = rs.Value(cEmailsBL::kSubscriptionAddress);
            row = kdx::vb::Replace(
                row, "[useremail]",
                ShownText(address.IsNull() || address.IsEmpty() ? "" : address.AsString(),
                          TextUse::Page));
            cMessagesUI::ReplaceMessageTokens(context.Connection(), &rs, row, line);
            cUsersUI::ReplaceUserTokens(&rs, row, line);
        });
    if (list) list->Close();
}

void cEmailsUI::DoDeleteNotifications(cContext& context) {
    cGroupsUI::ForEachPostedValue(context, [&](const std::string& pair) {
        std::optional<int32_t> id = WholeNumber(mglobal::GetListItem(pair, 2));
        if (!id) return;
        cEmailsBL::DeleteEmailNotification(context.User(), context.Connection(),
                                           mglobal::GetListItem(pair, 1), *id);
    });
}

void cEmailsUI::ShowAddNotificationPage(cContext& context, std::string_view pageName) {
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, pageName);
    cUsersUI::FillUserTokens(context, context.User().LoginName(), {&page});
    cMessagesUI::FillMessageTokens(context, context.MessageID(), {&page});
    context.Write(page);
}

void cEmailsUI::DoAddNotification(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    // Only a message the message page would show, as the form shows one. The refusal is not
    // shown, as no other failure here is.
    if (!cMessagesUI::MayNameMessage(context)) return;
    // A typed address that is not one plain address is shown as such: the visitor learns that
    // nothing was stored, and no list of recipients ever enters a subscription.
    const std::string address = kdx::vb::Trim(context.FormField("UserEMail").value_or(""));
    if (!cEmailsBL::IsMailAddress(address)) {
        context.SetErrorMessage(AppError(AppErrorNumber, cEmailsBL::kNotAMailAddress).Text());
        return;
    }
    // A refusal or any other failure is not shown: the initial action's page follows.
    std::string failure = ErrorTextOf([&] {
        cEmailsBL::AddEmailNotification(context.Connection(), context.User().LoginName(), address,
                                        context.MessageID());
    });
    if (failure.empty())
        context.SetNotice("Subscribed: replies to this message will be mailed to " + address + ".");
}

}  // namespace keldrix
