// The web server of an installation (`keldrix-host --state DIR serve`).
//
// URL paths are "/alias/path": the alias (the web-alias table, read on every request from a
// cache that follows every change) names a directory; "/" redirects to "/kdx/", "/alias" to
// "/alias/", and a directory serves its alias's default page. Files ending in ".asp" run
// through the page runner and are never sent as text; other files are sent with their
// content type. Nothing outside the alias's directory is reachable: ".." is refused, a path
// is opened strictly beneath the directory, and where a symbolic link is on the way the
// canonical paths are compared, so a link cannot lead out. Files of an "upload" directory
// (reached by whichever path) are sent as downloads and never run.
//
// The alias "kdx", and any page path naming "kdnewfrm.asp", answer only requests carrying
// the installation administrator's HTTP Basic credentials (user "admin").
//
// Pages run on a pool of page workers (one per core by default), one request per worker at a
// time, apart from the threads that read and write the connections, so a page that waits never
// delays a static file or another connection; a page's flushes reach the browser as they
// happen (chunked). Connections are HTTP/1.1
// with keep-alive, served by the HTTP layer (host/http.h): idle and slow connections hold no
// worker, malformed requests get 400 and a body over the upload limit 413. HEAD is answered
// without a body; a method other than GET, HEAD or POST gets 405 (POST only for pages).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/status.h"

namespace kdx::host {

struct ServeOptions {
    std::string stateDir;
    std::string address = "127.0.0.1";
    int port = 0;                                    // 0: any free port
    size_t threads = 0;                              // page workers; 0: one per core
    std::chrono::milliseconds headDeadline{10'000};  // a request's head, from its first byte
    std::chrono::milliseconds idleTimeout{30'000};   // a keep-alive connection between requests
    // Reverse proxies whose X-Forwarded-For names the client; from any other peer the header
    // is ignored.
    std::vector<std::string> trustedProxies;
    // Bodies being received and answers not yet read, together (large bodies wait in
    // DIR/spool); a request that finds it spent gets 503.
    size_t memoryBudget = 256 * 1024 * 1024;
    // The slowest a body may arrive, or an answer be read, after the grace period.
    size_t minimumRate = 1024;  // bytes a second
    std::chrono::milliseconds rateGrace{10'000};
};

class Server {
  public:
    explicit Server(ServeOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Checks the state directory, makes it the process's state directory, registers the
    // library's classes and binds the address. Answers a failure with a clear text (missing
    // or uninstalled state directory, address in use or not valid).
    Status Bind();
    int Port() const;
    // Serves until Stop (after Bind).
    void Run();
    // Bind, then Run on a thread of its own.
    Status Start();
    // Stops accepting, finishes the requests being served and returns. Safe from any thread.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kdx::host
