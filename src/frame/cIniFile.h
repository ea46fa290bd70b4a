// The library's private-profile (INI) reader: one value of one file, read afresh.
//
// Contract: GetIniString answers the value of key in section of the file, cut to 255
// characters; a missing file, section or key answers "". It keeps no state and never raises.
#pragma once

#include <string>
#include <string_view>

namespace keldrix {

class cIniFile {
  public:
    std::string GetIniString(const std::string& filePath, std::string_view section,
                             std::string_view key) const;
};

}  // namespace keldrix
