/*
 * Exercises the late-bound companion objects and the functions under them: creating classes by
 * ProgID, keeping web aliases, and storing a posted file. WebDirTest points the platform state at
 * its own temporary directory, so the alias tables opened in a test meet in one store there.
 * FileUploadTest lowers the upload limit to 1024 bytes, feeds in-memory requests to the store
 * functions and then reads the directory back. Both fixtures change state that lives outside them,
 * so TearDown has to set it again for the tests that follow.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/companions/com.h"
#include "platform/companions/current_context.h"
#include "platform/companions/fileupload.h"
#include "platform/companions/webdir.h"
#include "platform/state.h"
#include "support/paths.h"

namespace kdx::com {
namespace {

namespace stdfs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Get ignores the property name and answers the tag, which lets a test tell through the Object
// interface which factory built the instance.
class Probe : public Object {
  public:
    explicit Probe(int tag) : tag_(tag) {}
    Status Let(std::string_view, const Variant&) override { return Status::Ok(); }
    Status Get(std::string_view, Variant& v) override {
        v = Variant(static_cast<int32_t>(tag_));
        return Status::Ok();
    }
    Status Call(std::string_view, const std::vector<Variant>&, Variant&) override {
        return Status::Ok();
    }

  private:
    int tag_;
};

TEST(ComFactoryTest, ProgIdsIgnoreCaseAndALaterRegistrationReplaces) {
    RegisterClass("KdxTest.Probe", [] { return std::make_unique<Probe>(1); });
    auto a = CreateObject("kdxtest.PROBE");
    ASSERT_NE(a, nullptr);
    // Same ProgID in another case, with tag 2. Creating it under the first spelling must then
    // answer 2, which shows that both spellings share one entry and the later factory wins.
    RegisterClass("KDXTEST.probe", [] { return std::make_unique<Probe>(2); });
    Variant v;
    ASSERT_TRUE(CreateObject("KdxTest.Probe")->Get("tag", v));
    EXPECT_EQ(v.AsLong(), 2);
    EXPECT_EQ(CreateObject("KdxTest.NoSuchThing"), nullptr);

    RegisterPlatformClasses();
    EXPECT_NE(CreateObject("KeldrixTools.WebDir"), nullptr);
    EXPECT_NE(CreateObject("keldrixtools.fileupload"), nullptr);
}

// dir_ is constructed before SetUp and destroyed after TearDown, so the state directory is
// switched away before the temporary directory is removed.
class WebDirTest : public ::testing::Test {
  protected:
    void SetUp() override { state::SetDirectory(dir_.str()); }
    void TearDown() override { state::SetDirectory(""); }
    test::TempDir dir_;
};

TEST_F(WebDirTest, TheLateBoundObjectCreatesTestsAndDeletesAliases) {
    auto webdir = CreateObject("KeldrixTools.WebDir");
    ASSERT_NE(webdir, nullptr);
    Variant r;
    // The Status tells whether the call itself worked; the answer is in r. An unknown alias is
    // therefore a successful call that answers False.
    ASSERT_TRUE(webdir->Call("ExistWebDirectory", {Variant("talk")}, r));
    EXPECT_FALSE(r.AsBool());
    ASSERT_TRUE(webdir->Call("CreateWebVirtualDir",
                             {Variant("Talk"), Variant("/srv/f1/webdir/"), Variant("keldrix.asp")},
                             r));
    // Method name and alias both differ in case from the spellings used before, and both must
    // still match.
    ASSERT_TRUE(webdir->Call("existwebdirectory", {Variant("TALK")}, r));
    EXPECT_TRUE(r.AsBool());

    // A separately constructed table sees what the late-bound object wrote, because both use the
    // machine store. The name keeps its case as "Talk", while "/srv/f1/webdir/" loses its trailing
    // slash.
    WebAliases aliases;
    auto found = aliases.Find("talk");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "Talk");
    EXPECT_EQ(found->directory, "/srv/f1/webdir");
    EXPECT_EQ(found->defaultPage, "keldrix.asp");

    // A second creation of the same alias is refused and changes nothing.
    Status again = webdir->Call("CreateWebVirtualDir",
                                {Variant("talk"), Variant("/elsewhere"), Variant("x.asp")}, r);
    EXPECT_EQ(again.number(), err::kAlreadyExists);
    EXPECT_EQ(aliases.Find("talk")->directory, "/srv/f1/webdir");

    ASSERT_TRUE(webdir->Call("DeleteWebVirtualDir", {Variant("talk")}, r));
    EXPECT_FALSE(aliases.Find("talk").has_value());
    // Deleting an alias that is gone is not a failure.
    EXPECT_TRUE(webdir->Call("DeleteWebVirtualDir", {Variant("talk")}, r));
    // An unknown method and a missing argument are failures of the call, reported by the Status
    // and not as False in r.
    EXPECT_FALSE(webdir->Call("NoSuchMethod", {}, r));
    EXPECT_FALSE(webdir->Call("ExistWebDirectory", {}, r));
}

TEST_F(WebDirTest, BadAliasesDirectoriesAndPagesAreRefused) {
    // Each row spoils one field and keeps the other two valid: six rows for the alias, two for the
    // directory, two for the page. A refusal can thus be traced to a single rule.
    struct Case {
        const char* alias;
        const char* dir;
        const char* page;
    } cases[] = {
        {"", "/srv/x", "keldrix.asp"},    {" ", "/srv/x", "keldrix.asp"},
        {"a/b", "/srv/x", "keldrix.asp"}, {"a\\b", "/srv/x", "keldrix.asp"},
        {"..", "/srv/x", "keldrix.asp"},  {"a?b", "/srv/x", "keldrix.asp"},
        {"ok", "relative/dir", "k.asp"},  {"ok", "", "k.asp"},
        {"ok", "/srv/x", "../k.asp"},     {"ok", "/srv/x", "sub/k.asp"},
    };
    WebAliases aliases;
    for (const auto& c : cases) {
        Status s = aliases.Create(c.alias, c.dir, c.page);
        EXPECT_EQ(s.number(), err::kInvalidArgument) << c.alias << " " << c.dir << " " << c.page;
    }
    // After ten refusals the list must still be readable and empty, so a refused Create leaves no
    // partial entry.
    std::vector<WebAlias> all;
    ASSERT_TRUE(aliases.List(all));
    EXPECT_TRUE(all.empty());
    EXPECT_FALSE(aliases.Exists(" "));
    // A name with blanks around it is the trimmed name.
    ASSERT_TRUE(aliases.Create(" talk ", "/srv/x", ""));
    // The empty page in this call is accepted, whereas an empty directory was refused above.
    EXPECT_TRUE(aliases.Exists("talk"));
}

TEST_F(WebDirTest, LookupsSeeChangesOfOtherStoresAtOnce) {
    WebAliases reader;  // the host's table, over the machine store
    // This miss comes before the write on purpose: it gives the reader a chance to load its table.
    // Without it, the later hit could be a first load and would not show that changes are noticed.
    EXPECT_FALSE(reader.Find("f1").has_value());
    WebAliases writer(registry::OpenStore(state::RegistryPath()));  // another process's view
    ASSERT_TRUE(writer.Create("f1", "/srv/f1/webdir", "keldrix.asp"));
    ASSERT_TRUE(reader.Find("F1").has_value());
    ASSERT_TRUE(writer.Delete("f1"));
    EXPECT_FALSE(reader.Find("f1").has_value());
}

// The limit is lowered so that its edge can be tested with strings of 1024 and 1025 bytes.
class FileUploadTest : public ::testing::Test {
  protected:
    void SetUp() override { state::SetUploadLimit(1024); }
    // Sets a fixed 10 MiB and does not restore a value saved in SetUp.
    void TearDown() override { state::SetUploadLimit(10ull * 1024 * 1024); }

    // Builds a request with an ordinary form field beside the file part. The caller owns the
    // context and keeps it alive while its request is in use.
    static std::unique_ptr<asp::MemoryContext> WithFile(std::string data,
                                                        std::string fileName = "a.txt",
                                                        std::string field = "file") {
        auto ctx = std::make_unique<asp::MemoryContext>();
        ctx->AddForm("mid", "7");
        ctx->AddFile({field, fileName, "text/plain", std::move(data)});
        return ctx;
    }
    std::string Upload() const { return dir_.str() + "/webdir/upload"; }
    // With the error_code overload a directory that cannot be opened gives an empty list instead
    // of an exception. Sorting is needed because directory_iterator promises no order.
    std::vector<std::string> Entries(const std::string& dir) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(dir, ec)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir_;
};

TEST_F(FileUploadTest, StoresThePostedFileAndRefusesWhatItMayNot) {
    // Creates webdir but not the upload directory below it; the store has to make that last level
    // itself.
    ASSERT_TRUE(stdfs::create_directories(dir_.str() + "/webdir"));
    const std::string target = Upload() + "/01022024101010";
    struct Case {
        const char* what;
        std::string data;
        std::string fileName;
        bool stored;
    } cases[] = {
        {"no file chosen", "", "", false},
        {"an empty file", "", "empty.txt", false},
        {"one byte over the limit", std::string(1025, 'x'), "big.bin", false},
        {"exactly the limit", std::string(1024, 'y'), "max.bin", true},
    };
    // The stored case must stay last. All cases share one target, and a file left by an earlier
    // one would make it fail as already existing. The limit is inclusive: 1025 bytes are refused,
    // 1024 are stored.
    for (const auto& c : cases) {
        auto ctx = WithFile(c.data, c.fileName);
        Status s = StoreUploadedFile(ctx->GetRequest(), target);
        EXPECT_EQ(s.ok(), c.stored) << c.what << ": " << s.description();
    }
    EXPECT_EQ(ReadFile(target), std::string(1024, 'y'));

    // An existing file is never replaced.
    auto other = WithFile("other");
    EXPECT_EQ(StoreUploadedFile(other->GetRequest(), target).number(), err::kAlreadyExists);
    EXPECT_EQ(ReadFile(target), std::string(1024, 'y'));

    // A request without any file part.
    asp::MemoryContext bare;
    EXPECT_FALSE(StoreUploadedFile(bare.GetRequest(), Upload() + "/x"));

    // Nothing but the stored file is left behind (no temporary files).
    EXPECT_EQ(Entries(Upload()), std::vector<std::string>{"01022024101010"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits. Mode 0640 lets the owner write and the group read, and
    // gives others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FileUploadTest, TargetsMustBePlainPathsAndNamesMustBePlainNames) {
    auto ctx = WithFile("data");
    const std::string base = dir_.str();
    // Two of these come down to base/x once the dots are resolved, yet they are refused as
    // written. A trailing slash leaves no file name.
    for (const std::string& bad : {std::string("relative/x"), base + "/a/../x", base + "/./x",
                                   base + "/dir/", std::string("")}) {
        EXPECT_FALSE(StoreUploadedFile(ctx->GetRequest(), bad)) << bad;
    }
    // The name must be a single path component, and a line feed in it is refused too.
    for (const char* bad : {"", ".", "..", "a/b", "../x", "new\nline"}) {
        EXPECT_FALSE(StoreUploadedFileIn(ctx->GetRequest(), base, bad)) << bad;
    }
    // A trailing slash on the directory argument is fine, and so is a blank in the name. The same
    // request still delivers its data after all the refusals above.
    EXPECT_TRUE(StoreUploadedFileIn(ctx->GetRequest(), base + "/", "plain name.txt"));
    EXPECT_EQ(ReadFile(base + "/plain name.txt"), "data");
    // A missing directory is created only when its parent exists.
    EXPECT_FALSE(StoreUploadedFile(ctx->GetRequest(), base + "/no/such/x"));
    EXPECT_FALSE(stdfs::exists(base + "/no"));
}

TEST_F(FileUploadTest, PicksTheNamedPartOrTheFirstPartThatCarriesAFile) {
    // With no field named, the part without a file name is skipped and "one" is stored. "second"
    // finds "Second" regardless of case, and an unknown field fails without falling back to
    // another file.
    asp::MemoryContext ctx;
    ctx.AddFile({"empty", "", "application/octet-stream", ""});
    ctx.AddFile({"first", "one.txt", "text/plain", "one"});
    ctx.AddFile({"Second", "two.txt", "text/plain", "two"});
    ASSERT_TRUE(StoreUploadedFileIn(ctx.GetRequest(), dir_.str(), "a"));
    ASSERT_TRUE(StoreUploadedFileIn(ctx.GetRequest(), dir_.str(), "b", "second"));
    EXPECT_FALSE(StoreUploadedFileIn(ctx.GetRequest(), dir_.str(), "c", "third"));
    EXPECT_EQ(ReadFile(dir_.str() + "/a"), "one");
    EXPECT_EQ(ReadFile(dir_.str() + "/b"), "two");
}

TEST_F(FileUploadTest, ConcurrentUploadsToDistinctNamesAllSucceedToOneNameOnlyOne) {
    auto ctx = WithFile("payload");
    constexpr int kThreads = 8;
    std::atomic<int> distinct{0}, same{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The loop variable i is copied because it changes while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those locals go
        // away.
        threads.emplace_back([&, i] {
            if (StoreUploadedFileIn(ctx->GetRequest(), dir_.str(), "f" + std::to_string(i))) {
                ++distinct;
            }
            // One winner among eight needs the existence check and the creation to be a single
            // step; with a gap between them two threads could both succeed.
            if (StoreUploadedFileIn(ctx->GetRequest(), dir_.str(), "same")) ++same;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(distinct, kThreads);
    EXPECT_EQ(same, 1);
    // 8 distinct files plus "same" make 9, so the seven losers left no temporary files either.
    EXPECT_EQ(Entries(dir_.str()).size(), static_cast<size_t>(kThreads + 1));
}

TEST_F(FileUploadTest, TheLateBoundObjectUsesThePagesRequest) {
    RegisterPlatformClasses();
    auto ctx = WithFile("via object");
    const std::string target = dir_.str() + "/obj";
    Variant r;

    // Created by the library: the request published for this thread.
    auto upload = CreateObject("KeldrixTools.FileUpload");
    ASSERT_NE(upload, nullptr);
    // The two-argument form takes the target second. The same object fails here and works inside
    // the scope below, so the request is looked up at the call and not at creation.
    EXPECT_FALSE(upload->Call("UploadFile", {Variant(), Variant(target)}, r))
        << "no request: the call fails";
    {
        asp::CurrentContextScope scope(ctx.get());
        ASSERT_TRUE(upload->Call("UploadFile", {Variant(), Variant(target)}, r));
        // A stored file answers True. A refused store is still a successful call, unlike the
        // missing request above.
        EXPECT_TRUE(r.AsBool());
        // The same target again: refused, answered False.
        ASSERT_TRUE(upload->Call("UploadFile", {Variant(), Variant(target)}, r));
        EXPECT_FALSE(r.AsBool());
    }
    EXPECT_EQ(asp::CurrentContext(), nullptr);

    // Created by a page: the context given to OnStartPage.
    auto byPage = CreateObject("KeldrixTools.FileUpload");
    // No context is published at this point, so the request can come from nowhere but OnStartPage.
    // The one-argument form takes just the target, here a new name because "obj" already exists.
    byPage->OnStartPage(*ctx);
    ASSERT_TRUE(byPage->Call("UploadFile", {Variant(target + "2")}, r));
    EXPECT_TRUE(r.AsBool());
    EXPECT_EQ(ReadFile(target + "2"), "via object");
    EXPECT_FALSE(byPage->Call("UploadFile", {}, r));
    EXPECT_FALSE(byPage->Let("Anything", Variant(1)));
}

}  // namespace
}  // namespace kdx::com
