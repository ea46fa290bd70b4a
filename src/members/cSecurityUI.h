// The folder rights pages (actions 5000-5499) of the folder "fid".
//
// Contract:
//  - DispatchAction serves 5000 (the rights list, layout -5000), 5010 (the grant form
//    "[page_addaccesspermission]"), 5020 (grant the posted group and code) and 5030 (revoke
//    every posted group-and-code pair); any other action of the range writes nothing.
//    5020 and 5030 write no page: they name the initial action as the next one and leave a
//    failure's text in ErrorMessage (the last one when several revokes fail).
//  - A value that does not convert (the code of a grant or of a revoke pair) is a failure
//    of that value; nothing is stored for it.
//  - A grant may name several groups and several codes (the check box lists of the grant
//    form): every group gets every code, one row each; a failure of one pair leaves its text
//    in ErrorMessage and the others are still granted. A code that does not convert stops the
//    whole grant before anything is stored, and so does a form with no group or no code.
//  - The combo boxes and check box lists are inserted after the page is prepared, so texts in
//    them are never read as tokens.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ado/ado.h"

namespace keldrix {

class cContext;

class cSecurityUI {
  public:
    static void DispatchAction(cContext& context, int32_t& action);

    static void DoAddAccessPermission(cContext& context);
    static void DoDeleteAccessPermissions(cContext& context);
    static void ShowAccessPermissionListPage(cContext& context);
    static void ShowTemplatePage(cContext& context);
    // <SELECT Name="AccessPermissionsList"> of the grant list, the first code selected.
    static std::string GetAccessPermissionsComboBox();
    // Check boxes "AccessPermissionsList" of the grant list by name, and "GroupsList" of every
    // group, for granting several rights to several groups in one post.
    static std::string GetAccessPermissionsCheckBoxes();
    static std::string GetGroupsCheckBoxes(cContext& context);
    // The tokens of one rights row (the row is not moved).
    static void ReplaceAccessPermissionTokens(kdx::ado::Recordset& rs, std::string& text,
                                              int32_t lineNumber);
};

}  // namespace keldrix
