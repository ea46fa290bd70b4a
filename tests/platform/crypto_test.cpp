/*
 * Checks random hex strings, SHA-256 digests, constant-time comparison, password hashes and the
 * machine key that seals small secrets. The key tests create a key file in a temporary directory,
 * load it into further MachineKey objects and let one open what another sealed. Sealed data is a
 * 12-byte nonce, a ciphertext as long as the plain text and a 16-byte tag. Data that cannot be
 * opened gives nullopt, and key file trouble gives a failed Status.
 */
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "support/paths.h"

namespace kdx::crypto {
namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Random, HexDigitsAndNoRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // The argument counts bytes, and each byte becomes two hex digits: 16 gives 32.
        const std::string proof = RandomHex(16);
        ASSERT_EQ(proof.size(), 32u);
        ASSERT_EQ(proof.find_first_not_of("0123456789abcdef"), std::string::npos) << proof;
        seen.insert(proof);
    }
    // With 128 random bits per value, a repeat among 200 is practically impossible by chance, so
    // one would point at the generator.
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(RandomHex(0), "");
}

TEST(Digest, Sha256KnownValues) {
    // The third entry passes its length, 3, because a std::string built from the bare literal
    // would stop at the zero byte and hold just "a".
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // A zero byte is part of the data, not its end.
        {std::string("a\0b", 3),
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& [data, digest] : cases) EXPECT_EQ(Sha256Hex(data), digest);
}

TEST(Digest, ConstantTimeEquals) {
    EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
    // "ab" is a prefix of "abc", so a comparison that stopped at the shorter length would wrongly
    // accept it.
    EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
    EXPECT_FALSE(ConstantTimeEquals("ABC", "abc"));
}

TEST(Passwords, HashVerifyAndReject) {
    const std::string hash = HashPassword("s3cret pässword");
    ASSERT_TRUE(IsPasswordHash(hash)) << hash;
    // The hash text carries its own Argon2 cost: 19456 KiB of memory, which is 19 MiB, and 2
    // passes. Changing the cost in HashPassword means changing this line.
    EXPECT_NE(hash.find("m=19456,t=2"), std::string::npos) << hash;
    EXPECT_TRUE(VerifyPassword("s3cret pässword", hash));
    // Differs in one letter, a for ä, so non-ASCII characters must count in full.
    EXPECT_FALSE(VerifyPassword("s3cret password", hash));
    EXPECT_FALSE(VerifyPassword("", hash));
    // Salted: the same password hashes differently each time.
    EXPECT_NE(HashPassword("s3cret pässword"), hash);
    // Clear passwords of older data are no hashes and verify nothing.
    EXPECT_FALSE(IsPasswordHash("admin"));
    EXPECT_FALSE(IsPasswordHash(""));
    EXPECT_FALSE(VerifyPassword("admin", "admin"));
    // The right prefix with an unreadable rest must answer false, not fail in some other way.
    EXPECT_FALSE(VerifyPassword("x", "$argon2id$garbage"));
    // An empty password is ordinary input: it verifies against its own hash, though not against
    // another password's, as checked above.
    const std::string empty = HashPassword("");
    EXPECT_TRUE(VerifyPassword("", empty));
}

TEST(MachineKeyTest, CreatedPrivateAndNeverReplaced) {
    test::TempDir dir;
    const std::string path = dir.str() + "/machine.key";
    MachineKey a;
    ASSERT_TRUE(MachineKey::LoadOrCreate(path, a).ok());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The key file holds 32 raw bytes and is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::string bytes = ReadBytes(path);

    // The file exists now, so LoadOrCreate must take the load path. Unchanged bytes and a
    // successful Unprotect by b show that both objects hold the same key.
    MachineKey b;
    ASSERT_TRUE(MachineKey::LoadOrCreate(path, b).ok());
    EXPECT_EQ(ReadBytes(path), bytes);
    const auto sealed = a.Protect("db password");
    EXPECT_EQ(b.Unprotect(sealed), "db password");

    MachineKey c;
    ASSERT_TRUE(MachineKey::Load(path, c).ok());
    EXPECT_EQ(c.Unprotect(sealed), "db password");
    // No temporary files are left beside the key.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(MachineKeyTest, ConcurrentCreationAgreesOnOneKey) {
    test::TempDir dir;
    const std::string path = dir.str() + "/machine.key";
    // Sized before the threads start, so the references they hold to the elements stay valid.
    std::vector<MachineKey> keys(8);
    std::vector<std::thread> threads;
    for (auto& k : keys)
        threads.emplace_back([&] { ASSERT_TRUE(MachineKey::LoadOrCreate(path, k).ok()); });
    for (auto& t : threads) t.join();
    // The other keys can open this only if each thread ended with the bytes of the one file that
    // won the race, not with a key it generated itself.
    const auto sealed = keys[0].Protect("x");
    for (const auto& k : keys) EXPECT_EQ(k.Unprotect(sealed), "x");
}

TEST(MachineKeyTest, LoadFailures) {
    test::TempDir dir;
    MachineKey k;
    const Status missing = MachineKey::Load(dir.str() + "/none.key", k);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.number(), err::kNotFound);
    { std::ofstream(dir.str() + "/short.key") << "too short"; }
    EXPECT_FALSE(MachineKey::Load(dir.str() + "/short.key", k).ok());
    // The file has 9 bytes instead of 32. Even LoadOrCreate must fail here, since a new key in its
    // place would make everything sealed with the old one unreadable.
    EXPECT_FALSE(MachineKey::LoadOrCreate(dir.str() + "/short.key", k).ok());
    EXPECT_EQ(ReadBytes(dir.str() + "/short.key"), "too short");  // not replaced
    EXPECT_FALSE(MachineKey::LoadOrCreate(dir.str() + "/no/such/dir/m.key", k).ok());
    // A key that was never loaded protects nothing and opens nothing.
    MachineKey none;
    EXPECT_TRUE(none.Protect("x").empty());
    // 40 bytes are more than the 28 that nonce and tag need, so length alone does not explain the
    // refusal.
    EXPECT_EQ(none.Unprotect(std::vector<uint8_t>(40, 0)), std::nullopt);
}

TEST(MachineKeyTest, ProtectRoundTripAndTamperDetection) {
    test::TempDir dir;
    MachineKey key, other;
    ASSERT_TRUE(MachineKey::LoadOrCreate(dir.str() + "/a.key", key).ok());
    ASSERT_TRUE(MachineKey::LoadOrCreate(dir.str() + "/b.key", other).ok());

    for (const std::string& plain :
         {std::string(), std::string("p"), std::string(1000, 'z'), std::string("with\0zero", 9)}) {
        const auto sealed = key.Protect(plain);
        // An empty plain text still gives 12 + 0 + 16 = 28 bytes.
        ASSERT_EQ(sealed.size(), 12 + plain.size() + 16);
        EXPECT_EQ(key.Unprotect(sealed), plain);
        EXPECT_NE(key.Protect(plain), sealed);  // a fresh nonce every time
        // A wrong key is noticed through the tag and yields nullopt, not garbled text.
        EXPECT_EQ(other.Unprotect(sealed), std::nullopt);
    }

    const auto sealed = key.Protect("secret");
    struct Flip {
        const char* where;
        size_t index;
    };
    // The offsets depend on "secret" having 6 letters: nonce 0 to 11, ciphertext 12 to 17, tag 18
    // to 33. Another plain text would need other numbers.
    const Flip flips[] = {{"nonce", 0},       {"nonce end", 11},
                          {"ciphertext", 12}, {"ciphertext end", 17},
                          {"tag", 18},        {"tag end", sealed.size() - 1}};
    for (const auto& f : flips) {
        auto bad = sealed;
        bad[f.index] ^= 0x01;
        EXPECT_EQ(key.Unprotect(bad), std::nullopt) << f.where;
    }
    auto cut = sealed;
    cut.pop_back();
    EXPECT_EQ(key.Unprotect(cut), std::nullopt);
    // 27 bytes is one short of the smallest possible sealed value, so there is no complete nonce
    // and tag to split off.
    EXPECT_EQ(key.Unprotect(std::vector<uint8_t>(sealed.begin(), sealed.begin() + 27)),
              std::nullopt);
    auto longer = sealed;
    // Surplus bytes must cause a refusal and not be ignored.
    longer.push_back(0);
    EXPECT_EQ(key.Unprotect(longer), std::nullopt);
}

}  // namespace
}  // namespace kdx::crypto
