/*
 * Exercises a registry-like tree of keys and typed values kept in a database file, through the
 * Store that OpenStore returns. A test starts with an empty store in its own directory, creates a
 * key before writing values under it, and reads back by paths joined with backslashes. The later
 * tests open further stores on the same file, from the same thread, from other threads and from
 * forked processes, to show that writes are kept and that ChangeStamp notices them. Operations
 * report failure through their result, with an error number where the kind matters.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/paths.h"

namespace kdx::registry {
namespace {

// The order of the members matters: Path() reads dir_, so dir_ must be built before store_ opens
// the file. Destruction runs the other way, so the store goes before its directory object.
class RegistryTest : public ::testing::Test {
  protected:
    std::string Path() const { return dir_.str() + "/registry.db"; }
    test::TempDir dir_;
    std::unique_ptr<Store> store_ = OpenStore(Path());
};

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_TRUE(store_->CreateKey("Software\\Tessavine\\Keldrix2"));
    EXPECT_TRUE(store_->KeyExists("SOFTWARE\\tessavine\\KELDRIX2"));
    // Two of the three parts exist already under another spelling. The new key must join them
    // rather than start a second branch, which is why listing "software" below gives a single
    // name.
    EXPECT_TRUE(store_->CreateKey("software\\TESSAVINE\\keldrix2\\Forum1"));

    std::vector<std::string> names;
    ASSERT_TRUE(store_->EnumKeys("software", names));
    EXPECT_EQ(names, std::vector<std::string>{"Tessavine"});

    ASSERT_TRUE(store_->SetString("software\\tessavine\\keldrix2", "InstallDirectory", "/a"));
    // Writes to the same value under another spelling: the data becomes "/b", the name stays
    // "InstallDirectory", and the list still has one entry.
    ASSERT_TRUE(store_->SetString("SOFTWARE\\Tessavine\\KELDRIX2", "INSTALLDIRECTORY", "/b"));
    std::vector<NamedValue> values;
    ASSERT_TRUE(store_->EnumValues("software\\tessavine\\keldrix2", values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "InstallDirectory");
    EXPECT_EQ(values[0].value.data, "/b");
}

TEST_F(RegistryTest, PathSeparatorsAtTheEndsOrDoubledAreSkipped) {
    ASSERT_TRUE(store_->CreateKey("\\a\\\\b\\"));
    EXPECT_TRUE(store_->KeyExists("a\\b"));
    EXPECT_TRUE(store_->KeyExists(""));  // the root
    EXPECT_EQ(SplitKeyPath("\\a\\\\b\\"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytesExactly) {
    ASSERT_TRUE(store_->CreateKey("k"));
    // The length is passed because the data begins with a NUL byte, where a plain C string would
    // end.
    const std::string bytes("\x00\x01\xff pw \x00", 7);
    struct Case {
        const char* name;
        ValueType type;
        std::string data;
    } cases[] = {
        {"Text", ValueType::String, "  padded  "},
        {"Empty", ValueType::String, ""},
        {"Password", ValueType::Binary, bytes},
        {"", ValueType::String, "default value"},
    };
    // All values are written before the first is read, so one that overwrote another, such as the
    // value with the empty name, would show up in the second loop.
    for (const auto& c : cases) ASSERT_TRUE(store_->SetValue("k", c.name, c.type, c.data));
    for (const auto& c : cases) {
        Value v;
        ASSERT_TRUE(store_->GetValue("k", c.name, v)) << c.name;
        EXPECT_EQ(v.type, c.type) << c.name;
        EXPECT_EQ(v.data, c.data) << c.name;
    }
    // Rewriting a value may change its type.
    ASSERT_TRUE(store_->SetValue("k", "Password", ValueType::String, "clear"));
    Value v;
    ASSERT_TRUE(store_->GetValue("k", "password", v));
    EXPECT_EQ(v.type, ValueType::String);
    EXPECT_EQ(store_->GetString("k", "Password"), "clear");
}

TEST_F(RegistryTest, EnumerationIsInNameOrderIgnoringCase) {
    ASSERT_TRUE(store_->CreateKey("k"));
    // The names go in unsorted. Ignoring case puts "b" between "A" and "B2", where plain byte
    // order would give "A", "B2", "b"; digits compare as text, so "10" comes before "9".
    for (const char* name : {"b", "A", "c", "10", "9", "B2"}) {
        ASSERT_TRUE(store_->CreateKey(std::string("k\\") + name));
        ASSERT_TRUE(store_->SetString("k", name, name));
    }
    std::vector<std::string> keys;
    ASSERT_TRUE(store_->EnumKeys("k", keys));
    const std::vector<std::string> expected = {"10", "9", "A", "b", "B2", "c"};
    EXPECT_EQ(keys, expected);
    std::vector<NamedValue> values;
    ASSERT_TRUE(store_->EnumValues("k", values));
    std::vector<std::string> valueNames;
    for (const auto& v : values) valueNames.push_back(v.name);
    EXPECT_EQ(valueNames, expected);

    // Many sub-keys: every one is listed.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(store_->CreateKey("many\\key" + std::to_string(i)));
    // The vector still holds the six names from the first listing. A size of 25 therefore also
    // shows that EnumKeys replaces the old content; appending would give 31.
    ASSERT_TRUE(store_->EnumKeys("many", keys));
    EXPECT_EQ(keys.size(), 25u);
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeSubtreeAndNothingElse) {
    // "rootsibling" begins with the letters of "root" but is not below it, so a delete that
    // matched on the bare prefix would take it too.
    for (const char* key : {"root\\a\\a1\\deep", "root\\a\\a2", "root\\b\\b1", "rootsibling"}) {
        ASSERT_TRUE(store_->CreateKey(key));
        ASSERT_TRUE(store_->SetString(key, "v", key));
    }
    ASSERT_TRUE(store_->SetString("root", "own", "x"));
    ASSERT_TRUE(store_->DeleteKey("ROOT"));
    for (const char* key : {"root", "root\\a", "root\\a\\a1\\deep", "root\\b\\b1"}) {
        EXPECT_FALSE(store_->KeyExists(key)) << key;
    }
    EXPECT_EQ(store_->GetString("rootsibling", "v"), "rootsibling");
    // A new key of the same name starts empty.
    ASSERT_TRUE(store_->CreateKey("root"));
    // The value "own" was set on the old "root" itself, so an empty list shows that the key's own
    // values went with it, not only its sub-keys.
    std::vector<NamedValue> values;
    ASSERT_TRUE(store_->EnumValues("root", values));
    EXPECT_TRUE(values.empty());
}

TEST_F(RegistryTest, MissingKeysAndValuesAreReportedAndNothingIsCreated) {
    Value v;
    std::vector<std::string> keys;
    std::vector<NamedValue> values;
    // Setting a value does not create the key it belongs to, nor the parent "no", as the next
    // check shows; callers have to call CreateKey first.
    EXPECT_EQ(store_->SetString("no\\such", "v", "x").number(), err::kNotFound);
    EXPECT_FALSE(store_->KeyExists("no"));
    EXPECT_EQ(store_->GetValue("no\\such", "v", v).number(), err::kNotFound);
    EXPECT_EQ(v.type, ValueType::None);
    EXPECT_EQ(store_->EnumKeys("no", keys).number(), err::kNotFound);
    EXPECT_EQ(store_->EnumValues("no", values).number(), err::kNotFound);
    EXPECT_EQ(store_->DeleteKey("no").number(), err::kNotFound);
    // A lone separator names no part at all and so means the root, which exists but cannot be
    // deleted. That is why the error differs from the one for a missing key.
    EXPECT_EQ(store_->DeleteKey("\\").number(), err::kInvalidArgument);

    ASSERT_TRUE(store_->CreateKey("k"));
    EXPECT_EQ(store_->GetValue("k", "missing", v).number(), err::kNotFound);
    EXPECT_EQ(store_->DeleteValue("k", "missing").number(), err::kNotFound);
    ASSERT_TRUE(store_->SetString("k", "v", "x"));
    EXPECT_TRUE(store_->DeleteValue("k", "V"));
    // GetString answers an empty text for a missing value, the same as for a stored empty one.
    // Code that must tell them apart needs GetValue and its status.
    EXPECT_EQ(store_->GetString("k", "v"), "");
}

TEST_F(RegistryTest, TheFileIsPrivateAndKeepsItsContentAcrossOpens) {
    ASSERT_TRUE(store_->CreateKey("k"));
    ASSERT_TRUE(store_->SetString("k", "v", "kept"));
    // Closes the only open store first, so the text read at the end must come from the file and
    // not from anything held in memory.
    store_.reset();
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto again = OpenStore(Path());
    EXPECT_EQ(again->GetString("k", "v"), "kept");
}

TEST_F(RegistryTest, AStoreThatCannotBeOpenedFailsEveryOperation) {
    // OpenStore still returns an object when the file cannot be opened, and the failure shows in
    // the calls made on it. KeyExists("") is true on a working store, so false here comes from the
    // failed open.
    auto bad = OpenStore(dir_.str() + "/no/such/dir/registry.db");
    EXPECT_FALSE(bad->CreateKey("k"));
    EXPECT_FALSE(bad->KeyExists(""));
    EXPECT_FALSE(bad->SetString("k", "v", "x"));
}

TEST_F(RegistryTest, ChangeStampFollowsWritesOfOtherConnections) {
    auto other = OpenStore(Path());
    // Taken after the second store is open, so only the writes below can account for a change. The
    // stamps are compared for equality alone; nothing here relies on them growing.
    uint64_t before = store_->ChangeStamp();
    EXPECT_EQ(store_->ChangeStamp(), before);
    ASSERT_TRUE(other->CreateKey("k"));
    uint64_t afterOther = store_->ChangeStamp();
    EXPECT_NE(afterOther, before);
    ASSERT_TRUE(store_->SetString("k", "v", "x"));
    EXPECT_NE(store_->ChangeStamp(), afterOther);
}

// The stamp is read from counters every writer moves; a write by another process is seen
// by the next check, and checks without a write in between agree.
TEST_F(RegistryTest, ChangeStampFollowsWritesOfAnotherProcess) {
    ASSERT_TRUE(store_->CreateKey("k"));
    uint64_t before = store_->ChangeStamp();
    EXPECT_EQ(store_->ChangeStamp(), before);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens its own store because an SQLite connection must not be carried across a
        // fork. It leaves through _exit, which skips destructors and exit handlers, so the child's
        // copy of the fixture does not clean up the directory the parent is still using.
        auto s = OpenStore(Path());
        ::_exit(s->SetString("k", "v", "from the child") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A failed assertion in the child would not reach the parent's test result, so the outcome of
    // the write travels in the exit status.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    uint64_t after = store_->ChangeStamp();
    EXPECT_NE(after, before);
    EXPECT_EQ(store_->ChangeStamp(), after);
    EXPECT_EQ(store_->GetString("k", "v"), "from the child");
}

// A writer that died between its two counts leaves them apart for good: the stamp then asks
// SQLite itself, and still follows every write.
TEST_F(RegistryTest, ChangeStampStillFollowsWritesAfterAWriterDiedMidWrite) {
    ASSERT_TRUE(store_->CreateKey("k"));
    {
        // Opened without O_CREAT, so the store must have made the ".stamp" file already. Only the
        // 64-bit count at offset 0 is raised by one; with no matching second count, the two never
        // meet again.
        int fd = ::open((Path() + ".stamp").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        uint64_t begun = 0;
        ASSERT_EQ(::pread(fd, &begun, sizeof begun, 0), 8);
        ++begun;
        ASSERT_EQ(::pwrite(fd, &begun, sizeof begun, 0), 8);
        ::close(fd);
    }
    auto other = OpenStore(Path());
    uint64_t before = store_->ChangeStamp();
    EXPECT_EQ(store_->ChangeStamp(), before);
    ASSERT_TRUE(other->SetString("k", "v", "x"));
    uint64_t afterOther = store_->ChangeStamp();
    EXPECT_NE(afterOther, before);
    ASSERT_TRUE(store_->SetString("k", "v", "y"));
    EXPECT_NE(store_->ChangeStamp(), afterOther);
}

TEST_F(RegistryTest, TwoStoresWritingAtOnceLoseNothing) {
    constexpr int kPerWriter = 150;
    // Each thread opens a store of its own. CreateKey comes first in the loop because it also
    // makes the parent "shared", without which SetString would fail as not found.
    auto writer = [this](const std::string& who) {
        auto s = OpenStore(Path());
        for (int i = 0; i < kPerWriter; ++i) {
            std::string key = "shared\\" + who + std::to_string(i);
            ASSERT_TRUE(s->CreateKey(key));
            ASSERT_TRUE(s->SetString("shared", who + std::to_string(i), key));
        }
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    std::vector<std::string> keys;
    std::vector<NamedValue> values;
    ASSERT_TRUE(store_->EnumKeys("shared", keys));
    ASSERT_TRUE(store_->EnumValues("shared", values));
    // The two writers use different prefixes, so no names collide and a lost write lowers the
    // count: 2 times 150 makes 300 keys and as many values.
    EXPECT_EQ(keys.size(), 2u * kPerWriter);
    EXPECT_EQ(values.size(), 2u * kPerWriter);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kPerWriter = 100;
    ASSERT_TRUE(store_->CreateKey("procs"));
    // Returns false instead of asserting because it also runs in the forked child, which can
    // report only through its exit status.
    auto write = [this](Store& s, const std::string& who) {
        for (int i = 0; i < kPerWriter; ++i) {
            if (!s.CreateKey("procs\\" + who + std::to_string(i))) return false;
            if (!s.SetString("procs", who + std::to_string(i), who)) return false;
        }
        return true;
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto s = OpenStore(Path());
        ::_exit(write(*s, "child") ? 0 : 1);
    }
    // EXPECT rather than ASSERT: a failure here must not leave the test before waitpid has
    // collected the child.
    EXPECT_TRUE(write(*store_, "parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<NamedValue> values;
    ASSERT_TRUE(store_->EnumValues("procs", values));
    EXPECT_EQ(values.size(), 2u * kPerWriter);
}

}  // namespace
}  // namespace kdx::registry
