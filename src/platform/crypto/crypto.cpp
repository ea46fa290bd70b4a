#include "platform/crypto/crypto.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kdx::crypto {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Argon2id cost: OWASP's minimum recommendation (2 passes, 19 MiB).
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 19u * 1024 * 1024;

std::string Hex(const unsigned char* p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[p[i] >> 4];
        out[2 * i + 1] = kHex[p[i] & 15];
    }
    return out;
}

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool Random(unsigned char* p, size_t n) {
    return n == 0 || RAND_bytes(p, static_cast<int>(n)) == 1;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

int32_t ErrnoNumber() {
    switch (errno) {
        case ENOENT:
            return err::kNotFound;
        case EACCES:
        case EPERM:
            return err::kAccessDenied;
        case EEXIST:
            return err::kAlreadyExists;
        default:
            return err::kFail;
    }
}

}  // namespace

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (!Random(buf.data(), bytes)) {
        // OpenSSL's generator failed (it should not once seeded): libsodium reads the
        // kernel's source directly.
        SodiumReady();
        randombytes_buf(buf.data(), bytes);
    }
    return Hex(buf.data(), bytes);
}

std::string Sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return Hex(digest, sizeof digest);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string HashPassword(std::string_view password) {
    if (!SodiumReady()) return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return out;
}

bool VerifyPassword(std::string_view password, std::string_view hash) {
    if (!SodiumReady() || !IsPasswordHash(hash) || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    const std::string h(hash);  // libsodium reads a zero-terminated text
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

bool IsPasswordHash(std::string_view stored) {
    return stored.rfind("$argon2id$", 0) == 0;
}

Status MachineKey::Load(const std::string& path, MachineKey& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::Error(ErrnoNumber(), ErrnoText("cannot open machine key", path));
    unsigned char buf[kKeySize + 1];
    size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != kKeySize) return Status::Error(err::kFail, "machine key " + path + " is malformed");
    out.key_.assign(buf, buf + kKeySize);
    OPENSSL_cleanse(buf, sizeof buf);
    return Status::Ok();
}

Status MachineKey::LoadOrCreate(const std::string& path, MachineKey& out) {
    if (access(path.c_str(), F_OK) == 0) return Load(path, out);

    unsigned char key[kKeySize];
    if (!Random(key, sizeof key)) return Status::Error(err::kFail, "no secure random source");
    // Write the key to a private file beside it, then link it into place: the link fails
    // when another process created the key meanwhile, and a key is never replaced.
    const std::string temp = path + ".new." + std::to_string(getpid()) + "." + RandomHex(4);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        OPENSSL_cleanse(key, sizeof key);
        return Status::Error(ErrnoNumber(), ErrnoText("cannot create machine key", temp));
    }
    fchmod(fd, 0600);
    size_t written = 0;
    bool ok = true;
    while (written < sizeof key) {
        const ssize_t n = write(fd, key + written, sizeof key - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    close(fd);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        const Status s = Status::Error(ErrnoNumber(), ErrnoText("cannot write machine key", temp));
        unlink(temp.c_str());
        return s;
    }
    const int linked = link(temp.c_str(), path.c_str());
    const int linkErrno = errno;
    unlink(temp.c_str());
    if (linked != 0 && linkErrno != EEXIST) {
        errno = linkErrno;
        return Status::Error(ErrnoNumber(), ErrnoText("cannot store machine key", path));
    }
    return Load(path, out);
}

std::vector<uint8_t> MachineKey::Protect(std::string_view plain) const {
    if (key_.size() != kKeySize) return {};
    std::vector<uint8_t> out(kNonceSize + plain.size() + kTagSize);
    if (!Random(out.data(), kNonceSize)) return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            out.data() + kNonceSize + plain.size()) != 1)
        return {};
    return out;
}

std::optional<std::string> MachineKey::Unprotect(const std::vector<uint8_t>& data) const {
    if (key_.size() != kKeySize || data.size() < kNonceSize + kTagSize) return std::nullopt;
    const size_t n = data.size() - kNonceSize - kTagSize;
    std::string plain(n, '\0');
    std::vector<uint8_t> tag(data.end() - kTagSize, data.end());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), data.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          data.data() + kNonceSize, static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                            &len) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace kdx::crypto
