/*
 * Runs the forum host for end-to-end tests, either as a server inside the test process or as a
 * separate program, and talks to it over loopback HTTP. Requests turn their options into headers
 * in one place, and posts pass their answer through a step that fetches the page behind a 303.
 * RunningHost installs a state directory before it serves it, while HostProcess takes an installed
 * one and learns its port from the program's output. The remaining helpers create or publish
 * forums and build the signed-in requests of a forum's administrator.
 */
#include "support/host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/Install.h"
#include "host/Server.h"
#include "platform/asp/asp.h"
#include "platform/companions/webdir.h"
#include "platform/state.h"
#include "platform/variant/variant.h"
#include "support/forum.h"

// POSIX leaves this declaration to the program; it hands the test's environment on to the spawned
// host.
extern char** environ;

namespace kdx::test {

namespace {

// The admin flag wins over basic when both are set. Cookies share a single header, so a=1 and b=2
// are sent as "a=1; b=2". The caller's own headers are appended last and replace nothing.
std::vector<std::pair<std::string, std::string>> MakeHeaders(const RequestOptions& options) {
    std::vector<std::pair<std::string, std::string>> h;
    if (options.admin) {
        h.emplace_back("Authorization",
                       BasicCredentials(RunningHost::kAdminUser, RunningHost::kAdminPassword));
    } else if (options.basic) {
        h.emplace_back("Authorization",
                       BasicCredentials(options.basic->first, options.basic->second));
    }
    if (!options.cookies.empty()) {
        std::string cookie;
        for (const auto& [name, value] : options.cookies) {
            if (!cookie.empty()) cookie += "; ";
            cookie += name + "=" + value;
        }
        h.emplace_back("Cookie", cookie);
    }
    for (const auto& kv : options.headers) h.push_back(kv);
    return h;
}

// The page a 303 See Other leads to, fetched with the cookies the 303 set or cleared; the
// 303's own Set-Cookie headers stay first in the answer.
HttpResult FollowSeeOther(int port, HttpResult answer, RequestOptions options) {
    // options is a copy, so the cookie changes below do not reach the caller.
    const std::string location = answer.Header("Location");
    if (!options.follow || answer.status != 303 || location.empty()) return answer;
    for (const std::string& set : answer.Headers("Set-Cookie")) {
        const size_t eq = set.find('=');
        if (eq == std::string::npos) continue;
        // For "KELDRIX=; path=/" eq is 7 and the ';' is at 8, so the value has 8 - 7 - 1 = 0
        // characters and the cookie is dropped, as a browser does with a cleared one.
        const std::string name = set.substr(0, eq);
        const std::string value = set.substr(eq + 1, set.find(';') - eq - 1);
        std::erase_if(options.cookies, [&](const auto& c) { return c.first == name; });
        if (!value.empty()) options.cookies.emplace_back(name, value);
    }
    // Just one step is followed: a second 303 comes back as it is. The credentials and extra
    // headers go along again, but not the post's Content-Type, which was added to a separate list.
    HttpResult page = HttpConnection(port).Request("GET", location, MakeHeaders(options));
    std::vector<std::pair<std::string, std::string>> headers;
    // Only the cookies of the 303 are kept; its other headers would mix with those of the page,
    // and Header("Location") could then answer for the wrong response.
    for (const auto& header : answer.headers)
        if (vb::EqualsNoCase(header.first, "Set-Cookie")) headers.push_back(header);
    headers.insert(headers.end(), page.headers.begin(), page.headers.end());
    page.headers = std::move(headers);
    page.seeOther = location;
    return page;
}

}  // namespace

RunningHost::RunningHost(size_t threads, std::vector<std::string> trustedProxies) {
    stateDir_ = temp_.str() + "/state";
    host::InstallOptions install;
    install.stateDir = stateDir_;
    install.adminPassword = kAdminPassword;
    install.shareDir = ShareDir().string();
    host::InstallResult result;
    Status s = host::Install(install, result);
    if (!s) throw std::runtime_error("install failed: " + s.description());

    host::ServeOptions serve;
    serve.stateDir = stateDir_;
    serve.address = "127.0.0.1";
    // Port 0 asks the system for a free port, which is why port_ is read only after Start has
    // succeeded.
    serve.port = 0;
    serve.threads = threads;
    serve.trustedProxies = std::move(trustedProxies);
    server_ = std::make_unique<host::Server>(serve);
    s = server_->Start();
    if (!s) throw std::runtime_error("serve failed: " + s.description());
    port_ = server_->Port();
}

RunningHost::~RunningHost() {
    // The server must stop before temp_ removes the directory it serves from.
    server_.reset();
}

// GETs do not pass through FollowSeeOther, so a 303 is returned as it is even with follow set.
HttpResult GetFrom(int port, const std::string& path, const RequestOptions& options) {
    return HttpConnection(port).Request("GET", path, MakeHeaders(options));
}

HttpResult PostFormTo(int port, const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      const RequestOptions& options) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        // Encoding keeps a '&' or '=' inside a name or value from being read as a separator: the
        // value "a&b" is sent as "a%26b".
        body += asp::UrlEncode(name) + "=" + asp::UrlEncode(value);
    }
    auto headers = MakeHeaders(options);
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return FollowSeeOther(port, HttpConnection(port).Request("POST", path, headers, body),
                          options);
}

HttpResult RunningHost::Get(const std::string& path, const RequestOptions& options) const {
    return GetFrom(port_, path, options);
}

HttpResult RunningHost::PostForm(const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>& fields,
                                 const RequestOptions& options) const {
    return PostFormTo(port_, path, fields, options);
}

HostProcess::HostProcess(const std::string& stateDir) {
    const std::string program = (BinDir() / "keldrix-host").string();
    const std::string out = temp_.str() + "/out";
    std::vector<std::string> args = {program, "--state",  stateDir,
                                     "serve", "--listen", "127.0.0.1:0"};
    // argv points into the strings of args, so args must stay unchanged until the spawn; the null
    // pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1, the program's standard output, goes to a file that the loop below can read
    // while the program runs.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns an error number, and pid is unspecified after a failure, so it is set
    // back to -1 to skip the wait and the kill.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    pid_ = pid;
    // The program prints its address once it listens.
    for (int i = 0; pid_ > 0 && i < 1000 && port_ == 0; ++i) {
        // The file is read afresh each round, up to 1000 rounds with 10 ms pauses, so the wait
        // gives up after about 10 seconds.
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        size_t at = text.find("127.0.0.1:");
        if (at != std::string::npos && text.find('/', at) != std::string::npos)
            port_ = std::atoi(text.c_str() + at + 10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The destructor does not run when a constructor throws, so a program that was started is
    // killed and reaped here.
    if (port_ == 0) {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        throw std::runtime_error("keldrix-host does not serve " + stateDir);
    }
}

HostProcess::~HostProcess() {
    // kill with 0 or -1 would signal a whole group of processes, not one. The wait after SIGTERM
    // lasts until the program has ended, so temp_ is removed only then.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

HttpResult RunningHost::PostMultipart(const std::string& path,
                                      const std::vector<MultipartItem>& items,
                                      const RequestOptions& options) const {
    // Each part opens with "--" and this boundary, and the last line adds a closing "--". Contents
    // are written raw, so an item must not contain the boundary itself.
    const std::string boundary = "----kdx-test-boundary-7f3a9c";
    std::string body;
    for (const auto& item : items) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + item.name + "\"";
        if (!item.fileName.empty()) body += "; filename=\"" + item.fileName + "\"";
        body += "\r\n";
        if (!item.contentType.empty()) body += "Content-Type: " + item.contentType + "\r\n";
        body += "\r\n" + item.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    auto headers = MakeHeaders(options);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    return FollowSeeOther(port_, HttpConnection(port_).Request("POST", path, headers, body),
                          options);
}

void ServeForum(const std::string& alias, const std::filesystem::path& webdir,
                const std::string& connectionString) {
    std::filesystem::create_directories(webdir);
    std::ifstream in(ShareDir() / "refasp.ref");
    std::stringstream page;
    page << in.rdbuf();
    // The output stream is a temporary that closes at the end of this statement, so the page is
    // complete on disk before the alias makes it reachable.
    std::ofstream(webdir / "keldrix.asp")
        << vb::Replace(page.str(), "[ConnectionString]", connectionString);
    Status s = com::WebAliases().Create(alias, webdir.string(), "keldrix.asp");
    if (!s) throw std::runtime_error("alias " + alias + ": " + s.description());
}

std::string RunningHost::CreateForum(const std::string& name) const {
    HttpResult created =
        PostForm("/kdx/kdnewfrm.asp?Action=1020", {{"forumname", name}, {"forumwebalias", name}},
                 RequestOptions::AsAdmin());
    // Success is judged by this sentence in the page, not by the status, so a change of that
    // wording breaks each test that creates a forum. The name serves as folder and alias alike:
    // "f1" has its database under install/f1.
    if (created.body.find("The forum has been created.") == std::string::npos)
        throw std::runtime_error("the forum " + name + " was not created: " + created.body);
    return "Provider=SQLite;Data Source=" + stateDir_ + "/install/" + name + "/databases/demo.mdb";
}

HttpResult RunningHost::UpscaleForum(const std::string& name, const RequestOptions& admin,
                                     const std::string& server, const std::string& database,
                                     const std::string& user, const std::string& password) const {
    // Unlike CreateForum, this does not check the answer; the caller has to read the outcome from
    // the page.
    return PostForm("/" + name + "/kdxadmin.asp?Action=1600&iAction=1500",
                    {{"DatabaseType", "2"},
                     {"DatabaseServerName", server},
                     {"DatabaseName", database},
                     {"DatabaseUserName", user},
                     {"DatabasePassword", password}},
                    admin);
}

RequestOptions RunningHost::ForumAdmin(const std::string& connectionString) {
    // The stamp is written straight into the forum's database, and nullopt leaves LastVisit as it
    // was. The returned options carry only the identity cookie, without the installation
    // administrator's Basic credentials.
    SetVisitStamps(connectionString, "Admin", std::nullopt, vb::Now());
    return RequestOptions::WithCookies({{"KELDRIX", IdentityCookie(connectionString, "Admin")}});
}

}  // namespace kdx::test
