// The database pages of the administration (actions 1500-1999): the list of the forum's
// registered databases, the forms that start an upgrade of a version-1 database and an upscale
// to a database server, and the two handlers that carry those forms out.
//
// Contract (every operation is static; the class keeps nothing):
//  - DispatchAction runs 1500 (list page; the initial action becomes 1500), 1570 and 1590
//    (the two forms, whole pages "[page_upgradedatabase]" and "[page_upscaledatabase]"),
//    1580 and 1600 (the handlers: they write nothing and name the request's initial action as
//    the next page, or the list page when that would run the handler again). Every other
//    action of the range does nothing.
//  - The handlers read their fields from the posted form only, so a link can start neither
//    and the target's password never travels in an address. A failure becomes the context's
//    error message ("<number> - <text>"); the frame then shows the error page.
//  - The list page writes its layout row -1500: the header and footer filled with templates
//    and context tokens, one row per registered database of the forum of the request's page
//    with the row tokens alone (HTML-encoded values; the password is never shown).
#pragma once

#include <cstdint>
#include <string_view>

namespace keldrix {

class cContext;

class cDatabasesUI {
  public:
    static void DispatchAction(cContext& context, int32_t& action);
    static void ShowDatabaseListPage(cContext& context);
    static void ShowTemplatePage(cContext& context, std::string_view pageToken);
    static void DoUpgradeDatabase(cContext& context);
    static void DoUpscaleDatabase(cContext& context);
};

}  // namespace keldrix
