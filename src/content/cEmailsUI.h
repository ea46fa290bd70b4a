// The page class of its range of actions. This first form answers every action of the
// range by writing nothing, so the route exists; the pages are added here.
#pragma once

#include <cstdint>

namespace keldrix {

class cContext;

class cEmailsUI {
  public:
    static void DispatchAction(cContext& context, int32_t& action);
};

}  // namespace keldrix
