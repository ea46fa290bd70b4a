// The library's registry wrapper over the machine store (kdx::registry).
//
// Created for one call and released at its end; it keeps no state. Every operation goes on
// past a failed store call and answers an empty or false result instead of raising.
//
// Contract:
//  - Texts: the empty text is never stored; it is written as one blank " " (the caller's
//    variable receives the blank too), and every read of a text value trims blanks at both
//    ends, so it reads back empty. Binary values are written and read unchanged.
//  - CreateKey creates the key and its missing parents; true when the key exists afterwards.
//  - DeleteKey removes the key with all its sub-keys; a missing key does nothing.
//  - SetStringValue / SetBinaryValue write into an existing key only (false when it is
//    missing: the key is not created).
//  - EnumKeys / EnumValues answer the sub-key names / the (name, text) pairs of the key in the
//    store's order (name order), or nullopt when the key is missing or has none. A binary
//    value gives its bytes as they are.
//  - GetStringValue answers the trimmed text, "" when the key or value is missing.
//  - GetValueAndType answers the value with its type (a text trimmed); type None when the
//    key or value is missing.
//  - Only the machine root (HKEY_LOCAL_MACHINE) exists; any other root fails every call.
// Thread-safe as the store is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/mglobal.h"
#include "platform/registry/registry.h"

namespace keldrix {

// Predefined registry roots; the library uses only the machine root.
enum class HKey : uint32_t { LocalMachine = 0x80000002u };
inline constexpr HKey HKEY_LOCAL_MACHINE = HKey::LocalMachine;

class cRegistry {
  public:
    // Over the machine store of the process's state directory.
    cRegistry();
    // Over a given store (tests).
    explicit cRegistry(std::shared_ptr<kdx::registry::Store> store);

    bool CreateKey(HKey root, std::string_view keyPath);
    void DeleteKey(HKey root, std::string_view keyPath);
    bool SetStringValue(HKey root, std::string_view keyPath, std::string_view valueName,
                        std::string& value);
    std::optional<std::vector<std::string>> EnumKeys(HKey root, std::string_view keyPath);
    std::optional<mglobal::PairList> EnumValues(HKey root, std::string_view keyPath);
    // The access mask is accepted for the callers' sake; the store has no per-key rights.
    bool KeyExists(HKey root, std::string_view keyPath, uint32_t access = 1);
    std::string GetStringValue(HKey root, std::string_view keyPath, std::string_view valueName);
    bool SetBinaryValue(HKey root, std::string_view keyPath, std::string_view valueName,
                        const std::vector<uint8_t>& bytes);
    kdx::registry::Value GetValueAndType(HKey root, std::string_view keyPath,
                                         std::string_view valueName);

  private:
    kdx::registry::Store* StoreFor(HKey root) const;

    std::shared_ptr<kdx::registry::Store> store_;
};

}  // namespace keldrix
