// The archive pages (actions 7000-7499): the archive page and archiving the old threads.
//
// Contract:
//  - DispatchAction serves 7000 (the page "[page_archive]") and 7010 (archive, then the
//    initial action); any other number does nothing.
//  - 7010 shows no failure, a refusal included: the initial action's page follows.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldrix {

class cContext;

class cArchivesUI {
  public:
    static void DispatchAction(cContext& context, int32_t& action);
    static void DoArchiveOldThreads(cContext& context);
    static void ShowTemplatePage(cContext& context, std::string_view pageName);
};

}  // namespace keldrix
