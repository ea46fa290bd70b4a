// The user pages (actions 4000-4499): sign-in, registration, password reminder, the user
// lists and the edit form, with the user tokens other page classes reuse.
//
// Contract:
//  - DispatchAction serves the 19 actions 4000, 4005, 4010, 4020, ... 4170 (action minus
//    4000 picks the case); any other number writes nothing. Handlers write no page: they name
//    the next action (as a rule the initial action) and leave a failure's text in
//    ErrorMessage; the frame then writes the next page or the error page.
//  - The user tokens of one row are replaced in their fixed order; with no row they take
//    their blank values. Member texts are HTML-encoded on pages (MemberText); a mail takes
//    them as stored. "[userpassword]" is empty on every page: only the reminder mail shows
//    a password, the new one the reminder has just set (stored passwords are hashes).
//  - A login writes the identity cookie keys "UID" and "PROOF" (cContext::SetCookie makes
//    it HttpOnly, SameSite=Strict, Secure over HTTPS); a refused login writes nothing.
//  - The reminder (4140) waits at most a second for the mail server, then answers; it names
//    the success page (4150) only for a mail the server took. Every other outcome (no mail
//    server, a mail that did not go or is still on its way, a member or an address that had
//    its reminders for the hour) writes the failure page (4160) at once with a sentence that
//    says what to do; a limited request sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"

namespace keldrix {

class cContext;

class cUsersUI {
  public:
    static void DispatchAction(cContext& context, int32_t& action);

    // Writes the page: FillPage, the user tokens of the login (blank for "" or no row), the
    // folder tokens of the request's folder.
    static void ShowTemplatePage(cContext& context, std::string_view pageName,
                                 std::string_view loginName);
    // The paged list page with the user tokens of "uid" in header and footer, and the user
    // tokens then the group tokens in each row.
    static void ShowListPage(cContext& context, int32_t layoutKey, kdx::ado::Recordset* list);
    static void ShowUserListPage(cContext& context);
    static void ShowUserGroupsPage(cContext& context);
    static void ShowUserOtherGroupsPage(cContext& context);
    static void ShowUnapprovedUsersPage(cContext& context);

    static void DoLogin(cContext& context);
    static void DoAddUser(cContext& context);
    static void DoSendReminder(cContext& context);
    static void DoDeleteUsers(cContext& context);
    static void DoAddUserToGroups(cContext& context);
    static void DoRemoveUserFromGroups(cContext& context);
    static void DoApproveUsers(cContext& context);
    static void DoUnapproveUsers(cContext& context);
    static void DoUpdateUser(cContext& context);

    // Each text: FillPage, then the user tokens of the login (one lookup), line number 1.
    // password: the clear password "[userpassword]" shows (the reminder mail only);
    // htmlEncode: false for a mail, whose texts are not HTML.
    static void FillUserTokens(cContext& context, std::string_view loginName,
                               const std::vector<std::string*>& pages,
                               std::optional<std::string_view> password = std::nullopt,
                               bool htmlEncode = true);
    // The user tokens of the current row (not moved); blank values when rs has no row.
    static void ReplaceUserTokens(kdx::ado::Recordset* rs, std::string& text, int32_t lineNumber,
                                  std::optional<std::string_view> password = std::nullopt,
                                  bool htmlEncode = true);
};

}  // namespace keldrix
