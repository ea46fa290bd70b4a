// Secure random values, digests, password hashes and the machine key (OpenSSL, libsodium).
//
// Contract:
//  - RandomHex(n) answers 2n lower-case hexadecimal digits of n bytes from the operating
//    system's secure random source (n = 16 gives 32 digits).
//  - Sha256Hex answers the SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
//  - ConstantTimeEquals compares two texts in time that depends only on their lengths.
//  - HashPassword answers a salted slow hash (Argon2id, libsodium's "$argon2id$..." text form);
//    VerifyPassword checks a password against such a hash; IsPasswordHash tells a hash from
//    a clear password found in older data.
//  - MachineKey: 32 random bytes kept in a file of mode 0600; Protect encrypts with
//    AES-256-GCM (random 12-byte nonce, 16-byte tag); Unprotect answers nullopt when the data
//    was tampered with or made with another key. Loading an existing key never replaces it.
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kdx::crypto {

std::string RandomHex(size_t bytes);
std::string Sha256Hex(std::string_view data);
bool ConstantTimeEquals(std::string_view a, std::string_view b);

std::string HashPassword(std::string_view password);
bool VerifyPassword(std::string_view password, std::string_view hash);
bool IsPasswordHash(std::string_view stored);

class MachineKey {
public:
    // Loads the key file, creating it (mode 0600, parent directory must exist) when missing.
    static Status LoadOrCreate(const std::string& path, MachineKey& out);
    // Loads an existing key file; fails when it is missing or malformed.
    static Status Load(const std::string& path, MachineKey& out);
    std::vector<uint8_t> Protect(std::string_view plain) const;
    std::optional<std::string> Unprotect(const std::vector<uint8_t>& data) const;

private:
    std::vector<uint8_t> key_;
};

}  // namespace kdx::crypto
