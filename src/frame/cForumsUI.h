// The forum-instance pages (actions 1000-1499): the new-forum page "kdnewfrm.asp" with its
// forum list, creation form, creation progress and deletion, and the three forum views.
//
// Actions:
//   1000  forum list (layout -1100)          1010  "[page_addforum]"
//   1020  create a forum, writing progress    1040  delete the posted forums (an operation)
//   1200  frameless view (the folder page)    1210  "[view_twoframes]"  1220  "[view_threeframes]"
// Actions 1000-1040 are served only on "kdnewfrm.asp", which the host opens to the
// installation administrator alone; elsewhere they write nothing. The views are public.
// Creation and deletion are refused, with the error page, when the request's Origin (or,
// without one, its Referer) names another origin (scheme, host, port) than the request's own:
// a browser sends the administrator's Basic credentials with a form that any site posts to
// this page.
//
// Creation writes its page step by step, each line flushed at once; the first failing step
// ends the work (nothing done before it is undone). RunCreationSteps is that sequence for
// other callers too (the host's create-forum command).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "frame/mglobal.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cContext;
class cUser;

class cForumsUI {
  public:
    static void DispatchAction(cContext& context, int32_t& action);

    // What a creation request names: the forum's name (the part of "forumname" after its
    // last "/"), its directory (the full path given, else base + "/" + name) and its alias.
    struct NewForum {
        std::string name;
        std::string directory;
        std::string webAlias;
    };
    static NewForum ReadNewForum(std::string_view forumName, std::string_view webAlias);
    // The four creation steps (check, copy the files, register with the database and write the
    // entry pages, publish the alias), each with its heading (heading(name) gives the text of
    // "[info_...]"), then "Done" or the failure; answers true when every step succeeded.
    // The closing link is the caller's.
    static bool RunCreationSteps(cUser& user, kdx::ado::Connection& connection, NewForum& forum,
                                 const std::function<std::string(std::string_view)>& heading,
                                 const std::function<void(std::string_view)>& write);

  private:
    static void ShowForumListPage(cContext& context);
    static void FillForumRow(cContext& context, const mglobal::PairList& entry, std::string& row,
                             int32_t& lineNumber);
    static void ShowTemplatePage(cContext& context, const std::string& name);
    static void DoCreateForum(cContext& context);
    static void DoDeleteForums(cContext& context);
};

}  // namespace keldrix
