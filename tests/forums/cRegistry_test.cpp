// The registry and INI wrappers over a store file and INI files of their own.
#include "frame/cRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "frame/cIniFile.h"
#include "platform/registry/registry.h"
#include "support/paths.h"

namespace kdx::test {
namespace {

using keldrix::cIniFile;
using keldrix::cRegistry;
using keldrix::HKEY_LOCAL_MACHINE;
using registry::ValueType;

// Checks the cRegistry wrapper over a store file in a temporary directory, and cIniFile over a
// small file written on the spot. The wrapper and the tests hold the same store, so a value can be
// written through one and inspected raw through the other. That makes the difference visible
// between what is stored and what the wrapper hands back after trimming.
class RegistryWrapper : public ::testing::Test {
  protected:
    RegistryWrapper() : store_(registry::OpenStore(dir_.str() + "/registry.db")), reg_(store_) {}

    // Members are built in the order of declaration: the store needs the directory's path and the
    // wrapper needs the store. Destruction runs the other way, so the directory goes last.
    TempDir dir_;
    std::shared_ptr<registry::Store> store_;
    cRegistry reg_;
};

TEST_F(RegistryWrapper, TextValuesKeepTheBlankAndTrimmingRules) {
    ASSERT_TRUE(reg_.CreateKey(HKEY_LOCAL_MACHINE, "software\\t\\k"));
    // For each text written: what the caller's variable holds afterwards, what the store holds,
    // and what a read returns. An empty text becomes one blank in both the variable and the store,
    // and trimming on read turns it back into "". Three blanks are stored as they are and also
    // read as "".
    struct Case {
        std::string written, caller, stored, read;
    } cases[] = {
        {"", " ", " ", ""},
        {"  word  ", "  word  ", "  word  ", "word"},
        {"   ", "   ", "   ", ""},
        {"C:/f/databases", "C:/f/databases", "C:/f/databases", "C:/f/databases"},
    };
    for (auto& c : cases) {
        std::string value = c.written;
        EXPECT_TRUE(reg_.SetStringValue(HKEY_LOCAL_MACHINE, "software\\t\\k", "V", value));
        EXPECT_EQ(value, c.caller) << "'" << c.written << "'";
        EXPECT_EQ(store_->GetString("software\\t\\k", "V"), c.stored);
        // Written as V and read as v: value names are found regardless of case.
        EXPECT_EQ(reg_.GetStringValue(HKEY_LOCAL_MACHINE, "software\\t\\k", "v"), c.read);
        auto typed = reg_.GetValueAndType(HKEY_LOCAL_MACHINE, "software\\t\\k", "V");
        EXPECT_EQ(typed.type, ValueType::String);
        EXPECT_EQ(typed.data, c.read);
    }
}

TEST_F(RegistryWrapper, WritesIntoAMissingKeyFailAndCreateNothing) {
    std::string value = "x";
    EXPECT_FALSE(reg_.SetStringValue(HKEY_LOCAL_MACHINE, "software\\none", "V", value));
    EXPECT_FALSE(reg_.SetBinaryValue(HKEY_LOCAL_MACHINE, "software\\none", "P", {1, 2}));
    EXPECT_FALSE(reg_.KeyExists(HKEY_LOCAL_MACHINE, "software\\none", 1));
    // The parent must be missing too, so a failed write leaves no part of the path behind.
    EXPECT_FALSE(reg_.KeyExists(HKEY_LOCAL_MACHINE, "software", 1));
    EXPECT_EQ(reg_.GetStringValue(HKEY_LOCAL_MACHINE, "software\\none", "V"), "");
    EXPECT_EQ(reg_.GetValueAndType(HKEY_LOCAL_MACHINE, "software\\none", "V").type,
              ValueType::None);
    EXPECT_FALSE(reg_.EnumKeys(HKEY_LOCAL_MACHINE, "software\\none"));
    EXPECT_FALSE(reg_.EnumValues(HKEY_LOCAL_MACHINE, "software\\none"));
    reg_.DeleteKey(HKEY_LOCAL_MACHINE, "software\\none");  // nothing to do, no failure
}

TEST_F(RegistryWrapper, BinaryValuesAreReadBackUnchangedWithTheirType) {
    ASSERT_TRUE(reg_.CreateKey(HKEY_LOCAL_MACHINE, "k"));
    // Blanks at the start and inside, zero bytes and 0xff are what trimming or zero-terminated
    // text handling would damage; all six bytes must return.
    const std::vector<uint8_t> bytes = {' ', 0, 0xff, 'a', ' ', 0};
    ASSERT_TRUE(reg_.SetBinaryValue(HKEY_LOCAL_MACHINE, "k", "Password", bytes));
    auto v = reg_.GetValueAndType(HKEY_LOCAL_MACHINE, "k", "password");
    EXPECT_EQ(v.type, ValueType::Binary);
    // The data is copied into unsigned bytes before comparing, so 0xff matches even where plain
    // char is signed.
    EXPECT_EQ(std::vector<uint8_t>(v.data.begin(), v.data.end()), bytes);
    EXPECT_EQ(reg_.GetValueAndType(HKEY_LOCAL_MACHINE, "k", "Other").type, ValueType::None);
}

TEST_F(RegistryWrapper, DeleteKeyRemovesEverySubKey) {
    // Only the deepest keys are named, and the keys above them come into being on the way. p\g is
    // a neighbour of the deleted branch and must survive.
    for (const char* k : {"p\\f\\a\\x", "p\\f\\a\\y\\z", "p\\f\\b\\w", "p\\g"})
        ASSERT_TRUE(reg_.CreateKey(HKEY_LOCAL_MACHINE, k));
    reg_.DeleteKey(HKEY_LOCAL_MACHINE, "p\\f");
    EXPECT_FALSE(reg_.KeyExists(HKEY_LOCAL_MACHINE, "p\\f"));
    EXPECT_FALSE(reg_.KeyExists(HKEY_LOCAL_MACHINE, "p\\f\\a\\y\\z"));
    EXPECT_TRUE(reg_.KeyExists(HKEY_LOCAL_MACHINE, "p\\g"));
}

TEST_F(RegistryWrapper, EnumeratesKeysAndValues) {
    ASSERT_TRUE(reg_.CreateKey(HKEY_LOCAL_MACHINE, "p"));
    EXPECT_FALSE(reg_.EnumKeys(HKEY_LOCAL_MACHINE, "p")) << "no sub-keys: no list";
    EXPECT_FALSE(reg_.EnumValues(HKEY_LOCAL_MACHINE, "p")) << "no values: no list";
    for (int i = 0; i < 25; ++i) {
        char name[8];
        // Two digits with a leading zero make text order equal to number order, so the first and
        // last of the 25 names are k00 and k24.
        std::snprintf(name, sizeof name, "k%02d", i);
        ASSERT_TRUE(reg_.CreateKey(HKEY_LOCAL_MACHINE, std::string("p\\") + name));
    }
    auto names = reg_.EnumKeys(HKEY_LOCAL_MACHINE, "p");
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 25u);
    EXPECT_EQ(names->front(), "k00");
    EXPECT_EQ(names->back(), "k24");

    std::string dir = "/srv/f1", alias = "";
    reg_.SetStringValue(HKEY_LOCAL_MACHINE, "p\\k00", "InstallDirectory", dir);
    reg_.SetStringValue(HKEY_LOCAL_MACHINE, "p\\k00", "VirtualDirectory", alias);
    auto pairs = reg_.EnumValues(HKEY_LOCAL_MACHINE, "p\\k00");
    ASSERT_TRUE(pairs);
    // Enumeration applies the same trimming as a single read: the alias is stored as one blank and
    // listed as "".
    keldrix::mglobal::PairList expected = {{"InstallDirectory", "/srv/f1"},
                                           {"VirtualDirectory", ""}};
    EXPECT_EQ(*pairs, expected);
}

TEST(IniFile, ReadsOneValueWithThePlatformRules) {
    TempDir dir;
    std::string file = dir.str() + "/constrng.con";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the first read.
    std::ofstream(file) << "; templates\n[ConnectionString]\n1=Provider=SQLite;Data Source=x\n"
                        << "long=" << std::string(300, 'a') << "\n[Other]\n2=other\n";
    // Section names ignore case, and a value runs on past further equals signs. The 300 letters of
    // long are cut to 255. Key 2 exists only under Other and is not found from ConnectionString; a
    // missing section or file gives "" as well.
    struct Case {
        std::string file, section, key, expected;
    } cases[] = {
        {file, "ConnectionString", "1", "Provider=SQLite;Data Source=x"},
        {file, "connectionstring", "1", "Provider=SQLite;Data Source=x"},
        {file, "ConnectionString", "long", std::string(255, 'a')},
        {file, "ConnectionString", "2", ""},
        {file, "Missing", "1", ""},
        {dir.str() + "/none.con", "ConnectionString", "1", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cIniFile().GetIniString(c.file, c.section, c.key), c.expected)
            << c.section << "/" << c.key;
    }
}

}  // namespace
}  // namespace kdx::test
