#include "admin/cCustomizationUI.h"

#include "frame/cContext.h"

namespace keldrix {

void cCustomizationUI::DispatchAction(cContext& /*context*/, int32_t& /*action*/) {}

}  // namespace keldrix
