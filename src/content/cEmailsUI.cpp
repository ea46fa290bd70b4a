#include "content/cEmailsUI.h"

#include <optional>

#include "content/PageText.h"
#include "content/cEmailsBL.h"
#include "content/cMessagesUI.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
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
            for (std::string* part : parts) {
                c.FillPage(*part);
                *part = kdx::vb::Replace(*part, "[folderid]", folderID);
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
    ErrorTextOf([&] {
        cEmailsBL::AddEmailNotification(context.Connection(), context.User().LoginName(), address,
                                        context.MessageID());
    });
}

}  // namespace keldrix
