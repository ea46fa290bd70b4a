// The HTTP layer on Boost.Beast and Asio. A pool of I/O threads, one per core by default, runs
// the I/O context. Each connection is a Session on a strand: it waits for a request (idle
// timeout), reads its head (head deadline) and body (body limit, memory budget, minimum rate),
// runs the handler on the I/O thread that read it, and writes what the Responder sends, in
// order: straight to the socket while it takes the bytes (so a page's flush leaves during the
// page), the rest as the browser reads. A page worker frames its pieces into the connection's
// inbox and posts one drain for them; the connection's thread writes everything queued by then
// in one send, so a flush is never held back, yet pieces that follow each other closely leave
// together (each still its own chunk). Only then does it read the next request. Waiting
// connections are only registered with the reactor: they hold no thread. Pages run on a pool of
// page workers of their own (RunPage), so a page that waits holds up no connection. The hand-off
// avoids waking sleeping threads: a worker is woken only when none is looking for pages, and an
// I/O thread with answers due looks for them a moment before it sleeps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "host/http.h"

namespace kdx::host::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return beast::iequals(a, b);
}

// "%XX" sequences decoded; a malformed one is kept as it stands.
std::string PercentDecode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Headers the layer writes itself.
bool LayerHeader(std::string_view name) {
    return EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Transfer-Encoding") ||
           EqualsNoCase(name, "Connection");
}

void AppendClean(std::string& out, std::string_view text) {
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
}

bool Bodyless(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::chrono::seconds kWriteDeadline{60};
constexpr std::chrono::seconds kLingerTime{2};
constexpr int kPendingAccepts = 4;
constexpr size_t kLingerBytes = 64 * 1024 * 1024;
// A body is read in pieces of this size, into memory or into its spool file.
constexpr size_t kPiece = 64 * 1024;
// A connection's read buffer is given back while it waits, once it grew past this.
constexpr size_t kKeptBuffer = 16 * 1024;
// An answer buffer is given back once it grew past this.
constexpr size_t kKeptAnswer = 4 * kPiece;

using Clock = std::chrono::steady_clock;
// How long a page worker looks for the next page, and an I/O thread for a page's answer,
// before it sleeps: under load the next one comes sooner, and waking a thread costs more.
constexpr std::chrono::microseconds kLookBeforeSleep{50};

// The time by which `done` bytes must have moved, at `rate` bytes a second after `grace`.
Clock::time_point RateLine(Clock::time_point start, std::chrono::milliseconds grace, size_t done,
                           size_t rate) {
    if (rate == 0) return Clock::time_point::max();
    return start + grace +
           std::chrono::milliseconds(done / rate * 1000 + done % rate * 1000 / rate);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAllAt(int fd, char* data, size_t size, uint64_t at = 0) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// An unnamed file in `dir` (gone when closed, even after a crash); -1 when none can be made.
int OpenSpoolFile(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || dir.empty()) return fd;
    // A file system without unnamed files: a named one, removed at once.
    std::string path = dir + "/body-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

}  // namespace

std::string_view ReasonOf(int status) {
    std::string_view r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return r == "<unknown-status>" ? std::string_view("Unknown") : r;
}

std::string Request::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (EqualsNoCase(k, name)) return v;
    return {};
}

std::vector<std::string> Request::HeaderValues(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (EqualsNoCase(k, name)) out.push_back(v);
    return out;
}

class Session;

// A lock held only while a few buffers change places or a piece is appended: a thread that
// finds it taken spins a moment and then yields, rather than sleeping in the kernel and
// making the holder wake it.
class SpinLock {
  public:
    void lock() {
        while (locked_.exchange(true, std::memory_order_acquire)) {
            for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
                if (spins >= 100) std::this_thread::yield();
            }
        }
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> locked_{false};
};

struct Server::Impl {
    Options options;
    Handler handler;

    // Declared before the I/O context: sessions leave the set as the context drops them.
    std::mutex mu;
    std::unordered_set<Session*> sessions;
    std::atomic<bool> stopping{false};

    // Bytes of bodies being received and answers not yet read, against options.memoryBudget.
    std::atomic<size_t> inFlight{0};

    // The page workers' queue; the workers run from Run and end before it returns.
    std::mutex pageMu;
    std::condition_variable pageReady;
    std::deque<std::function<void()>> pages;
    bool pagesOver = false;
    std::atomic<size_t> queued{0};  // pages.size(), read without the lock
    std::atomic<int> spinning{0};   // workers looking for a page before they sleep

    // One I/O context per I/O thread, each with its own acceptor on the shared port: the kernel
    // spreads new connections over them, and a connection stays on the thread that took it.
    struct Context {
        asio::io_context ioc{1};
        tcp::acceptor acceptor{ioc};
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
        // Answers page workers are making for this context's connections.
        std::atomic<size_t> awaiting{0};
    };
    std::vector<std::unique_ptr<Context>> contexts;
    std::atomic<bool> running{false};
    std::atomic<bool> over{false};  // Run has returned: nothing more is written
    int port = 0;

    void Accept(Context& context);
    void StopContext(Context& context);
    void RunContext(Context& context);
    void PageWorker();

    // Takes `n` bytes of the budget; false (and nothing taken) when they do not fit.
    bool TryCharge(size_t n) {
        size_t now = inFlight.fetch_add(n) + n;
        if (now <= options.memoryBudget) return true;
        inFlight.fetch_sub(n);
        return false;
    }
    // Takes `n` bytes whether they fit or not (an answer already made).
    void Charge(size_t n) { inFlight.fetch_add(n); }
    void Release(size_t n) { inFlight.fetch_sub(n); }
    bool Spent() const { return inFlight.load() >= options.memoryBudget; }
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Server::Impl& server, Server::Impl::Context& context)
        : server_(server), context_(context), stream_(std::move(socket)) {
        beast::error_code ec;
        auto endpoint = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = endpoint.address().to_string();
        stream_.socket().set_option(tcp::no_delay(true), ec);
        // Writes made during a handler must never block its thread.
        stream_.socket().non_blocking(true, ec);
        std::lock_guard lock(server_.mu);
        server_.sessions.insert(this);
    }
    ~Session() {
        DropBody();
        CloseFile();
        server_.Release(unsent_);
        std::lock_guard lock(server_.mu);
        server_.sessions.erase(this);
    }

    void Start() { WaitForRequest(); }

    // From the server's Stop: an idle connection closes now, a busy one after its answer.
    void StopSoon() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            self->keepAlive_ = false;
            if (!self->busy_) self->Close();
        });
    }

    // Handler side (any thread): `fill` appends bytes of the answer to the connection's inbox,
    // in order; `last` ends the answer. The first piece after a drain posts one to the
    // connection's thread at once, and whatever is appended before that thread writes leaves
    // in the same write: a piece is never held back, but pieces that queue up go together.
    template <class Fill>
    void Post(const Fill& fill, bool last) {
        if (server_.over) return;
        bool post = false;
        {
            std::lock_guard lock(inboxMu_);
            fill(inbox_);
            inboxLast_ = inboxLast_ || last;
            post = !drainPosted_;
            drainPosted_ = true;
        }
        if (OnOwnThread()) return Drain();
        if (post)
            asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Drain(); });
    }
    // Handler side: the head of an answer whose body is the first `size` bytes of `fd`.
    void PostFile(std::string head, int fd, uint64_t size) {
        if (server_.over) {
            ::close(fd);
            return;
        }
        auto queue = [self = shared_from_this(), head = std::move(head), fd, size]() mutable {
            self->Arrived();
            if (self->gone_) {
                ::close(fd);
                return;
            }
            self->file_ = fd;
            self->fileAt_ = 0;
            self->fileEnd_ = size;
            self->Queue(std::move(head), true);
        };
        if (OnOwnThread()) return queue();
        asio::post(stream_.get_executor(), std::move(queue));
    }
    bool Gone() const { return gone_; }
    bool OnContext(const Server::Impl::Context& context) const { return &context_ == &context; }
    bool Head() const { return head_; }
    bool Http10() const { return http10_; }
    bool KeepAlive() const { return keepAlive_; }
    // A streamed answer to an HTTP/1.0 client has no chunks: its end is the connection's.
    void CloseAfterAnswer() { keepAlive_ = false; }

  private:
    void WaitForRequest() {
        if (buffer_.size() > 0) {
            // A pipelined request: read it from a fresh handler, not deeper in this one.
            asio::post(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
            return;
        }
        // A waiting connection keeps no large buffer.
        if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
        stream_.expires_after(server_.options.idleTimeout);
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    if (ec || n == 0) return self->Close();
                                    self->buffer_.commit(n);
                                    self->ReadHead();
                                });
    }

    void ReadHead() {
        parser_.emplace();
        parser_->header_limit(static_cast<uint32_t>(server_.options.headLimit));
        parser_->body_limit(server_.options.bodyLimit ? server_.options.bodyLimit
                                                      : std::numeric_limits<uint64_t>::max());
        // Most heads arrive whole in one read: parse what is there before reading more.
        beast::error_code ec;
        if (!ParseHead(ec)) return Refuse(ec);
        if (parser_->is_header_done()) return OnHead({});
        stream_.expires_after(server_.options.headDeadline);
        bhttp::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
    }

    void OnHead(beast::error_code ec) {
        if (ec) return Refuse(ec);
        const auto& m = parser_->get();
        // Both framings at once is how requests are smuggled past a proxy.
        if (m.count(bhttp::field::content_length) && m.count(bhttp::field::transfer_encoding)) {
            return Answer(400);
        }
        // A request body's length is known only when chunked is its last coding.
        if (m.count(bhttp::field::transfer_encoding) && !parser_->chunked()) return Answer(400);
        // HTTP/1.1 names its host once; more than one Host is never valid.
        size_t hosts = m.count(bhttp::field::host);
        if (hosts > 1 || (hosts == 0 && m.version() >= 11)) return Answer(400);
        // What is in flight already fills the budget: come back later.
        if (server_.Spent()) return Answer(503);
        if (!parser_->is_done()) {
            piece_ = std::make_unique<char[]>(kPiece);
            auto length = parser_->content_length();
            if (length && *length <= server_.options.spoolAbove) body_.reserve(*length);
        }
        bodyStart_ = Clock::now();
        if (m.version() >= 11 && EqualsNoCase(m[bhttp::field::expect], "100-continue") &&
            !parser_->is_done()) {
            stream_.expires_after(kWriteDeadline);
            asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](beast::error_code ec, size_t) {
                                  if (ec) return self->Close();
                                  self->bodyStart_ = Clock::now();
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        beast::error_code ec;
        int status = 0;
        if (!ParseBody(ec, status)) return status ? Answer(status) : Refuse(ec);
        if (parser_->is_done()) return OnBody();
        // Cut off when the body falls behind the minimum rate, or past its deadline.
        Clock::time_point deadline = std::min(
            bodyStart_ + server_.options.bodyDeadline,
            RateLine(bodyStart_, server_.options.rateGrace, bodyGot_, server_.options.minimumRate));
        if (deadline <= Clock::now()) return Close();
        stream_.expires_at(deadline);
        auto& piece = parser_->get().body();
        piece.data = piece_.get();
        piece.size = kPiece;
        bhttp::async_read_some(stream_, buffer_, *parser_,
                               [self = shared_from_this()](beast::error_code ec, size_t) {
                                   if (ec == bhttp::error::need_buffer) ec = {};
                                   if (ec) return self->Refuse(ec);
                                   auto& piece = self->parser_->get().body();
                                   if (int status = self->Take(kPiece - piece.size)) {
                                       return self->Answer(status);
                                   }
                                   self->ReadBody();
                               });
    }

    void OnBody() {
        auto& m = parser_->get();
        auto request = std::make_shared<Request>();
        if (spool_ >= 0) {
            // Back into memory for the handler, if the budget still has room for it.
            if (!server_.TryCharge(spooled_)) return Answer(503);
            bodyCharge_ = spooled_;
            request->body.resize(spooled_);
            if (!ReadAllAt(spool_, request->body.data(), spooled_)) return Answer(503);
            ::close(spool_);
            spool_ = -1;
        } else {
            request->body = std::move(body_);
        }
        body_.clear();
        piece_.reset();
        request->method = std::string(m.method_string());
        request->target = std::string(m.target());
        std::string_view target = m.target();
        request->path = PercentDecode(target.substr(0, target.find_first_of("?#")));
        for (const auto& f : m) {
            request->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        }
        request->remoteAddress = remote_;
        keepAlive_ = keepAlive_ && m.keep_alive();
        head_ = m.method() == bhttp::verb::head;
        http10_ = m.version() < 11;
        parser_.reset();
        Dispatch(std::move(request));
    }

    // Feeds the parser the head the buffer holds; false on a malformed request.
    bool ParseHead(beast::error_code& ec) {
        while (buffer_.size() > 0 && !parser_->is_header_done()) {
            size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == bhttp::error::need_more) {
                ec = {};
                return true;
            }
            if (ec) return false;
            if (used == 0) return true;
        }
        return true;
    }

    // Feeds the parser the body bytes the buffer holds, each piece taken as it comes; false on
    // a malformed body (`ec`) or one refused (`status`).
    bool ParseBody(beast::error_code& ec, int& status) {
        while (buffer_.size() > 0 && !parser_->is_done()) {
            auto& piece = parser_->get().body();
            piece.data = piece_.get();
            piece.size = kPiece;
            size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            bool more = ec == bhttp::error::need_more;
            if (more || ec == bhttp::error::need_buffer) ec = {};
            if (ec) return false;
            size_t got = kPiece - piece.size;
            if ((status = Take(got))) return false;
            if (more || (used == 0 && got == 0)) return true;
        }
        return true;
    }

    // Keeps `n` bytes of the body that arrived in piece_: in memory while the body is small,
    // else in its spool file. 0, or the status that refuses the request.
    int Take(size_t n) {
        if (n == 0) return 0;
        bodyGot_ += n;
        const Options& o = server_.options;
        if (spool_ < 0 && body_.size() + n > o.spoolAbove && !o.spoolDirectory.empty()) {
            spool_ = OpenSpoolFile(o.spoolDirectory);
            if (spool_ < 0 || !WriteAll(spool_, body_.data(), body_.size())) return 503;
            spooled_ = body_.size();
            server_.Release(bodyCharge_);
            bodyCharge_ = 0;
            std::string().swap(body_);
        }
        if (spool_ >= 0) {
            if (!WriteAll(spool_, piece_.get(), n)) return 503;
            spooled_ += n;
            return 0;
        }
        if (!server_.TryCharge(n)) return 503;
        bodyCharge_ += n;
        body_.append(piece_.get(), n);
        return 0;
    }

    // The body received so far, and its part of the budget, let go.
    void DropBody() {
        server_.Release(bodyCharge_);
        bodyCharge_ = 0;
        if (spool_ >= 0) ::close(spool_);
        spool_ = -1;
        spooled_ = 0;
        bodyGot_ = 0;
        std::string().swap(body_);
        piece_.reset();
    }

    void Dispatch(std::shared_ptr<Request> request);

    // A request that cannot be read: a malformed one gets its status, a dropped or late one
    // just ends.
    void Refuse(beast::error_code ec) {
        if (ec == bhttp::error::body_limit) return Answer(413);
        if (ec == bhttp::error::header_limit) return Answer(431);
        if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
            return Answer(400);
        }
        Close();
    }

    // The layer's own short answer to a request it refuses; the connection closes after it.
    void Answer(int status) {
        DropBody();
        keepAlive_ = false;
        linger_ = true;
        busy_ = true;
        std::string text = std::to_string(status) + " " + std::string(ReasonOf(status));
        std::string body = server_.options.answerPage ? server_.options.answerPage(status)
                                                      : "<h1>" + text + "</h1>";
        Queue("HTTP/1.1 " + text + "\r\nContent-Type: text/html\r\n" +
                  (status == 503 ? "Retry-After: 10\r\n" : "") +
                  "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body,
              true);
    }

    // The layer's own bytes, on the connection's thread.
    void Queue(std::string_view bytes, bool last) {
        Post([bytes](std::string& out) { out += bytes; }, last);
    }

    // On the connection's thread: what the inbox holds joins what waits to be written.
    void Drain() {
        if (TakeInbox() && !writing_) Write();
    }

    // Moves the inbox to pending_ (the buffers change places, so none is made anew); false
    // when it held nothing.
    bool TakeInbox() {
        bool last = false;
        size_t n = 0;
        {
            std::lock_guard lock(inboxMu_);
            drainPosted_ = false;
            last = inboxLast_;
            inboxLast_ = false;
            n = inbox_.size();
            if (n == 0 && !last) return false;
            // Only buffers change places under the lock; a page worker appending waits for
            // nothing longer.
            if (gone_) {
                inbox_.clear();
            } else if (pending_.empty()) {
                pending_.swap(inbox_);
            } else {
                spare_.swap(inbox_);
            }
        }
        if (!spare_.empty()) {
            pending_ += spare_;
            Recycle(spare_);
        }
        if (last) Arrived();
        if (gone_) return false;
        // Until the browser has read them, the bytes count against the budget.
        server_.Charge(n);
        unsent_ += n;
        if (last) finished_ = true;
        return true;
    }

    // An emptied buffer is kept for the next answers, unless it grew past a few pieces. The
    // four buffers of a connection change places, so each stays within that bound.
    static void Recycle(std::string& buffer) {
        if (buffer.capacity() > kKeptAnswer) {
            std::string().swap(buffer);
        } else {
            buffer.clear();
        }
    }

    void Sent(size_t n) {
        n = std::min(n, unsent_);
        unsent_ -= n;
        server_.Release(n);
        outAt_ += n;
        if (blocked_) blockedSent_ += n;
    }

    // Writes what is queued while the socket takes it; the rest waits for the browser to read.
    // out_ is what is being written, pending_ what was queued meanwhile.
    void Write() {
        for (;;) {
            if (outAt_ == out_.size()) {
                Recycle(out_);
                outAt_ = 0;
                // What page workers appended meanwhile goes in the same write.
                TakeInbox();
                if (!pending_.empty()) {
                    out_.swap(pending_);
                } else if (file_ >= 0) {
                    if (!ReadFilePiece()) {
                        // The file shrank: its promised length cannot be kept.
                        gone_ = true;
                        return Close();
                    }
                    if (out_.empty()) continue;
                } else {
                    break;
                }
            }
            beast::error_code ec;
            size_t n = stream_.socket().write_some(
                asio::buffer(out_.data() + outAt_, out_.size() - outAt_), ec);
            if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
                gone_ = true;
                return Close();
            }
            Sent(n);
            if (outAt_ < out_.size()) return WaitForReader();
        }
        blocked_ = false;
        if (finished_) Complete();
    }

    // The next piece of the file being sent into out_ (charged like any answer); at its end the
    // file is closed. False when the file ends early.
    bool ReadFilePiece() {
        const uint64_t left = fileEnd_ - fileAt_;
        if (left == 0) {
            CloseFile();
            return true;
        }
        out_.resize(static_cast<size_t>(std::min<uint64_t>(left, kPiece * 4)));
        if (!ReadAllAt(file_, out_.data(), out_.size(), fileAt_)) {
            out_.clear();
            CloseFile();
            return false;
        }
        fileAt_ += out_.size();
        server_.Charge(out_.size());
        unsent_ += out_.size();
        return true;
    }
    void CloseFile() {
        if (file_ >= 0) ::close(file_);
        file_ = -1;
    }

    // The socket is full: the rest goes as the browser reads, at least at the minimum rate.
    void WaitForReader() {
        Clock::time_point now = Clock::now();
        if (!blocked_) {
            blocked_ = true;
            blockedSince_ = now;
            blockedSent_ = 0;
        }
        Clock::time_point deadline =
            std::min(now + kWriteDeadline, RateLine(blockedSince_, server_.options.rateGrace,
                                                    blockedSent_, server_.options.minimumRate));
        if (deadline <= now) {
            gone_ = true;
            return Close();
        }
        writing_ = true;
        stream_.expires_at(deadline);
        stream_.async_write_some(asio::buffer(out_.data() + outAt_, out_.size() - outAt_),
                                 [self = shared_from_this()](beast::error_code ec, size_t n) {
                                     self->writing_ = false;
                                     if (ec) {
                                         self->gone_ = true;
                                         return self->Close();
                                     }
                                     self->Sent(n);
                                     self->Write();
                                 });
    }

    // The answer is out. Inside the handler, the next request waits until it has returned.
    void Complete() {
        if (inHandler_) {
            completeAfterHandler_ = true;
            return;
        }
        Done();
    }

    // The next request, or the end of the connection.
    void Done() {
        busy_ = false;
        finished_ = false;
        DropBody();
        work_.reset();
        if (linger_) return Linger();
        if (!keepAlive_) return Close();
        WaitForRequest();
    }

    // After refusing a request whose body may still be arriving: stop sending, and read and
    // drop what comes for a moment, so that the browser reads the answer rather than a reset.
    void Linger() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(kLingerTime);
        Drain(0);
    }
    void Drain(size_t dropped) {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(kPiece), [self = shared_from_this(), dropped](
                                                             beast::error_code ec, size_t n) {
            if (ec || dropped + n > kLingerBytes) return self->Close();
            self->Drain(dropped + n);
        });
    }

    // The answer a page worker makes has reached this thread (or will never be written).
    void Arrived() {
        if (!awaiting_) return;
        awaiting_ = false;
        context_.awaiting.fetch_sub(1, std::memory_order_relaxed);
    }

    void Close() {
        Arrived();
        if (closed_) return;
        closed_ = true;
        gone_ = true;
        work_.reset();
        DropBody();
        CloseFile();
        // What the browser will never read leaves the budget now.
        server_.Release(unsent_);
        unsent_ = 0;
        std::string().swap(pending_);
        {
            std::lock_guard lock(inboxMu_);
            std::string().swap(inbox_);
        }
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
    }

    // True on the I/O thread of the connection (which runs its context alone).
    bool OnOwnThread() const { return context_.ioc.get_executor().running_in_this_thread(); }

    Server::Impl& server_;
    Server::Impl::Context& context_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
    // Keeps the I/O context running while the handler or a page answers.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::string remote_;

    // The body being received: in body_ (charged to the budget), or past spoolAbove in spool_.
    std::unique_ptr<char[]> piece_;
    std::string body_;
    size_t bodyCharge_ = 0;
    int spool_ = -1;
    size_t spooled_ = 0;
    size_t bodyGot_ = 0;
    Clock::time_point bodyStart_{};

    // The answer being written; unsent_ bytes of it are charged to the budget.
    std::string out_;
    size_t outAt_ = 0;
    std::string pending_;
    size_t unsent_ = 0;
    // What handlers and page workers queued and the connection's thread has not taken yet.
    SpinLock inboxMu_;
    std::string inbox_;
    std::string spare_;  // an empty buffer to take the inbox in while pending_ still holds bytes
    bool inboxLast_ = false;
    bool drainPosted_ = false;
    int file_ = -1;  // the rest of the answer, fileAt_ to fileEnd_ of this file
    uint64_t fileAt_ = 0;
    uint64_t fileEnd_ = 0;
    bool blocked_ = false;  // the socket was full since blockedSince_; blockedSent_ left since
    Clock::time_point blockedSince_{};
    size_t blockedSent_ = 0;

    // Read by the responder from a page worker too.
    std::atomic<bool> keepAlive_{true};
    bool head_ = false;
    bool http10_ = false;
    bool busy_ = false;
    bool writing_ = false;
    bool finished_ = false;
    bool closed_ = false;
    bool linger_ = false;
    bool inHandler_ = false;
    bool completeAfterHandler_ = false;
    bool awaiting_ = false;  // counted in context_.awaiting
    std::atomic<bool> gone_{false};
};

namespace {

// Formats the worker's answer straight into the session's inbox.
class SessionResponder : public Responder {
  public:
    explicit SessionResponder(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    ~SessionResponder() override {
        // A handler that never answered still ends the exchange.
        if (state_ == State::None) Send(500, "", {}, "500 Internal Server Error");
        if (state_ == State::Streaming) End();
    }

    void Send(int status, std::string_view reason, Headers headers,
              std::string_view body) override {
        if (state_ != State::None) return;
        state_ = State::Ended;
        const bool bodyless = Bodyless(status);
        const bool withBody = !session_->Head() && !bodyless;
        session_->Post(
            [&](std::string& out) {
                AppendHead(out, status, reason, headers, session_->KeepAlive());
                if (!bodyless) {
                    out += "Content-Length: ";
                    AppendNumber(out, body.size());
                    out += "\r\n";
                }
                out += "\r\n";
                if (withBody) out += body;
            },
            true);
    }

    void SendFile(int status, std::string_view reason, Headers headers, int fd,
                  uint64_t size) override {
        if (state_ != State::None) {
            ::close(fd);
            return;
        }
        state_ = State::Ended;
        std::string out;
        AppendHead(out, status, reason, headers, session_->KeepAlive());
        out += "Content-Length: ";
        out += std::to_string(size);
        out += "\r\n\r\n";
        if (session_->Head() || size == 0) {
            ::close(fd);
            return session_->Post([&](std::string& to) { to += out; }, true);
        }
        session_->PostFile(std::move(out), fd, size);
    }

    // The head waits for the first piece, so that both leave in one write.
    void Begin(int status, std::string_view reason, Headers headers) override {
        if (state_ != State::None) return;
        state_ = State::Streaming;
        chunked_ = !session_->Http10();
        if (!chunked_) session_->CloseAfterAnswer();
        status_ = status;
        reason_ = std::string(reason);
        headers_ = std::move(headers);
        keepAlive_ = session_->KeepAlive();
        headPending_ = true;
    }

    bool Chunk(std::string_view piece) override {
        if (state_ != State::Streaming || session_->Gone()) return false;
        if (piece.empty() || session_->Head()) {
            // A flush without a body still sends the head at once.
            if (headPending_) session_->Post([&](std::string& out) { TakeHead(out); }, false);
            return true;
        }
        session_->Post([&](std::string& out) { Frame(out, piece, false); }, false);
        return true;
    }

    void End() override { EndWith({}); }

    void EndWith(std::string_view piece) override {
        if (state_ != State::Streaming) return;
        state_ = State::Ended;
        if (session_->Gone() || session_->Head()) piece = {};
        session_->Post([&](std::string& out) { Frame(out, piece, true); }, true);
    }

  private:
    enum class State { None, Streaming, Ended };

    template <class Number>
    static void AppendNumber(std::string& out, Number n, int base = 10) {
        char text[24];
        auto end = std::to_chars(text, text + sizeof text, n, base).ptr;
        out.append(text, end);
    }

    // A streamed answer's head, if it has not left yet.
    void TakeHead(std::string& out) {
        if (!headPending_) return;
        headPending_ = false;
        AppendHead(out, status_, reason_, headers_, keepAlive_);
        if (chunked_) out += "Transfer-Encoding: chunked\r\n";
        out += "\r\n";
    }

    // The head not sent yet (if any), then the piece as the framing wants it; `last` adds the
    // end of a chunked body.
    void Frame(std::string& out, std::string_view piece, bool last) {
        TakeHead(out);
        const bool body = !session_->Head();
        if (!chunked_) {
            out += piece;
            return;
        }
        if (body && !piece.empty()) {
            AppendNumber(out, piece.size(), 16);
            out += "\r\n";
            out += piece;
            out += "\r\n";
        }
        if (body && last) out += "0\r\n\r\n";
    }

    // The status line and headers; whether the connection stays open is as it was when the
    // answer began.
    void AppendHead(std::string& out, int status, std::string_view reason, const Headers& headers,
                    bool keepAlive) {
        out += "HTTP/1.1 ";
        AppendNumber(out, status);
        out += " ";
        AppendClean(out, reason.empty() ? ReasonOf(status) : reason);
        out += "\r\n";
        for (const auto& [name, value] : headers) {
            if (LayerHeader(name)) continue;
            AppendClean(out, name);
            out += ": ";
            AppendClean(out, value);
            out += "\r\n";
        }
        if (!keepAlive) {
            out += "Connection: close\r\n";
        } else if (session_->Http10()) {
            out += "Connection: keep-alive\r\n";
        }
    }

    std::shared_ptr<Session> session_;
    State state_ = State::None;
    bool chunked_ = true;
    // A streamed answer's head, until its first piece.
    bool headPending_ = false;
    bool keepAlive_ = true;
    int status_ = 200;
    std::string reason_;
    Headers headers_;
};

}  // namespace

void Session::Dispatch(std::shared_ptr<Request> request) {
    busy_ = true;
    work_.emplace(context_.ioc.get_executor());
    stream_.expires_never();
    if (server_.stopping) keepAlive_ = false;
    // The handler runs here, on the I/O thread that read the request; what it sends is written
    // at once (Post from within the strand queues directly). Pages it hands to RunPage.
    auto self = shared_from_this();
    inHandler_ = true;
    try {
        server_.handler(*request, std::make_shared<SessionResponder>(self));
    } catch (...) {
        // The responder, dropped unanswered, sends the error.
    }
    inHandler_ = false;
    if (completeAfterHandler_) {
        completeAfterHandler_ = false;
        Done();
    } else if (!finished_ && !closed_) {
        // A page worker answers: its thread looks for the answer a moment before it sleeps.
        awaiting_ = true;
        context_.awaiting.fetch_add(1, std::memory_order_relaxed);
    }
}

void Server::Impl::PageWorker() {
    for (;;) {
        std::function<void()> job;
        // A page follows another closely under load: look for it a moment before sleeping.
        // While a worker looks, nobody needs to wake one for the next page.
        spinning.fetch_add(1);
        for (auto until = Clock::now() + kLookBeforeSleep;
             queued.load(std::memory_order_relaxed) == 0 && Clock::now() < until;) {
            std::this_thread::yield();
        }
        bool wakeAnother = false;
        {
            std::unique_lock lock(pageMu);
            spinning.fetch_sub(1);
            pageReady.wait(lock, [this] { return pagesOver || !pages.empty(); });
            // At the end, the pages still queued run first.
            if (pages.empty()) return;
            queued.fetch_sub(1, std::memory_order_relaxed);
            job = std::move(pages.front());
            pages.pop_front();
            // More pages wait and no worker looks for them: wake one before this page runs.
            wakeAnother = !pages.empty() && spinning.load() == 0;
        }
        if (wakeAnother) pageReady.notify_one();
        try {
            job();
        } catch (...) {
        }
    }
}

// Runs the context's handlers until it stops. While page workers make answers for its
// connections, the thread looks for them a moment before it sleeps: waking a sleeping thread
// costs more than a short page.
void Server::Impl::RunContext(Context& context) {
    asio::io_context& ioc = context.ioc;
    for (;;) {
        bool ran = false;
        if (context.awaiting.load(std::memory_order_relaxed) > 0) {
            ran = ioc.poll() > 0;
            for (auto until = Clock::now() + kLookBeforeSleep; !ran && Clock::now() < until;) {
                std::this_thread::yield();
                ran = ioc.poll() > 0;
            }
        }
        if (ran) continue;
        if (ioc.stopped() || ioc.run_one() == 0) return;
    }
}

void Server::Impl::Accept(Context& context) {
    context.acceptor.async_accept(
        context.ioc, [this, &context](beast::error_code ec, tcp::socket s) {
            if (!context.acceptor.is_open()) return;
            if (ec) {
                // Out of descriptors or similar: try again shortly rather than spin.
                auto retry = std::make_shared<asio::steady_timer>(context.ioc,
                                                                  std::chrono::milliseconds(50));
                retry->async_wait([this, &context, retry](beast::error_code) {
                    if (context.acceptor.is_open()) Accept(context);
                });
                return;
            }
            Accept(context);
            // The new connection lives on this thread from its first read on.
            std::make_shared<Session>(std::move(s), *this, context)->Start();
        });
}

// On the context's own thread: no new connection, idle ones closed, busy ones after their
// answer; the context's run ends when the last is out.
void Server::Impl::StopContext(Context& context) {
    beast::error_code ec;
    context.acceptor.close(ec);
    std::vector<std::weak_ptr<Session>> live;
    {
        std::lock_guard lock(mu);
        for (Session* s : sessions)
            if (s->OnContext(context)) live.push_back(s->weak_from_this());
    }
    for (auto& w : live)
        if (auto s = w.lock()) s->StopSoon();
    context.guard.reset();
}

Server::Server(Options options, Handler handler) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    impl_->handler = std::move(handler);
}

Server::~Server() {
    Stop();
    impl_->over = true;
}

Status Server::Bind(const std::string& address, int port) {
    Impl& m = *impl_;
    if (!m.contexts.empty()) return Status::Error(err::kFail, "already listening");
    beast::error_code ec;
    asio::io_context resolving;
    tcp::resolver resolver(resolving);
    auto results = resolver.resolve(address, std::to_string(port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
        return Status::Error(err::kFail, "the address is not valid (" + ec.message() + ")");
    }
    if (!m.options.spoolDirectory.empty()) {
        std::error_code made;
        std::filesystem::create_directories(m.options.spoolDirectory, made);
        ::chmod(m.options.spoolDirectory.c_str(), 0700);
    }
    tcp::endpoint endpoint = results.begin()->endpoint();
    {
        // First a socket that shares its port with nothing: it fails when anything holds the
        // port (another host's shared acceptors included), and it picks the port when 0 is asked.
        tcp::acceptor probe(resolving);
        probe.open(endpoint.protocol(), ec);
        if (!ec) probe.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) probe.bind(endpoint, ec);
        if (ec) return Status::Error(err::kFail, ec.message());
        endpoint.port(probe.local_endpoint().port());
    }
    using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    const size_t count =
        m.options.workers ? m.options.workers : std::max(1u, std::thread::hardware_concurrency());
    for (size_t i = 0; i < count && !ec; ++i) {
        auto context = std::make_unique<Impl::Context>();
        tcp::acceptor& a = context->acceptor;
        a.open(endpoint.protocol(), ec);
        if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec && count > 1) a.set_option(ReusePort(true), ec);
        if (!ec) a.bind(endpoint, ec);
        // The system's backlog (the kernel caps it at its own setting).
        if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
        m.contexts.push_back(std::move(context));
    }
    if (ec) {
        m.contexts.clear();
        return Status::Error(err::kFail, ec.message());
    }
    m.port = endpoint.port();
    for (auto& context : m.contexts) {
        context->guard.emplace(context->ioc.get_executor());
        // A few accepts pending at once, so that a burst of new connections is taken at once.
        for (int i = 0; i < kPendingAccepts; ++i) m.Accept(*context);
    }
    return Status::Ok();
}

int Server::Port() const {
    return impl_->port;
}

void Server::Run() {
    Impl& m = *impl_;
    if (m.contexts.empty()) return;
    m.running = true;
    auto perCore = [](size_t n) {
        return n ? n : std::max(1u, std::thread::hardware_concurrency());
    };
    std::vector<std::thread> pageWorkers;
    {
        std::lock_guard lock(m.pageMu);
        m.pagesOver = false;
    }
    for (size_t i = 0; i < perCore(m.options.pageWorkers); ++i) {
        pageWorkers.emplace_back([&m] { m.PageWorker(); });
    }
    std::vector<std::thread> extra;
    for (size_t i = 1; i < m.contexts.size(); ++i) {
        extra.emplace_back([&m, i] { m.RunContext(*m.contexts[i]); });
    }
    m.RunContext(*m.contexts[0]);
    for (auto& t : extra) t.join();
    // Every answer is out; pages that still run (their browser gone) end before Run returns.
    {
        std::lock_guard lock(m.pageMu);
        m.pagesOver = true;
    }
    m.pageReady.notify_all();
    for (auto& t : pageWorkers) t.join();
    m.over = true;
    m.running = false;
}

void Server::RunPage(std::function<void()> job) {
    Impl& m = *impl_;
    bool wake = false;
    {
        std::lock_guard lock(m.pageMu);
        m.pages.push_back(std::move(job));
        m.queued.fetch_add(1, std::memory_order_relaxed);
        // A worker looking for pages takes it (it takes the lock after it stops looking, and
        // sees the page then); else one asleep is woken.
        wake = m.spinning.load() == 0;
    }
    if (wake) m.pageReady.notify_one();
}

size_t Server::InFlight() const {
    return impl_->inFlight.load();
}

bool Server::Running() const {
    return impl_->running;
}

void Server::Stop() {
    Impl& m = *impl_;
    if (m.stopping.exchange(true)) return;
    // Run returns once the last answer being written is out.
    for (auto& context : m.contexts) {
        asio::post(context->ioc, [&m, &context = *context] { m.StopContext(context); });
    }
}

}  // namespace kdx::host::http
