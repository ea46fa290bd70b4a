// A running host for end-to-end tests: a fresh state directory installed with a known
// administrator password, served in-process on a free loopback port.
//
// Usage:
//   kdx::test::RunningHost host;                       // installs and serves
//   auto r = host.Get("/kdx/", RequestOptions::AsAdmin());  // the administrator's credentials
//   EXPECT_EQ(r.status, 200);
//   host.PostForm("/f1/keldrix.asp?Action=4005", {{"LoginName", "Admin"}},
//                 RequestOptions::WithCookies({{"KELDRIX", "UID=Admin&PROOF=..."}}));
//
// A post answered with 303 See Other answers the page its Location shows (see
// RequestOptions::follow).
//
// The constructor makes the host's directory the process's state directory
// (kdx::state::SetDirectory), so one host runs at a time in a binary; hosts may follow each
// other. The host stops, and its directory is removed, on destruction. A failure to install
// or to serve throws std::runtime_error with the reason.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/httpclient.h"
#include "support/paths.h"

namespace kdx::host {
class Server;
}

namespace kdx::test {

struct RequestOptions {
    bool admin = false;  // send the installation administrator's Basic credentials
    std::optional<std::pair<std::string, std::string>> basic;  // other credentials
    std::vector<std::pair<std::string, std::string>> cookies;
    std::vector<std::pair<std::string, std::string>> headers;
    // A post answered with 303 See Other is followed by a GET of its Location, as a browser
    // does, with the cookies the 303 set; false keeps the 303 itself.
    bool follow = true;

    static RequestOptions AsAdmin() {
        RequestOptions o;
        o.admin = true;
        return o;
    }
    static RequestOptions WithBasic(std::string user, std::string password) {
        RequestOptions o;
        o.basic = std::make_pair(std::move(user), std::move(password));
        return o;
    }
    static RequestOptions WithCookies(std::vector<std::pair<std::string, std::string>> cookies) {
        RequestOptions o;
        o.cookies = std::move(cookies);
        return o;
    }
};

struct MultipartItem {
    std::string name;
    std::string content;
    std::string fileName;  // empty: a text field
    std::string contentType;
};

class RunningHost {
  public:
    static constexpr const char* kAdminUser = "admin";
    static constexpr const char* kAdminPassword = "kdx-test-admin-pw";

    // `threads`: page workers (requests served at once; 0: one per core). `trustedProxies`:
    // peers whose X-Forwarded-For names the client (the tests' own, 127.0.0.1, stands in
    // for a reverse proxy).
    explicit RunningHost(size_t threads = 8, std::vector<std::string> trustedProxies = {});
    ~RunningHost();
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    const std::string& StateDir() const { return stateDir_; }
    std::string SiteWebDir() const { return stateDir_ + "/site/webdir"; }
    int Port() const { return port_; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    HttpResult Get(const std::string& path, const RequestOptions& options = {}) const;
    HttpResult PostForm(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        const RequestOptions& options = {}) const;
    HttpResult PostMultipart(const std::string& path, const std::vector<MultipartItem>& items,
                             const RequestOptions& options = {}) const;

    // Creates the forum NAME (web alias NAME) on the new-forum page as the installation
    // administrator; answers the connection string of its database. Throws
    // std::runtime_error with the page when the forum was not created.
    std::string CreateForum(const std::string& name) const;
    // Posts the upscale of forum NAME onto a server database (type 2) from its administration
    // page, as its "Admin" (the options of ForumAdmin); answers the page.
    HttpResult UpscaleForum(const std::string& name, const RequestOptions& admin,
                            const std::string& server, const std::string& database,
                            const std::string& user, const std::string& password) const;
    // The requests of a forum's "Admin", signed in and inside the administration window.
    static RequestOptions ForumAdmin(const std::string& connectionString);

  private:
    TempDir temp_;
    std::string stateDir_;
    int port_ = 0;
    std::unique_ptr<kdx::host::Server> server_;
};

// The GET and the form POST of RunningHost, on any host's loopback port.
HttpResult GetFrom(int port, const std::string& path, const RequestOptions& options = {});
HttpResult PostFormTo(int port, const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      const RequestOptions& options = {});

// A keldrix-host program of its own (build/bin) serving an installed state directory on a free
// loopback port, as a second machine would serve a copy of it; stopped (SIGTERM) on
// destruction. Throws std::runtime_error when it does not listen in time.
class HostProcess {
  public:
    explicit HostProcess(const std::string& stateDir);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    int Port() const { return port_; }

  private:
    TempDir temp_;  // the program's output
    int pid_ = -1;
    int port_ = 0;
};

// Serves a forum database under `alias`: writes the installation's entry page for it into
// `webdir` (created) and makes the web alias. Throws std::runtime_error on failure.
void ServeForum(const std::string& alias, const std::filesystem::path& webdir,
                const std::string& connectionString);

}  // namespace kdx::test
