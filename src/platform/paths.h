// Where the programs and the installation data are, found from the running executable:
// programs live in <prefix>/bin, the installation data in <prefix>/share/keldrix2, both in
// the build tree and after installation.
#pragma once

#include <string>

namespace kdx {

// Directory of the running executable, ending in "/".
std::string ExecutableDirectory();
// The directory "beside the library": the executable's directory (the library is linked in).
std::string LibraryDirectory();
// <prefix>/share/keldrix2, ending in "/"; overridable with KELDRIX_SHARE_DIR.
std::string ShareDirectory();
// Absolute path of a program of this installation (for example "kdxmail").
std::string ProgramPath(const std::string& name);

}  // namespace kdx
