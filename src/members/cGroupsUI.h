// The group pages (actions 3500-3999) and the paged list page every member list uses.
//
// Contract:
//  - DispatchAction serves 3500 (groups), 3510 (add form), 3520 (add), 3540 (delete the
//    posted groups), 3560 (edit form of "gid"), 3570 (update), 3580 (members of "gid"),
//    3590 (users outside "gid"), 3600 (add the posted logins to "gid") and 3610 (remove
//    them); any other action of the range writes nothing. The handlers write no page: they
//    name the initial action as the next one and leave a failure's text in ErrorMessage
//    (the last one when several posted values fail).
//  - ShowListPage writes one paged list: the SystemFolder layout row of the key gives the
//    header, the row template (prepared once with FillPage), the footer and the rows per
//    page; rows start at "frm" and are numbered by their place in the whole list; the counts
//    are set before header and footer are filled, so the paging bar knows them. A missing
//    list is an empty list; a missing layout an empty page. The list is not closed here.
//    The engine takes what differs between lists as two fillers: one for header and footer
//    together, one for each row.
//  - Member texts are HTML-encoded where they fill a page (MemberText).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"

namespace keldrix {

class cContext;

class cGroupsUI {
  public:
    // Fills header and footer (in that order) in place.
    using PartsFiller = std::function<void(cContext&, const std::vector<std::string*>&)>;
    // Fills one copy of the prepared row template for the list's current row.
    using RowFiller = std::function<void(kdx::ado::Recordset&, std::string&, int32_t)>;

    static void DispatchAction(cContext& context, int32_t& action);

    // The paged list page with the group tokens of "gid" in header and footer, and the group
    // tokens then the user tokens in each row.
    static void ShowListPage(cContext& context, int32_t layoutKey, kdx::ado::Recordset* list);
    // The engine itself.
    static void ShowListPage(cContext& context, int32_t layoutKey, kdx::ado::Recordset* list,
                             const PartsFiller& fillParts, const RowFiller& fillRow);

    // The group tokens of the current row (not moved); a token whose column cannot be read
    // stays. rs may be null (no row).
    static void ReplaceGroupTokens(kdx::ado::Recordset* rs, std::string& text, int32_t lineNumber);
    // Each text: FillPage, then the group tokens of the group (one lookup), line number 1.
    static void FillGroupTokens(cContext& context, std::string_view groupName,
                                const std::vector<std::string*>& texts);
    // <SELECT Name="GroupsList"> of every group in table order, the first one selected.
    static std::string GetGroupsComboBox(cContext& context);

    static void DoAddGroup(cContext& context);
    static void DoAddGroupMembers(cContext& context);
    static void DoDeleteGroups(cContext& context);
    static void DoUpdateGroup(cContext& context);
    static void DoDeleteGroupMembers(cContext& context);
    static void ShowGroupListPage(cContext& context);
    static void ShowGroupMembersPage(cContext& context);
    static void ShowGroupNonMembersPage(cContext& context);
    static void ShowTemplatePage(cContext& context, std::string_view pageName);

    // Calls op once for every posted form value, in form order; a failure leaves its text in
    // ErrorMessage and the loop goes on. Shared by the selection handlers of the member pages.
    static void ForEachPostedValue(cContext& context,
                                   const std::function<void(const std::string&)>& op);
};

}  // namespace keldrix
