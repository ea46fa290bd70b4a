// Reading values of a private-profile (INI) file, as GetPrivateProfileString reads them.
//
// Contract of GetString(path, section, key, default):
//  - "[section]" lines open a section; "key=value" lines inside it give values. Section and key
//    names compare ignoring case (ASCII); blanks (spaces, tabs) around names and values are
//    trimmed; a value wrapped in matching double or single quotes loses them.
//  - Lines whose first non-blank character is ";" are comments; lines without "=" are ignored.
//    A UTF-8 byte-order mark at the start and CR before LF are ignored.
//  - The first matching key of the first matching section wins (later sections of the same
//    name are searched after it).
//  - A missing or unreadable file, a missing section or a missing key gives the default.
//  - The answer (the default too) is cut to 255 bytes, the size of the callers' buffer.
// The file is read afresh on every call; nothing is cached. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kdx::inifile {

constexpr size_t kMaxValueLength = 255;

std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view defaultValue = "");

}  // namespace kdx::inifile
