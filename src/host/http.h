// The host's HTTP layer: an event-driven HTTP/1.1 server behind a small interface. The rest of
// the host sees a request and a responder, never the HTTP library's types.
//
// Two pools of threads. The I/O threads (one per core by default) read and write the
// connections and run the handler, which must not wait: what may wait (a page, on mail, a lock
// or the database) it hands to the page workers with Server::RunPage, a pool of its own, so a
// waiting page never delays a static file or another connection. A connection waiting for its
// next request, or sending its head slowly, holds no thread at all.
//
// The parser is strict: a malformed request line or header line (no colon, a bare CR, a
// Content-Length that is not a number, both Content-Length and Transfer-Encoding, an HTTP/1.1
// request without exactly one Host) gets 400 and the connection is closed; a body larger than
// the limit gets 413. The head of a request must arrive within its deadline, an idle
// keep-alive connection is closed after its timeout, and the listen backlog is the system's.
// After refusing a request the layer reads and drops what still arrives for a moment before it
// closes, so that the browser reads the answer.
//
// What is in flight has one memory budget for the whole server: the bodies being received and
// the answers the browsers have not read yet. A body larger than a few pages is kept in an
// unnamed file of the spool directory as it arrives; a request that finds the budget spent gets
// 503. A body that arrives, or an answer that is read, slower than the minimum rate (after a
// grace period) is cut off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace kdx::host::http {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

struct Request {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // the raw request target, query included
    std::string path;    // the target's path, percent-decoded
    Headers headers;     // in the order sent
    std::string body;
    std::string remoteAddress;

    // The first header of that name (ignoring case), or "".
    std::string Header(std::string_view name) const;
    // Every value of that name, in order.
    std::vector<std::string> HeaderValues(std::string_view name) const;
};

// Answers one request, from any thread. Either Send once, or Begin, any number of Chunk and
// End (or EndWith). The head of a streamed answer leaves with its first chunk. A HEAD request gets
// the head alone. Content-Length, Transfer-Encoding and Connection are the layer's own; the same
// headers from the handler are dropped.
class Responder {
  public:
    virtual ~Responder() = default;
    // The whole answer at once, with its Content-Length.
    virtual void Send(int status, std::string_view reason, Headers headers,
                      std::string_view body) = 0;
    // The first `size` bytes of the open file `fd` as the body (the responder owns and closes
    // `fd`); read piece by piece as the browser takes them, so a slow reader holds no more than
    // a piece in memory.
    virtual void SendFile(int status, std::string_view reason, Headers headers, int fd,
                          uint64_t size) = 0;
    // The head of a streamed answer; each Chunk leaves at once as one chunk.
    virtual void Begin(int status, std::string_view reason, Headers headers) = 0;
    // False once the browser has gone away (what follows is dropped).
    virtual bool Chunk(std::string_view piece) = 0;
    virtual void End() = 0;
    // The last piece and the end together (one write where the layer can).
    virtual void EndWith(std::string_view piece) {
        Chunk(piece);
        End();
    }
};

class Session;

// Runs on an I/O thread and must not wait; it answers through the responder (later, from any
// thread, is fine), or hands the work to a page worker (Server::RunPage). A responder dropped
// unanswered sends 500, or ends the streamed answer it had begun.
using Handler = std::function<void(Request&, std::shared_ptr<Responder>)>;

struct Options {
    size_t workers = 0;      // I/O threads; 0: one per core
    size_t pageWorkers = 0;  // threads of RunPage; 0: one per core
    size_t bodyLimit = 0;    // largest request body in bytes (0: none)
    size_t headLimit = 64 * 1024;
    std::chrono::milliseconds headDeadline{10'000};  // from a request's first byte to its end
    std::chrono::milliseconds idleTimeout{30'000};   // a keep-alive connection between requests
    std::chrono::milliseconds bodyDeadline{300'000};
    // Bodies being received and answers not yet read, together; a request that finds it spent
    // gets 503.
    size_t memoryBudget = 256 * 1024 * 1024;
    // A body over `spoolAbove` bytes is kept in an unnamed file of this directory while it
    // arrives (empty: in memory, within the budget).
    std::string spoolDirectory;
    size_t spoolAbove = 256 * 1024;
    // The slowest a body may arrive, or an answer be read, on average after the grace period.
    size_t minimumRate = 1024;  // bytes a second; 0: no minimum
    std::chrono::milliseconds rateGrace{10'000};
    // The HTML of the layer's own refusals (400, 413, 431); a bare heading when unset.
    std::function<std::string(int status)> answerPage;
};

// The status line's text for a status code ("Not Found").
std::string_view ReasonOf(int status);

class Server {
  public:
    Server(Options options, Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; an empty Status text names what failed.
    Status Bind(const std::string& address, int port);
    int Port() const;
    // Serves until Stop (after Bind); the page workers have ended when it returns.
    void Run();
    // Runs `job` on a page worker, in the order given (from a handler, while Run serves).
    void RunPage(std::function<void()> job);
    // Bytes of the memory budget in use now.
    size_t InFlight() const;
    // Stops accepting, closes idle connections, lets the requests being served finish and
    // makes Run return. Safe from any thread, more than once.
    void Stop();
    // True while Run serves.
    bool Running() const;

  private:
    friend class Session;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kdx::host::http
