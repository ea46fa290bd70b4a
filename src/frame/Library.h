// Registers the library's creatable classes ("KELDRIX2.Forum" and its companions) with the
// ProgID factory. The host calls it once at start, before serving.
#pragma once

namespace keldrix {

void RegisterLibraryClasses();

}  // namespace keldrix
