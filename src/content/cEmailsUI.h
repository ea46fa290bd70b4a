// The subscription pages (actions 6500-6999): the subscriptions of a folder, deleting them,
// the subscription form and subscribing.
//
// Contract:
//  - DispatchAction serves 6500 (list of the folder "fid", layout -6500), 6510 (delete the
//    posted pairs), 6520 (the form "[page_addemailnotification]" for the message "mid") and
//    6530 (subscribe the connected member to "mid" with the typed "UserEMail"); any other
//    number does nothing. 6510 and 6530 write no page and name the initial action next.
//  - 6510 reads each posted value as the pair login "@KDXIS@" message id "@KDXIS@"; a pair
//    whose id is not a whole number names no subscription and deletes nothing. A failure
//    leaves its text in ErrorMessage (the last one) and the loop goes on.
//  - 6530 reports nothing: after a refusal the initial action's page follows as after a
//    success.
//  - Member texts are HTML-encoded where they fill a page.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldrix {

class cContext;

class cEmailsUI {
  public:
    static void DispatchAction(cContext& context, int32_t& action);

    static void ShowNotificationListPage(cContext& context, int32_t layoutKey);
    static void DoDeleteNotifications(cContext& context);
    static void ShowAddNotificationPage(cContext& context, std::string_view pageName);
    static void DoAddNotification(cContext& context);
};

}  // namespace keldrix
