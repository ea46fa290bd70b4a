#include "frame/Library.h"

#include "frame/Forum.h"
#include "platform/companions/com.h"

namespace keldrix {

void RegisterLibraryClasses() {
    kdx::com::RegisterClass(Forum::kProgID, [] { return std::make_unique<Forum>(); });
    kdx::com::RegisterPlatformClasses();
}

}  // namespace keldrix
