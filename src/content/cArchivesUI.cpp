#include "content/cArchivesUI.h"

#include "frame/cContext.h"

namespace keldrix {

void cArchivesUI::DispatchAction(cContext& /*context*/, int32_t& /*action*/) {}

}  // namespace keldrix
