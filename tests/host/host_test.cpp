// End-to-end tests of the host: a real installation served on a loopback port.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "host/AnswerPage.h"
#include "platform/companions/com.h"
#include "platform/companions/webdir.h"
#include "support/host.h"

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;

// Writes what the page and the request gave it, so tests can read the context back.
class EchoObject : public com::Object {
  public:
    // Each assignment the page makes is recorded in order with the value's type number, which lets
    // a test see that a number and a string arrived as different types: x.Count = 42 becomes
    // "let:Count=42:3". The name Forbidden is refused in any letter case, which gives a page a way
    // to raise an error while it runs.
    Status Let(std::string_view property, const Variant& value) override {
        if (vb::EqualsNoCase(property, "Forbidden")) {
            return Status::Error(err::kInvalidArgument,
                                 "Object doesn't support this property: Forbidden");
        }
        lets_ += "let:" + std::string(property) + "=" + value.AsString() + ":" +
                 std::to_string(static_cast<int>(value.type())) + "\n";
        return Status::Ok();
    }
    Status Get(std::string_view, Variant&) override { return Status::Ok(); }
    Status Call(std::string_view, const std::vector<Variant>&, Variant&) override {
        return Status::Ok();
    }
    // Only the pointer is kept, and the context is not owned. The request is read in OnEndPage,
    // after the page's statements have run and filled lets_.
    void OnStartPage(asp::ScriptingContext& context) override { context_ = &context; }
    void OnEndPage() override {
        auto& rq = context_->GetRequest();
        auto& rs = context_->GetResponse();
        std::string out = lets_;
        auto opt = [](const std::optional<std::string>& v) { return v ? *v : "<absent>"; };
        out += "qs:a=" + opt(rq.QueryString("a")) + "\n";
        out += "item:b=" + opt(rq.Item("b")) + "\n";
        out += "forms:" + std::to_string(rq.FormCount()) + "\n";
        // Items are printed by position, so the order of the form's fields can be tested as well
        // as their values.
        for (size_t i = 0; i < rq.FormCount(); ++i) out += "form:" + rq.FormItem(i) + "\n";
        out += "cookie:c=" + opt(rq.Cookie("c")) + "\n";
        out += "cookiekey:UID=" + opt(rq.CookieKey("KELDRIX", "UID")) + "\n";
        for (const char* name :
             {"PATH_INFO", "PATH_TRANSLATED", "APPL_PHYSICAL_PATH", "REQUEST_METHOD",
              "QUERY_STRING", "HTTPS", "SERVER_NAME", "HTTP_HOST", "REMOTE_ADDR", "SCRIPT_NAME",
              "URL", "HTTP_AUTHORIZATION"}) {
            out += std::string("sv:") + name + "=" + opt(rq.ServerVariable(name)) + "\n";
        }
        for (const auto& f : rq.UploadedFiles()) {
            out += "file:" + f.fieldName + ":" + f.fileName + ":" + std::to_string(f.data.size()) +
                   "\n";
        }
        // The cookie gets a key and no plain value, which must reach the browser as
        // KELDRIX=UID=Admin with the attributes after it.
        auto& cookie = rs.Cookie("KELDRIX");
        cookie.keys = {{"UID", "Admin"}};
        cookie.httpOnly = true;
        cookie.sameSite = "Lax";
        rs.Write(out);
    }

  private:
    asp::ScriptingContext* context_ = nullptr;
    std::string lets_;
};

// Writes, flushes, waits and writes again, so tests can see each flush arrive.
class FlusherObject : public com::Object {
  public:
    Status Let(std::string_view, const Variant&) override { return Status::Ok(); }
    Status Get(std::string_view, Variant&) override { return Status::Ok(); }
    Status Call(std::string_view, const std::vector<Variant>&, Variant&) override {
        return Status::Ok();
    }
    void OnStartPage(asp::ScriptingContext& context) override { context_ = &context; }
    void OnEndPage() override {
        auto& rs = context_->GetResponse();
        rs.Cookie("early").value = "1";
        rs.Write("first|");
        rs.Flush();
        // The pause separates the first flush from the rest by more than the 300 milliseconds the
        // flush test asks for.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rs.Cookie("late").value = "1";  // after the first flush: not sent
        rs.SetStatus(404);              // likewise
        rs.Write("second|");
        rs.Flush();
        rs.Write("third");
    }

  private:
    asp::ScriptingContext* context_ = nullptr;
};

// Stores the posted file the way the library does: it creates the upload companion itself
// and hands it the target in the application's "upload" directory.
class UploaderObject : public com::Object {
  public:
    Status Let(std::string_view property, const Variant& value) override {
        if (vb::EqualsNoCase(property, "Target")) target_ = value.AsString();
        return Status::Ok();
    }
    Status Get(std::string_view, Variant&) override { return Status::Ok(); }
    Status Call(std::string_view, const std::vector<Variant>&, Variant&) override {
        return Status::Ok();
    }
    void OnStartPage(asp::ScriptingContext& context) override { context_ = &context; }
    void OnEndPage() override {
        auto upload = com::CreateObject("KeldrixTools.FileUpload");
        // The directory ends in a slash, as the echo test expects of APPL_PHYSICAL_PATH, so
        // "upload/" can be appended directly.
        std::string dir = context_->GetRequest().ServerVariable("APPL_PHYSICAL_PATH").value_or("");
        Variant stored;
        Status s =
            upload->Call("UploadFile", {Variant(), Variant(dir + "upload/" + target_)}, stored);
        // The page body becomes the companion's answer, "True" or "False", or the text of the
        // error when the call itself failed.
        context_->GetResponse().Write(s ? stored.AsString() : s.description());
    }

  private:
    asp::ScriptingContext* context_ = nullptr;
    std::string target_;
};

// Gives each test a host of its own with an alias "pub" that has a default page. pub_ and outside_
// are siblings, so "../outside" from the alias leads to a file that must stay out of reach. host_
// is a member and so exists before SetUp runs, which means the alias is added to an installation
// already made.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pages create these objects by name through Server.CreateObject, so the classes must
        // be registered before a page that names them is requested.
        com::RegisterClass("KdxTest.Echo", [] { return std::make_unique<EchoObject>(); });
        com::RegisterClass("KdxTest.Flusher", [] { return std::make_unique<FlusherObject>(); });
        com::RegisterClass("KdxTest.Uploader", [] { return std::make_unique<UploaderObject>(); });
        pub_ = host_.StateDir() + "/pub";
        stdfs::create_directories(pub_);
        outside_ = host_.StateDir() + "/outside";
        stdfs::create_directories(outside_);
        Put(outside_ + "/secret.txt", "outside secret");
        Put(pub_ + "/index.asp", "<% ' secret comment %>index page");
        ASSERT_TRUE(com::WebAliases().Create("pub", pub_, "index.asp"));
    }
    static void Put(const std::string& path, const std::string& text) {
        stdfs::create_directories(stdfs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    RunningHost host_;
    std::string pub_;
    std::string outside_;
};

TEST_F(HostTest, StaticFilesAreServedWithTheirContentType) {
    struct Case {
        const char* file;
        const char* type;
    } cases[] = {
        {"style.css", "text/css"},
        {"app.js", "text/javascript"},
        {"logo.png", "image/png"},
        {"anim.gif", "image/gif"},
        {"photo.JPG", "image/jpeg"},
        {"icon.svg", "image/svg+xml"},
        {"favicon.ico", "image/x-icon"},
        {"readme.txt", "text/plain"},
        {"page.html", "text/html"},
        {"data.bin", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        Put(pub_ + "/sub/" + c.file, std::string("content of ") + c.file);
        auto r = host_.Get(std::string("/pub/sub/") + c.file);
        EXPECT_EQ(r.status, 200) << c.file;
        // The header is compared whole, so a charset added to the type would fail. "photo.JPG"
        // shows that the letter case of the extension does not matter, and a name without an
        // extension gets the same type as an unknown one.
        EXPECT_EQ(r.Header("Content-Type"), c.type) << c.file;
        EXPECT_EQ(r.body, std::string("content of ") + c.file);
        EXPECT_EQ(r.Header("Content-Disposition"), "") << c.file;
    }
    EXPECT_EQ(host_.Get("/pub/sub/missing.css").status, 404);
    EXPECT_EQ(host_.Get("/nosuchalias/x.css").status, 404);
}

// A page is parsed once and run from then on until its file changes: each way it can change
// reaches the next request.
TEST_F(HostTest, AChangedPageFileIsRunAsItNowStands) {
    const std::string page = pub_ + "/changing.asp";
    Put(page, "<% ' first %>first");
    // This request makes the host parse the page, so the cases below meet a page it already knows.
    ASSERT_EQ(host_.Get("/pub/changing.asp").body, "first");
    // The cases run in this order, and each change starts from the file the one before it left.
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* body;
    } cases[] = {
        {"rewritten at another size", [&] { Put(page, "<% ' second %>second!"); }, "second!"},
        {"rewritten at the same size with a later time",
         [&] {
             Put(page, "<% ' second %>SECOND!");
             // The new text has the same length as the one before, and two quick writes can get
             // the same file time. Moving the time forward by five seconds makes sure that the
             // time differs even though the size does not.
             stdfs::last_write_time(page, stdfs::last_write_time(page) + std::chrono::seconds(5));
         },
         "SECOND!"},
        {"replaced by another file",
         [&] {
             // rename puts a different file under the old name in one step, so there is no moment
             // at which the page is missing or half written.
             Put(page + ".new", "<% ' third %>third");
             stdfs::rename(page + ".new", page);
         },
         "third"},
        {"removed", [&] { stdfs::remove(page); }, nullptr},
    };
    for (const auto& c : cases) {
        c.change();
        auto r = host_.Get("/pub/changing.asp");
        if (c.body) {
            EXPECT_EQ(r.status, 200) << c.name;
            EXPECT_EQ(r.body, c.body) << c.name;
        } else {
            EXPECT_EQ(r.status, 404) << c.name;
        }
    }
}

TEST_F(HostTest, TheTextOfAPageIsNeverSent) {
    // The comments in the pages hold a word that no answer may contain, so a case that sent the
    // source instead of running it would be caught.
    Put(pub_ + "/hello.asp", "<% ' secret comment %>Hello");
    Put(pub_ + "/UPPER.ASP", "<% Rem secret comment %>Upper");
    // The paths are spellings that a file system or a URL decoder may take for the page: another
    // letter case, a trailing dot or slash, a NUL with a second extension, an encoded dot. Each
    // must either run the page or fail. "%2E" decodes to a dot, so "hello%2Easp" runs hello.asp.
    struct Case {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/pub/hello.asp", 200, "Hello"},   {"/pub/UPPER.ASP", 200, "Upper"},
        {"/pub/", 200, "index page"},       {"/pub/hello.asp/", 404, nullptr},
        {"/pub/hello.asp.", 404, nullptr},  {"/pub/hello.asp%00.txt", 400, nullptr},
        {"/pub/hello%2Easp", 200, "Hello"},
    };
    for (const auto& c : cases) {
        auto r = host_.Get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.path;
        EXPECT_EQ(r.body.find("<%"), std::string::npos) << c.path;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.path;
        }
    }
}

TEST_F(HostTest, NothingOutsideTheAliasDirectoryIsReachable) {
    Put(pub_ + "/style.css", "inside");
    Put(pub_ + "/sub/deep.txt", "deep");
    // index.asp is the default page of the alias, so "/pub/link-out/" would find this file if the
    // link were followed.
    Put(outside_ + "/index.asp", "outside secret page");
    stdfs::create_directory_symlink(outside_, pub_ + "/link-out");
    stdfs::create_symlink(outside_ + "/secret.txt", pub_ + "/file-link.txt");
    stdfs::create_symlink(pub_ + "/style.css", pub_ + "/inside-link.css");
    stdfs::create_symlink("style.css", pub_ + "/relative-link.css");
    stdfs::create_symlink("../../outside/secret.txt", pub_ + "/sub/relative-out.txt");
    // This target starts inside the alias and climbs out on the way: from pub, "sub/../../outside"
    // ends in the sibling directory. Looking at its first part alone would not show that.
    stdfs::create_symlink("sub/../../outside/secret.txt", pub_ + "/dotdot-out.txt");
    stdfs::create_directory_symlink("sub", pub_ + "/sub-link");
    // Opening a named pipe for reading normally waits until someone opens it for writing, so a
    // host that opened it like a file would hang the request.
    ASSERT_EQ(::mkfifo((pub_ + "/pipe.txt").c_str(), 0600), 0);
    // The outcomes fall into three groups: 403 for paths with dot segments, plain or encoded, and
    // for links that lead out; 200 for files and links that stay inside; 404 for what is missing
    // or is no regular file. "/pub/./style.css" is refused too, although it would stay inside.
    struct Case {
        const char* path;
        int status;
    } cases[] = {
        {"/pub/../outside/secret.txt", 403},
        {"/pub/%2e%2e/outside/secret.txt", 403},
        {"/pub/sub/%2E%2E/%2E%2E/outside/secret.txt", 403},
        {"/pub/sub%2F..%2F..%2Foutside%2Fsecret.txt", 403},
        {"/pub/./style.css", 403},
        {"/pub/link-out/secret.txt", 403},
        {"/pub/link-out/", 403},  // its default page lies outside
        {"/pub/file-link.txt", 403},
        {"/pub/sub/relative-out.txt", 403},
        {"/pub/dotdot-out.txt", 403},
        {"/pub/inside-link.css", 200},
        {"/pub/relative-link.css", 200},
        {"/pub/sub-link/deep.txt", 200},
        {"/pub//sub///deep.txt", 200},
        {"/pub/pipe.txt", 404},  // neither served nor waited on
        {"/pub/missing/style.css", 404},
        {"/pub/style.css/x", 404},
    };
    for (const auto& c : cases) {
        auto r = host_.Get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body.find("outside secret"), std::string::npos) << c.path;
    }
}

TEST_F(HostTest, RedirectsToTheSiteAndToDirectories) {
    stdfs::create_directories(pub_ + "/sub");
    struct Case {
        const char* path;
        int status;
        const char* location;
    } cases[] = {
        {"/pub", 301, "/pub/"},
        {"/pub?a=1", 301, "/pub/?a=1"},
        {"/pub/sub", 301, "/pub/sub/"},
        // An alias in another letter case goes to the alias itself, the rest kept as sent.
        {"/PUB/sub/", 301, "/pub/sub/"},
        {"/Pub", 301, "/pub"},
        {"/pUb/a%20b.txt?x=%41", 301, "/pub/a%20b.txt?x=%41"},
        {"/KDX/", 301, "/kdx/"},
    };
    for (const auto& c : cases) {
        auto r = host_.Get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        // The query is carried over, and the path keeps its encoding. One redirect mends one
        // thing: "/Pub" goes to "/pub", and only the request after that gets the slash.
        EXPECT_EQ(r.Header("Location"), c.location) << c.path;
    }
    // A form posted to the other case keeps its method through the redirect.
    auto posted = host_.PostForm("/PUB/page.asp?a=1", {{"f", "v"}});
    // A browser may turn a POST into a GET on a 301; 308 obliges it to repeat the method and the
    // body.
    EXPECT_EQ(posted.status, 308);
    EXPECT_EQ(posted.Header("Location"), "/pub/page.asp?a=1");
}

// "/" leads a visitor to the forums without a password prompt: a word and the new-forum page
// while there is none, the only forum directly, else the list of their addresses.
TEST_F(HostTest, TheStartPageLeadsToTheForums) {
    auto none = host_.Get("/");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.Header("WWW-Authenticate"), "");
    EXPECT_NE(none.body.find("no forum yet"), std::string::npos) << none.body;
    EXPECT_NE(none.body.find("href=\"/kdx/\""), std::string::npos) << none.body;
    // The fixture's "pub" alias has a default page of its own but is no forum, so the start page
    // must not offer it.
    EXPECT_EQ(none.body.find("index.asp"), std::string::npos) << "not a forum: " << none.body;

    host_.CreateForum("first");
    auto one = host_.Get("/");
    EXPECT_EQ(one.status, 302);
    EXPECT_EQ(one.Header("Location"), "/first/keldrix.asp");
    EXPECT_EQ(host_.Get(one.Header("Location")).status, 200);

    host_.CreateForum("second");
    auto two = host_.Get("/");
    EXPECT_EQ(two.status, 200);
    EXPECT_EQ(two.Header("WWW-Authenticate"), "");
    const size_t first = two.body.find("<a href=\"/first/keldrix.asp\">");
    const size_t second = two.body.find("<a href=\"/second/keldrix.asp\">");
    EXPECT_NE(first, std::string::npos) << two.body;
    EXPECT_NE(second, std::string::npos) << two.body;
    // Compares positions in the page: "first" stands above "second", which is both their
    // alphabetical order and the order of creation.
    EXPECT_LT(first, second);
}

TEST_F(HostTest, TheSiteAnswersOnlyTheInstallationAdministrator) {
    // Known good first: the wrong credentials below would otherwise lock the user name.
    ASSERT_EQ(host_.Get("/kdx/keldrix.css", RequestOptions::AsAdmin()).status, 200);
    std::pair<std::string, std::string> wrongPassword{"admin", "wrong"};
    std::pair<std::string, std::string> wrongUser{"root", RunningHost::kAdminPassword};
    // The new-forum page under another alias is guarded too.
    stdfs::copy_file(host_.SiteWebDir() + "/kdnewfrm.asp", pub_ + "/kdnewfrm.asp");
    // "/kdx" without its slash must ask for the password too, whereas "/pub" redirects at once:
    // here the guard comes before the redirect. The copied kdnewfrm.asp shows that the page stays
    // guarded under the other alias, also in capitals and with a query.
    for (const char* path : {"/kdx/", "/kdx/kdnewfrm.asp", "/kdx/keldrix.css", "/kdx",
                             "/pub/kdnewfrm.asp", "/pub/KDNEWFRM.ASP?Action=1020"}) {
        auto none = host_.Get(path);
        EXPECT_EQ(none.status, 401) << path;
        EXPECT_NE(none.Header("WWW-Authenticate").find("Basic"), std::string::npos) << path;
        EXPECT_EQ(
            host_.Get(path, RequestOptions::WithBasic(wrongPassword.first, wrongPassword.second))
                .status,
            401)
            << path;
        EXPECT_EQ(
            host_.Get(path, RequestOptions::WithBasic(wrongUser.first, wrongUser.second)).status,
            401)
            << path;
    }
    // Six wrong passwords for admin have gone before. The right one must still pass, since it was
    // accepted once before the first failure, unlike in the next test.
    auto css = host_.Get("/kdx/keldrix.css", RequestOptions::AsAdmin());
    EXPECT_EQ(css.status, 200);
    auto page = host_.Get("/kdx/", RequestOptions::AsAdmin());
    EXPECT_NE(page.status, 401);
    EXPECT_EQ(page.body.find("ConnectionString"), std::string::npos) << "the page's text leaked";
}

// Guessing the installation administrator's password: after a few wrong ones, the right one
// is refused too for a while (401, as for a wrong one).
TEST_F(HostTest, GuessingTheAdministratorsPasswordIsRefusedAfterAFewFailures) {
    // No sign-in has succeeded before in this test, so the failures count against the name. After
    // five of them the correct password gets the same 401 and the same prompt as a wrong one, so
    // the answer does not reveal that it was right.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            host_.Get("/kdx/", RequestOptions::WithBasic("admin", "guess" + std::to_string(i)))
                .status,
            401);
    }
    HttpResult right = host_.Get("/kdx/", RequestOptions::AsAdmin());
    EXPECT_EQ(right.status, 401);
    EXPECT_NE(right.Header("WWW-Authenticate").find("Basic"), std::string::npos);
}

TEST_F(HostTest, PageErrorsNameTheFileAndLine) {
    Put(pub_ + "/bad.asp",
        "<html>before\n<%\nSet x = Server.CreateObject(\"KdxTest.Echo\")\n"
        "x.Name = Request(\"a\")\n%>after");
    Put(pub_ + "/unknown.asp", "text\n<% Set y = Server.CreateObject(\"No.Such.Object\") %>");
    Put(pub_ + "/refused.asp",
        "<%\n' comment\n\nSet x = Server.CreateObject(\"KdxTest.Echo\")\nx.Forbidden = 1\n%>");
    Put(pub_ + "/unknownvar.asp", "<%\nz.Name = \"v\"\n%>");
    // The error names the line where the block opens, here 3, and not the end of the file, where
    // the missing tag is noticed.
    Put(pub_ + "/open.asp", "a\nb\n<% Set x = Server.CreateObject(\"KdxTest.Echo\")\n");
    struct Case {
        const char* path;
        const char* where;
        const char* reason;
    } cases[] = {
        {"/pub/bad.asp", "/pub/bad.asp, line 4", "does not support"},
        {"/pub/unknown.asp", "/pub/unknown.asp, line 2", "No.Such.Object"},
        {"/pub/refused.asp", "/pub/refused.asp, line 5", "Forbidden"},
        {"/pub/unknownvar.asp", "/pub/unknownvar.asp, line 2", "Object required"},
        {"/pub/open.asp", "/pub/open.asp, line 3", "missing %&gt;"},
    };
    for (const auto& c : cases) {
        auto r = host_.Get(c.path);
        EXPECT_EQ(r.status, 500) << c.path;
        EXPECT_NE(r.body.find(c.where), std::string::npos) << c.path << ": " << r.body;
        EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.path << ": " << r.body;
        // The text that stands ahead of the block in bad.asp must not come out together with the
        // error answer.
        EXPECT_EQ(r.body.find("before"), std::string::npos) << c.path;
        EXPECT_EQ(r.body.find(pub_), std::string::npos) << "no physical path in " << c.path;
    }
}

TEST_F(HostTest, APageSeesTheRequestAndItsPropertiesAndSetsCookies) {
    // The page tests the literals on the way: a doubled quote inside a string gives one quote, and
    // a trailing comment is dropped.
    Put(pub_ + "/echo.asp",
        "<%@ Language=VBScript %><%\nOption Explicit\nDim x\n"
        "Set x = Server.CreateObject(\"KdxTest.Echo\")\n"
        "x.Name = \"He said \"\"hi\"\"\" ' trailing comment\n"
        "x.Count = 42\nx.Flag = True\nx.Ratio = -2.5\n%>");
    auto r =
        host_.Get("/pub/echo.asp?a=1&b=x%20y&a=2",
                  RequestOptions::WithCookies({{"c", "v"}, {"KELDRIX", "UID=Admin&PROOF=abc"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string port = std::to_string(host_.Port());
    // Repeated parameters are joined, so a=1 and a=2 read as "1, 2". Item gives b decoded as "x
    // y", while QUERY_STRING keeps "x%20y" as it was sent. HTTP_AUTHORIZATION is absent because
    // the request carries no credentials.
    const std::vector<std::string> expected = {
        std::string("let:Name=He said \"hi\":8"),
        std::string("let:Count=42:3"),
        std::string("let:Flag=True:11"),
        std::string("let:Ratio=-2.5:5"),
        std::string("qs:a=1, 2"),
        std::string("item:b=x y"),
        std::string("forms:0"),
        std::string("cookie:c=v"),
        std::string("cookiekey:UID=Admin"),
        std::string("sv:PATH_INFO=/pub/echo.asp"),
        "sv:PATH_TRANSLATED=" + pub_ + "/echo.asp",
        "sv:APPL_PHYSICAL_PATH=" + pub_ + "/",
        std::string("sv:REQUEST_METHOD=GET"),
        std::string("sv:QUERY_STRING=a=1&b=x%20y&a=2"),
        std::string("sv:HTTPS=off"),
        std::string("sv:SERVER_NAME=127.0.0.1"),
        "sv:HTTP_HOST=127.0.0.1:" + port,
        std::string("sv:REMOTE_ADDR=127.0.0.1"),
        std::string("sv:SCRIPT_NAME=/pub/echo.asp"),
        std::string("sv:URL=/pub/echo.asp"),
        std::string("sv:HTTP_AUTHORIZATION=<absent>"),
    };
    for (const std::string& line : expected) {
        // The added line end makes the match reach to the end of the line, so an expected
        // "let:Count=42:3" is not satisfied by a longer number.
        EXPECT_NE(r.body.find(line + "\n"), std::string::npos) << line << "\n" << r.body;
    }
    auto cookies = r.Headers("Set-Cookie");
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].rfind("KELDRIX=UID=Admin", 0), 0u) << cookies[0];
    EXPECT_NE(cookies[0].find("HttpOnly"), std::string::npos) << cookies[0];
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
}

TEST_F(HostTest, PostedFormsKeepTheirOrderAndFilesArriveWhole) {
    Put(pub_ + "/echo.asp", "<% Set x = Server.CreateObject(\"KdxTest.Echo\") %>");
    // Three fields with two names: z comes first with both its values joined as "1, 3 & 4", then
    // a. The query's own a=q stays out of the form.
    auto form = host_.PostForm("/pub/echo.asp?a=q", {{"z", "1"}, {"a", "f"}, {"z", "3 & 4"}});
    ASSERT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("forms:2\nform:1, 3 & 4\nform:f\n"), std::string::npos) << form.body;
    EXPECT_NE(form.body.find("qs:a=q\n"), std::string::npos);
    EXPECT_NE(form.body.find("sv:REQUEST_METHOD=POST\n"), std::string::npos);

    std::string bytes(100000, '\0');
    // Multiplying by 7, which shares no factor with 256, runs through all byte values, among them
    // NUL, CR and LF. None of them may cut the file short.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    // The client sends the full Windows path of the file, and the page must see only "photo.png".
    // The file does not count as a form item, so the count stays at 2.
    auto multi = host_.PostMultipart("/pub/echo.asp",
                                     {{"note", "hello", "", ""},
                                      {"file", bytes, "C:\\Users\\me\\photo.png", "image/png"},
                                      {"after", "x", "", ""}});
    ASSERT_EQ(multi.status, 200);
    EXPECT_NE(multi.body.find("forms:2\nform:hello\nform:x\n"), std::string::npos) << multi.body;
    EXPECT_NE(multi.body.find("file:file:photo.png:100000\n"), std::string::npos) << multi.body;
}

TEST_F(HostTest, AFormOverTheFieldBoundIsRefusedBeforeAnyPageRuns) {
    Put(pub_ + "/echo.asp", "<% Set x = Server.CreateObject(\"KdxTest.Echo\") %>");
    struct Case {
        const char* what;
        bool multipart;
        size_t fields;
        int status;
    };
    // Both encodings are tested on either side of the bound: exactly kMaxFormFields passes and one
    // more gives 413.
    const Case cases[] = {
        {"url-encoded at the bound", false, asp::kMaxFormFields, 200},
        {"url-encoded one past", false, asp::kMaxFormFields + 1, 413},
        {"multipart at the bound", true, asp::kMaxFormFields, 200},
        {"multipart one past", true, asp::kMaxFormFields + 1, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResult r;
        if (c.multipart) {
            std::vector<MultipartItem> items;
            // Every field gets its own name, since fields that share one would count as a single
            // form item.
            for (size_t i = 0; i < c.fields; ++i)
                items.push_back({"f" + std::to_string(i), "1", "", ""});
            r = host_.PostMultipart("/pub/echo.asp", items);
        } else {
            std::vector<std::pair<std::string, std::string>> fields;
            for (size_t i = 0; i < c.fields; ++i) fields.emplace_back("f" + std::to_string(i), "1");
            r = host_.PostForm("/pub/echo.asp", fields);
        }
        EXPECT_EQ(r.status, c.status);
        const std::string count = "forms:" + std::to_string(c.fields) + "\n";
        // The echo line with the count must appear exactly when the status is 200. Its absence on
        // 413 shows that the page did not run.
        EXPECT_EQ(r.body.find(count) != std::string::npos, c.status == 200);
    }
    // A broken multipart body is a bad request.
    HttpResult bad =
        HttpConnection(host_.Port())
            .Request("POST", "/pub/echo.asp", {{"Content-Type", "multipart/form-data; boundary=B"}},
                     "--B\r\nno end");
    EXPECT_EQ(bad.status, 400);
}

TEST_F(HostTest, FlushesReachTheBrowserAsTheyHappen) {
    Put(pub_ + "/flush.asp", "<% Set f = Server.CreateObject(\"KdxTest.Flusher\") %>");
    HttpConnection client(host_.Port());
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<Clock::time_point, std::string>> pieces;
    auto result = client.Request("GET", "/pub/flush.asp", {}, "", [&](std::string_view piece) {
        pieces.emplace_back(Clock::now(), std::string(piece));
    });
    ASSERT_NE(result.status, 0);
    auto end = Clock::now();
    EXPECT_EQ(result.status, 200);  // the status set after the first flush is not sent
    std::string body;
    for (const auto& p : pieces) body += p.second;
    EXPECT_EQ(body, "first|second|third");
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces[0].second.rfind("first|", 0), 0u);
    EXPECT_EQ(pieces[0].second.find("second"), std::string::npos);
    // The time runs from the first piece to the end. The object sleeps 500 milliseconds between
    // them, and asking for only 300 leaves room for a slow reader.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(end - pieces[0].first).count(),
              300)
        << "the first flush arrived with the rest";
    std::string cookies;
    for (const std::string& c : result.Headers("Set-Cookie")) cookies += c + "\n";
    EXPECT_NE(cookies.find("early=1"), std::string::npos) << cookies;
    EXPECT_EQ(cookies.find("late"), std::string::npos) << cookies;
}

TEST_F(HostTest, UploadedFilesAreDownloadsAndNeverPages) {
    Put(pub_ + "/upload/01022024101010", "<b>uploaded</b>");
    Put(pub_ + "/upload/evil.asp", "<% Set x = Server.CreateObject(\"KdxTest.Echo\") %>");
    for (const char* path : {"/pub/upload/01022024101010", "/pub/upload/evil.asp"}) {
        auto r = host_.Get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.Header("Content-Disposition").rfind("attachment", 0), 0u) << path;
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream") << path;
    }
    // A page file in the upload directory is sent as its plain text and not run, so the body
    // equals the source. The nosniff header checked above tells browsers not to guess another type
    // from the bytes.
    EXPECT_EQ(host_.Get("/pub/upload/evil.asp").body,
              "<% Set x = Server.CreateObject(\"KdxTest.Echo\") %>");
    // A link into the upload directory leads to the same file: still a download.
    stdfs::create_directory_symlink("upload", pub_ + "/files");
    // The rule follows the real directory and not the name in the address: "files" is only a link
    // to "upload".
    auto linked = host_.Get("/pub/files/evil.asp");
    EXPECT_EQ(linked.status, 200);
    EXPECT_EQ(linked.Header("Content-Disposition").rfind("attachment", 0), 0u);
    EXPECT_EQ(linked.body, "<% Set x = Server.CreateObject(\"KdxTest.Echo\") %>");
}

// An alias whose directory is reached through a symbolic link serves it like any other.
TEST_F(HostTest, AnAliasDirectoryBehindALinkIsServed) {
    Put(pub_ + "/style.css", "inside");
    const std::string link = host_.StateDir() + "/pub-link";
    stdfs::create_directory_symlink(pub_, link);
    // The alias names the link, not the directory behind it. The files found there have their real
    // paths under pub_, which must still count as inside the alias.
    ASSERT_TRUE(com::WebAliases().Create("linked", link, "index.asp"));
    EXPECT_EQ(host_.Get("/linked/style.css").body, "inside");
    EXPECT_EQ(host_.Get("/linked/").body, "index page");
}

TEST_F(HostTest, AFilePostedToAPageIsStoredOnceAndServedAsADownload) {
    Put(pub_ + "/attach.asp",
        "<%\nSet u = Server.CreateObject(\"KdxTest.Uploader\")\nu.Target = \"01022024101010\"\n%>");
    std::vector<MultipartItem> post = {{"fid", "1", "", ""},
                                       {"file", "attached bytes", "notes.txt", "text/plain"}};
    auto first = host_.PostMultipart("/pub/attach.asp", post);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "True");
    auto again = host_.PostMultipart("/pub/attach.asp", post);
    EXPECT_EQ(again.body, "False") << "an existing attachment is never replaced";
    // Without a file in the form there is nothing to store, and the answer is "False" and not an
    // error.
    auto none = host_.PostMultipart("/pub/attach.asp", {{"fid", "1", "", ""}});
    EXPECT_EQ(none.body, "False");

    auto download = host_.Get("/pub/upload/01022024101010");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, "attached bytes");
    EXPECT_EQ(download.Header("Content-Disposition").rfind("attachment", 0), 0u);
}

TEST_F(HostTest, ANewAliasAnswersAtOnceAndADeletedOneIsGone) {
    const std::string late = host_.StateDir() + "/late";
    Put(late + "/a.txt", "late file");
    EXPECT_EQ(host_.Get("/late/a.txt").status, 404);
    com::WebAliases aliases;
    ASSERT_TRUE(aliases.Create("Late", late, ""));
    // The alias keeps the letter case it was created with, so here the redirect goes to "/Late/".
    EXPECT_EQ(host_.Get("/LATE/a.txt").Header("Location"), "/Late/a.txt");
    auto r = host_.Get("/Late/a.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "late file");
    EXPECT_EQ(host_.Get("/Late/").status, 403) << "no default page, no listing";
    ASSERT_TRUE(aliases.Delete("late"));
    EXPECT_EQ(host_.Get("/late/a.txt").status, 404);
}

TEST_F(HostTest, KeepAliveConnectionsServeManyRequests) {
    Put(pub_ + "/k.txt", "k");
    HttpConnection client(host_.Port());
    for (int i = 0; i < 50; ++i) {
        // Odd rounds fetch a static file and even rounds a page, so both kinds of answer must
        // leave the connection usable.
        auto r = client.Get(i % 2 ? "/pub/k.txt" : "/pub/");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.Header("Connection"), "");
    }
}

// Forum pages waiting on their database, locked by another process's writer, hold up no static
// file and no other connection; the pages go on once the lock is let go.
TEST_F(HostTest, PagesWaitingOnALockedDatabaseHoldUpNoOtherRequest) {
    const std::string connection = host_.CreateForum("f1");
    const std::string key = "Data Source=";
    // Cuts the path out of the connection string: from behind "Data Source=" to the next
    // semicolon, or to the end when there is none.
    std::string db = connection.substr(connection.find(key) + key.size());
    db = db.substr(0, db.find(';'));
    Put(pub_ + "/a.txt", "static text");

    sqlite3* lock = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &lock, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Waits up to five seconds should the host be using the database at that moment, instead of
    // failing at once.
    sqlite3_busy_timeout(lock, 5000);
    // EXCLUSIVE takes the lock at once instead of at the first write. The table is only there
    // until the ROLLBACK below, which leaves the database as it was.
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE; CREATE TABLE LockHeld(x INTEGER)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(lock);

    // More registrations (each writes a member's row) than the host has page workers (eight);
    // registrations, not sign-ins, so that no limit on parallel sign-ins answers some at once.
    using Clock = std::chrono::steady_clock;
    // Both vectors get their full size before a thread starts. Each thread writes only its own
    // element, so no lock is needed as long as nothing resizes them.
    std::vector<Clock::time_point> ended(10);
    std::vector<int> statuses(ended.size());
    std::vector<std::thread> pages;
    for (size_t i = 0; i < ended.size(); ++i) {
        pages.emplace_back([&, i] {
            statuses[i] = host_
                              .PostForm("/f1/keldrix.asp?Action=4020&iAction=4170",
                                        {{"UserLoginName", "waiter" + std::to_string(i)},
                                         {"UserEmail", "w" + std::to_string(i) + "@example.org"},
                                         {"UserPassword", "waiting pass"}})
                              .status;
            ended[i] = Clock::now();
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pages reach the lock
    for (const char* path : {"/pub/a.txt", "/", "/pub/a.txt"}) {
        auto start = Clock::now();
        auto r = host_.Get(path);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << path << " waited";
        EXPECT_NE(r.status, 0) << path;
    }
    // The time is taken before the lock is let go. Taken after it, a page that finished in between
    // would look as if it had not waited.
    const Clock::time_point released = Clock::now();
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    for (auto& t : pages) t.join();
    for (size_t i = 0; i < ended.size(); ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        EXPECT_GE(ended[i], released) << "page " << i << " did not wait for the lock";
    }
}

}  // namespace
}  // namespace kdx::test

namespace kdx::host {
namespace {

// The host's own answers are whole pages in the forum's look, standing alone: no stylesheet or
// icon to fetch, the reason encoded, a plain sentence and the way back.

TEST(AnswerPage, IsAWholePageThatNeedsNothingElse) {
    struct Case {
        int status;
        const char* reason;
        const char* says;
    } cases[] = {
        {401, "401 Unauthorized", "installation's administrator"},
        {404, "404 Not Found", "no page at this address"},
        {500, "500 <Internal> Error", "met an error"},
    };
    for (const auto& c : cases) {
        std::string page = AnswerPage(c.status, c.reason);
        // The icon has to be a data: address inside the page, because a browser without one would
        // ask the host for a favicon.
        for (const char* part : {"<html lang=\"en\">", "name=\"viewport\"", "<main>",
                                 "history.back()", "rel=\"icon\" href=\"data:", c.says})
            EXPECT_NE(page.find(part), std::string::npos) << c.status << " " << part;
        // The made-up reason "500 <Internal> Error" must not reach the page as a tag.
        EXPECT_EQ(page.find("<Internal>"), std::string::npos) << page;
        EXPECT_EQ(page.find("keldrix.css"), std::string::npos);
    }
}

}  // namespace
}  // namespace kdx::host
