/*
 * Checks GetString against real files: a test writes text into a temporary directory, then looks
 * up keys by path, section and name. The first test walks one file whose lines bend the format in
 * many ways; the second covers paths that cannot be read and the cut at 255 characters. The path
 * goes in with each call, so the tests keep no open or parsed file between lookups.
 */
#include "platform/inifile/inifile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/paths.h"

namespace kdx::inifile {
namespace {

class IniFileTest : public ::testing::Test {
  protected:
    // Binary mode keeps the line endings just as the test spells them. The stream is a temporary,
    // closed at the end of its statement, so the text is on disk before a reader gets the path.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_.str() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    test::TempDir dir_;
};

TEST_F(IniFileTest, PrivateProfileRules) {
    // The [MS Access] section returns near the end as [ms access]. A lookup goes on into that
    // second block, so "later" is found there, while "dup" stops at the first of its three values.
    const std::string path = Write("constrng.con",
                                   "\xEF\xBB\xBF; connection string templates\r\n"
                                   "[MS Access]\r\n"
                                   "ConnectionString=Provider=SQLite;Data Source=[dir]\r\n"
                                   "  Spaced Key  =   spaced value   \r\n"
                                   "dq=\"  quoted  \"\r\n"
                                   "sq='single'\r\n"
                                   "mixed=\"mismatch'\r\n"
                                   "lone=\"\r\n"
                                   "empty=\r\n"
                                   "dup=first\r\n"
                                   "dup=second\r\n"
                                   "  ; commented=yes\r\n"
                                   "no equals sign\r\n"
                                   "[ SQL Server ]\n"
                                   "ConnectionString=Provider=PostgreSQL;Host=[server]\n"
                                   "[ms access]\n"
                                   "dup=third\n"
                                   "later=from second section\n"
                                   "[Last]\n"
                                   "key=no newline at end");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // The file never gives "default" as a value, so that answer means the key was not found;
    // "empty" is found and answers an empty text. Quotes go only as a matching pair, and blanks
    // inside them stay.
    const Case cases[] = {
        {"MS Access", "ConnectionString", "Provider=SQLite;Data Source=[dir]"},
        {"ms access", "connectionstring", "Provider=SQLite;Data Source=[dir]"},
        {" MS Access ", " ConnectionString ", "Provider=SQLite;Data Source=[dir]"},
        {"MS Access", "Spaced Key", "spaced value"},
        {"MS Access", "dq", "  quoted  "},
        {"MS Access", "sq", "single"},
        {"MS Access", "mixed", "\"mismatch'"},
        {"MS Access", "lone", "\""},
        {"MS Access", "empty", ""},
        {"MS Access", "dup", "first"},
        {"MS Access", "later", "from second section"},
        {"MS Access", "; commented", "default"},
        {"MS Access", "no equals sign", "default"},
        {"SQL Server", "ConnectionString", "Provider=PostgreSQL;Host=[server]"},
        {"SQL Server", "dq", "default"},
        {"Oracle", "ConnectionString", "default"},
        {"Last", "key", "no newline at end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetString(path, c.section, c.key, "default"), c.expected)
            << "[" << c.section << "] " << c.key;
}

TEST_F(IniFileTest, MissingFileAndLengthCut) {
    EXPECT_EQ(GetString(dir_.str() + "/missing.ini", "a", "b"), "");
    EXPECT_EQ(GetString(dir_.str() + "/missing.ini", "a", "b", "dflt"), "dflt");
    EXPECT_EQ(GetString(dir_.str(), "a", "b", "dflt"), "dflt");  // a directory

    // One value is 45 characters past the limit and the other exactly on it, so an error of one in
    // either direction shows.
    const std::string longValue(300, 'v');
    const std::string path =
        Write("long.ini", "[s]\nk=" + longValue + "\nexact=" + std::string(255, 'e') + "\n");
    EXPECT_EQ(GetString(path, "s", "k"), std::string(255, 'v'));
    EXPECT_EQ(GetString(path, "s", "exact"), std::string(255, 'e'));
    // The cut applies to the default as well: the key is missing, and 300 characters come back as
    // 255.
    EXPECT_EQ(GetString(path, "s", "none", longValue), std::string(255, 'v'));
}

}  // namespace
}  // namespace kdx::inifile
