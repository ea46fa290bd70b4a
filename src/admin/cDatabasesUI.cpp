#include "admin/cDatabasesUI.h"

#include "frame/cContext.h"

namespace keldrix {

void cDatabasesUI::DispatchAction(cContext& /*context*/, int32_t& /*action*/) {}

}  // namespace keldrix
