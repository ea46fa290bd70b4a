#include "content/cEmailsUI.h"

#include "frame/cContext.h"

namespace keldrix {

void cEmailsUI::DispatchAction(cContext& /*context*/, int32_t& /*action*/) {}

}  // namespace keldrix
