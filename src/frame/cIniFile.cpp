#include "frame/cIniFile.h"

#include "platform/inifile/inifile.h"

namespace keldrix {

std::string cIniFile::GetIniString(const std::string& filePath, std::string_view section,
                                   std::string_view key) const {
    return kdx::inifile::GetString(filePath, section, key, "");
}

}  // namespace keldrix
