/*
 * Tests the file helpers on real directories: copying and deleting trees, listing, and reading and
 * writing text. The fixture builds a small source tree in a fresh temporary directory before each
 * test, and the tests then copy, damage or delete parts of it. Tree contents are prepared and read
 * back with the local Put and Slurp, so a fault in the library's own text functions cannot hide a
 * fault in CopyTree. Failures are told apart by the Status number.
 */
#include "platform/fs/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/paths.h"

namespace kdx::fs {
namespace {

namespace stdfs = std::filesystem;

// A missing file reads as empty, so these comparisons with non-empty text also prove that the copy
// exists.
std::string Slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of its statement, so the file is complete on
// return.
void Put(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A small installation tree: masterdir with a page, a database and an empty directory.
class FsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        src_ = dir_.path() / "masterdir";
        Put(src_ / "webdir" / "keldrix.asp", "page");
        Put(src_ / "webdir" / "images" / "a.gif", "A");
        Put(src_ / "databases" / "demo.mdb", "db");
        // Has no files in it, so a copy that created directories only on the way to a file would
        // miss it.
        stdfs::create_directories(src_ / "upload");
    }
    test::TempDir dir_;
    stdfs::path src_;
};

TEST_F(FsTest, CopyTreeIntoNewDirectory) {
    // Neither "forums" nor "f1" exists yet; CopyTree has to create the missing parents as well.
    const stdfs::path to = dir_.path() / "forums" / "f1";
    ASSERT_TRUE(CopyTree(src_.string(), to.string(), false).ok());
    EXPECT_EQ(Slurp(to / "webdir" / "keldrix.asp"), "page");
    EXPECT_EQ(Slurp(to / "webdir" / "images" / "a.gif"), "A");
    EXPECT_EQ(Slurp(to / "databases" / "demo.mdb"), "db");
    EXPECT_TRUE(IsDirectory((to / "upload").string()));
}

TEST_F(FsTest, CopyTreeWithoutOverwriteRefusesAndWritesNothing) {
    const stdfs::path to = dir_.path() / "f1";
    // The one conflict sits deep in the target. That webdir is absent afterwards shows that
    // nothing is copied when any file is in the way, and the message must name that file.
    Put(to / "databases" / "demo.mdb", "precious");
    const Status s = CopyTree(src_.string(), to.string(), false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.number(), err::kAlreadyExists);
    EXPECT_NE(s.description().find("demo.mdb"), std::string::npos) << s.description();
    EXPECT_EQ(Slurp(to / "databases" / "demo.mdb"), "precious");
    EXPECT_FALSE(Exists((to / "webdir").string()));
}

TEST_F(FsTest, CopyTreeWithOverwriteReplacesAndKeepsExtras) {
    const stdfs::path to = dir_.path() / "f1" / "images";
    // Overwriting merges: a.gif exists on both sides and is replaced, while own.gif is unknown to
    // the source and stays.
    Put(to / "a.gif", "old");
    Put(to / "own.gif", "mine");
    ASSERT_TRUE(CopyTree((src_ / "webdir" / "images").string(), to.string(), true).ok());
    EXPECT_EQ(Slurp(to / "a.gif"), "A");
    EXPECT_EQ(Slurp(to / "own.gif"), "mine");
}

TEST_F(FsTest, CopyTreeFailures) {
    struct Case {
        const char* what;
        std::string from, to;
        int32_t number;
    };
    Put(dir_.path() / "file", "x");
    // The last row adds a slash to the source path, so comparing the two strings as given would
    // not reveal that they name the same directory.
    const Case cases[] = {
        {"missing source", (dir_.path() / "none").string(), (dir_.path() / "t").string(),
         err::kNotFound},
        {"source is a file", (dir_.path() / "file").string(), (dir_.path() / "t").string(),
         err::kNotFound},
        {"target is a file", src_.string(), (dir_.path() / "file").string(), err::kAlreadyExists},
        {"into itself", src_.string(), (src_ / "webdir" / "copy").string(), err::kInvalidArgument},
        {"onto itself", src_.string(), src_.string() + "/", err::kInvalidArgument},
    };
    for (const auto& c : cases) {
        // Overwrite is on in each row, so these refusals hold even for a caller who allows
        // replacing files.
        const Status s = CopyTree(c.from, c.to, true);
        EXPECT_FALSE(s.ok()) << c.what;
        EXPECT_EQ(s.number(), c.number) << c.what << ": " << s.ToString();
    }
    // The refusal must come before the target is created, or the source tree would be left with a
    // stray directory.
    EXPECT_FALSE(Exists((src_ / "webdir" / "copy").string()));
    // A sibling whose name merely starts with the source's name is not inside it.
    EXPECT_TRUE(CopyTree(src_.string(), src_.string() + "2", false).ok());
}

TEST_F(FsTest, DeleteTreeIncludingReadOnlyEntries) {
    const stdfs::path tree = dir_.path() / "f1";
    ASSERT_TRUE(CopyTree(src_.string(), tree.string(), false).ok());
    chmod((tree / "databases" / "demo.mdb").c_str(), 0444);
    // This is the harder of the two modes. On POSIX, removing an entry needs write permission on
    // its directory, not on the file, so for an ordinary user a.gif cannot be removed while its
    // directory stays at 0555.
    chmod((tree / "webdir" / "images").c_str(), 0555);
    ASSERT_TRUE(DeleteTree(tree.string()).ok());
    EXPECT_FALSE(Exists(tree.string()));
    EXPECT_TRUE(Exists(src_.string()));

    EXPECT_EQ(DeleteTree(tree.string()).number(), err::kNotFound);
    // The empty path and the root are refused as arguments, before anything could be deleted.
    EXPECT_EQ(DeleteTree("").number(), err::kInvalidArgument);
    EXPECT_EQ(DeleteTree("/").number(), err::kInvalidArgument);
    // DeleteTree takes directories and refuses a file; DeleteFile, tested below, does the reverse.
    EXPECT_EQ(DeleteTree((src_ / "webdir" / "keldrix.asp").string()).number(),
              err::kInvalidArgument);
    EXPECT_TRUE(Exists((src_ / "webdir" / "keldrix.asp").string()));
}

TEST_F(FsTest, DeleteFileAndListSubdirectories) {
    Put(dir_.path() / "templates" / "zeta" / "x", "");
    Put(dir_.path() / "templates" / "Alpha" / "x", "");
    Put(dir_.path() / "templates" / "beta" / "x", "");
    Put(dir_.path() / "templates" / "readme.txt", "not a set");
    // The old entry must be gone afterwards: the result replaces the vector's contents and is not
    // appended. The names come back sorted, without the plain file readme.txt.
    std::vector<std::string> names = {"stale"};
    ASSERT_TRUE(ListSubdirectories((dir_.path() / "templates").string(), names).ok());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(ListSubdirectories((dir_.path() / "none").string(), names).number(), err::kNotFound);

    const std::string file = (dir_.path() / "templates" / "readme.txt").string();
    ASSERT_TRUE(DeleteFile(file).ok());
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(DeleteFile(file).number(), err::kNotFound);
    EXPECT_EQ(DeleteFile((dir_.path() / "templates").string()).number(), err::kInvalidArgument);
}

TEST_F(FsTest, WriteAndReadTextFiles) {
    const std::string path = (dir_.path() / "keldrix.asp").string();
    // The text up to the last visible character is 18 bytes, so length 19 also takes in the
    // literal's closing zero. CR LF pairs, a byte that is not valid UTF-8 and a zero byte must all
    // survive the round trip.
    const std::string text = std::string("<%\r\nSet f = x\r\n%>\xE9", 19);
    ASSERT_TRUE(WriteTextFile(path, text, 0640).ok());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string back;
    ASSERT_TRUE(ReadTextFile(path, back).ok());
    EXPECT_EQ(back, text);

    // Replacing keeps the new mode and leaves no temporary file.
    ASSERT_TRUE(WriteTextFile(path, "short").ok());
    ASSERT_TRUE(ReadTextFile(path, back).ok());
    EXPECT_EQ(back, "short");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Without a mode argument the file ends up as 0644; the 0640 of the first write is not carried
    // over.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::vector<std::string> files;
    for (const auto& e : stdfs::directory_iterator(dir_.path()))
        if (e.is_regular_file()) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"keldrix.asp"}));

    // back still holds "short", so reading the empty file must clear it.
    ASSERT_TRUE(WriteTextFile(path, "").ok());
    ASSERT_TRUE(ReadTextFile(path, back).ok());
    EXPECT_EQ(back, "");

    // Unlike CopyTree, writing a file does not create a missing parent directory.
    EXPECT_EQ(WriteTextFile((dir_.path() / "no" / "dir.txt").string(), "x").number(),
              err::kNotFound);
    EXPECT_EQ(ReadTextFile((dir_.path() / "none").string(), back).number(), err::kNotFound);
    EXPECT_FALSE(ReadTextFile(dir_.str(), back).ok());
}

TEST_F(FsTest, ReadLinesEndings) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    };
    // CR LF counts as one end, CR or LF alone as one each. In the fourth row a ends at CR LF, the
    // next CR LF and the single LF give two blank lines, then b follows. An end at the close of
    // the text opens no further line, so "\r\n" is one empty line and an empty file has none.
    const Case cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"CR alone", "a\rb\r", {"a", "b"}},
        {"LF alone", "a\nb", {"a", "b"}},
        {"blank lines kept", "a\r\n\r\n\nb\n", {"a", "", "", "b"}},
        {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
        {"empty file", "", {}},
        {"one end", "\r\n", {""}},
    };
    const std::string path = (dir_.path() / "script.sql").string();
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteTextFile(path, c.text).ok());
        // Also checks that old contents are dropped, which matters most for the empty file, where
        // no line would overwrite them.
        std::vector<std::string> lines = {"stale"};
        ASSERT_TRUE(ReadLines(path, lines).ok());
        EXPECT_EQ(lines, c.lines) << c.what;
    }
    std::vector<std::string> lines;
    EXPECT_EQ(ReadLines((dir_.path() / "none").string(), lines).number(), err::kNotFound);
}

TEST_F(FsTest, CreateDirectoriesAndChecks) {
    const std::string deep = (dir_.path() / "a" / "b" / "c").string();
    ASSERT_TRUE(CreateDirectories(deep).ok());
    EXPECT_TRUE(IsDirectory(deep));
    // Repeating the call on an existing directory succeeds, so callers need not check first.
    EXPECT_TRUE(CreateDirectories(deep).ok());
    const std::string file = (src_ / "webdir" / "keldrix.asp").string();
    // A file in the way is an error, and it must remain a file.
    EXPECT_FALSE(CreateDirectories(file).ok());
    EXPECT_TRUE(Exists(file));
    EXPECT_FALSE(IsDirectory(file));
    EXPECT_FALSE(Exists((dir_.path() / "none").string()));
}

}  // namespace
}  // namespace kdx::fs
