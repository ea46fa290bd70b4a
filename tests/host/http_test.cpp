// The host's HTTP layer seen from a raw socket: what a strict parser refuses, how connections
// are kept and closed, that idle or slow connections and waiting pages never keep a request
// waiting, and how the memory budget and the minimum rates hold what is in flight.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/Server.h"
#include "platform/companions/com.h"
#include "platform/companions/webdir.h"
#include "platform/state.h"
#include "platform/variant/variant.h"
#include "support/host.h"

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;

// A plain TCP connection to a loopback port.
class RawSocket {
  public:
    // `receiveBuffer`: the socket's receive buffer in bytes (0: the system's), so that a client
    // that does not read holds the answer back at the server.
    explicit RawSocket(int port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        timeval tv{10, 0};
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    bool Send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes the connection (or the read times out).
    std::string ReadToClose() {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = n == 0;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
    // Reads until `text` has arrived (or the connection ends).
    std::string ReadUntil(std::string_view text) {
        std::string out;
        char buf[4096];
        while (out.find(text) == std::string::npos) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = n == 0;
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    bool ClosedByServer() const { return closed_; }

  private:
    int fd_ = -1;
    bool closed_ = false;
};

int StatusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::atoi(answer.c_str() + 9);
}

int Count(const std::string& text, std::string_view what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class HttpLayerTest : public ::testing::Test {
  protected:
    HttpLayerTest() : host_(2) {}
    void SetUp() override {
        pub_ = host_.StateDir() + "/pub";
        stdfs::create_directories(pub_);
        std::ofstream(pub_ + "/index.asp") << "index page";
        std::ofstream(pub_ + "/a.txt") << "static text";
        ASSERT_TRUE(com::WebAliases().Create("pub", pub_, "index.asp"));
    }

    RunningHost host_;  // two page workers
    std::string pub_;
};

TEST_F(HttpLayerTest, MalformedRequestsGet400AndTheConnectionCloses) {
    struct Case {
        const char* name;
        const char* request;
        int status;
    } cases[] = {
        {"well formed", "GET /pub/a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
        {"length and chunked",
         "POST /pub/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"chunked and length",
         "POST /pub/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 5\r\n\r\n0\r\n\r\n",
         400},
        {"header without colon", "GET /pub/a.txt HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n", 400},
        {"bare CR in a value", "GET /pub/a.txt HTTP/1.1\r\nHost: x\r\nX-A: one\rtwo\r\n\r\n", 400},
        {"length not a number", "POST /pub/ HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc\r\n\r\n",
         400},
        {"negative length", "POST /pub/ HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
        {"empty length", "POST /pub/ HTTP/1.1\r\nHost: x\r\nContent-Length: \r\n\r\n", 400},
        {"two lengths",
         "POST /pub/ HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"coding other than chunked",
         "POST /pub/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", 400},
        {"space before colon", "GET /pub/a.txt HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET /pub/a.txt HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
        {"two Hosts", "GET /pub/a.txt HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
        {"HTTP/1.0 with two Hosts", "GET /pub/a.txt HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
        {"bad request line", "GET /pub/a.txt\r\nHost: x\r\n\r\n", 400},
        {"bad version", "GET /pub/a.txt HTTP/x.y\r\nHost: x\r\n\r\n", 400},
        {"bad chunk size",
         "POST /pub/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
         "chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         400},
        {"body over the limit",
         "POST /pub/ HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413},
    };
    for (const auto& c : cases) {
        RawSocket s(host_.Port());
        ASSERT_TRUE(s.Connected());
        ASSERT_TRUE(s.Send(c.request)) << c.name;
        std::string answer = s.ReadToClose();
        EXPECT_EQ(StatusOf(answer), c.status) << c.name << "\n" << answer;
        EXPECT_TRUE(s.ClosedByServer()) << c.name;
        if (c.status >= 400) {
            EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.name;
        }
    }
}

TEST_F(HttpLayerTest, KeepAlivePipeliningAndHttp10) {
    // Two requests in one write: two answers, in order, on the same connection.
    RawSocket pipelined(host_.Port());
    ASSERT_TRUE(pipelined.Send(
        "GET /pub/a.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /pub/ HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string both = pipelined.ReadUntil("index page");
    EXPECT_EQ(Count(both, "HTTP/1.1 200 OK"), 2) << both;
    EXPECT_LT(both.find("static text"), both.find("index page"));
    EXPECT_FALSE(pipelined.ClosedByServer());

    // HTTP/1.0 closes after the answer unless the client asks to keep it.
    RawSocket old(host_.Port());
    ASSERT_TRUE(old.Send("GET /pub/a.txt HTTP/1.0\r\n\r\n"));
    std::string answer = old.ReadToClose();
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_TRUE(old.ClosedByServer());
    EXPECT_NE(answer.find("\r\n\r\nstatic text"), std::string::npos) << answer;

    // "Connection: close" is honoured after a whole answer.
    RawSocket closing(host_.Port());
    ASSERT_TRUE(closing.Send("GET /pub/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    answer = closing.ReadToClose();
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(closing.ClosedByServer());
}

TEST_F(HttpLayerTest, MethodsBodiesAndContinue) {
    struct Case {
        const char* name;
        const char* request;
        int status;
        const char* contains;  // in the answer
        const char* absent;    // not in the answer
    } cases[] = {
        {"HEAD of a page: its length, no body", "HEAD /pub/ HTTP/1.1\r\nHost: x\r\n\r\n", 200,
         "Content-Length: 10\r\n", "index page"},
        {"HEAD of a file", "HEAD /pub/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 200,
         "Content-Length: 11\r\n", "static text"},
        {"PUT to a page", "PUT /pub/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, "405",
         nullptr},
        {"POST to a file", "POST /pub/a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405,
         "405", "static text"},
        {"chunked body",
         "POST /pub/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\na=1\r\n0\r\n\r\n",
         200, "index page", nullptr},
    };
    for (const auto& c : cases) {
        RawSocket s(host_.Port());
        ASSERT_TRUE(s.Send(c.request)) << c.name;
        ASSERT_TRUE(s.Send("GET /pub/a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        std::string answer = s.ReadToClose();
        EXPECT_EQ(StatusOf(answer), c.status) << c.name << "\n" << answer;
        // The connection went on to the next request.
        EXPECT_EQ(Count(answer, "HTTP/1.1 "), 2) << c.name << "\n" << answer;
        std::string first = answer.substr(0, answer.find("HTTP/1.1 ", 1));
        if (c.contains) {
            EXPECT_NE(first.find(c.contains), std::string::npos) << c.name << first;
        }
        if (c.absent) {
            EXPECT_EQ(first.find(c.absent), std::string::npos) << c.name << first;
        }
    }

    // A client that waits for "100 Continue" gets it before it sends the body.
    RawSocket s(host_.Port());
    ASSERT_TRUE(
        s.Send("POST /pub/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               "Expect: 100-continue\r\n\r\n"));
    std::string interim = s.ReadUntil("\r\n\r\n");
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(s.Send("a=1"));
    EXPECT_NE(s.ReadUntil("index page").find("HTTP/1.1 200 OK"), std::string::npos);
}

TEST_F(HttpLayerTest, AnUploadOverTheLimitIsAnsweredWhileItIsStillBeingSent) {
    // The browser sends its whole body before it reads: it must find 413, not a reset.
    const size_t limit = static_cast<size_t>(state::UploadLimit()) + 1024 * 1024;
    RawSocket s(host_.Port());
    ASSERT_TRUE(
        s.Send("POST /pub/ HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
               "Content-Length: " +
               std::to_string(limit + 1) + "\r\n\r\n"));
    const std::string piece(256 * 1024, 'x');
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(s.Send(piece)) << "the host stopped reading";
    std::string answer = s.ReadToClose();
    EXPECT_EQ(StatusOf(answer), 413) << answer.substr(0, 200);
}

TEST_F(HttpLayerTest, IdleAndSlowConnectionsHoldNoWorker) {
    // Many more idle keep-alive connections and half-sent heads than there are workers.
    std::vector<std::unique_ptr<RawSocket>> idle, slow;
    for (int i = 0; i < 40; ++i) {
        auto s = std::make_unique<RawSocket>(host_.Port());
        ASSERT_TRUE(s->Send("GET /pub/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_EQ(StatusOf(s->ReadUntil("static text")), 200);
        idle.push_back(std::move(s));
    }
    for (int i = 0; i < 40; ++i) {
        auto s = std::make_unique<RawSocket>(host_.Port());
        ASSERT_TRUE(s->Send("GET /pub/ HTTP/1.1\r\nHost: x\r\nX-Slow: 1\r\n"));
        slow.push_back(std::move(s));
    }
    for (int i = 0; i < 5; ++i) {
        auto r = host_.Get("/pub/");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "index page");
    }
    // The slow heads, once finished, are answered too.
    for (auto& s : slow) {
        ASSERT_TRUE(s->Send("\r\n"));
        EXPECT_EQ(StatusOf(s->ReadUntil("index page")), 200);
    }
}

TEST_F(HttpLayerTest, LateHeadsAndIdleConnectionsAreClosed) {
    // A host of its own over the same installation, with short deadlines.
    host::ServeOptions options;
    options.stateDir = host_.StateDir();
    options.threads = 1;
    options.headDeadline = std::chrono::milliseconds(300);
    options.idleTimeout = std::chrono::milliseconds(300);
    host::Server server(options);
    ASSERT_TRUE(server.Start());

    RawSocket late(server.Port());
    ASSERT_TRUE(late.Send("GET /pub/a.txt HTTP/1.1\r\nHost: x\r\n"));
    std::string answer = late.ReadToClose();
    EXPECT_TRUE(late.ClosedByServer()) << "a head that never ends is cut off";
    EXPECT_EQ(answer.find("static text"), std::string::npos);

    RawSocket idle(server.Port());
    ASSERT_TRUE(idle.Send("GET /pub/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    answer = idle.ReadToClose();
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_TRUE(idle.ClosedByServer()) << "an idle keep-alive connection ends";
    server.Stop();
}

// The host's I/O threads share its port among themselves only: another host asking for the
// same port is refused, and the first one goes on serving.
TEST_F(HttpLayerTest, ASecondHostOnTheSamePortIsRefused) {
    host::ServeOptions options;
    options.stateDir = host_.StateDir();
    options.port = host_.Port();
    host::Server second(options);
    Status s = second.Bind();
    EXPECT_FALSE(s);
    EXPECT_NE(s.description().find("in use"), std::string::npos) << s.description();
    for (int i = 0; i < 20; ++i) {
        RawSocket c(host_.Port());
        ASSERT_TRUE(c.Send("GET /pub/a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(StatusOf(c.ReadToClose()), 200);
    }
}

TEST_F(HttpLayerTest, StopClosesIdleConnections) {
    host::ServeOptions options;
    options.stateDir = host_.StateDir();
    options.threads = 1;
    auto server = std::make_unique<host::Server>(options);
    ASSERT_TRUE(server->Start());
    RawSocket idle(server->Port());
    ASSERT_TRUE(idle.Send("GET /pub/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(StatusOf(idle.ReadUntil("static text")), 200);
    server->Stop();  // returns: the idle connection does not hold it
    idle.ReadToClose();
    EXPECT_TRUE(idle.ClosedByServer());
    server.reset();
}

// Pages that wait where the test says: each page that creates "KdxTest.Gate" waits until the
// gate opens.
class Gate {
  public:
    void Pass() {
        std::unique_lock lock(mu_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void Open() {
        std::lock_guard lock(mu_);
        open_ = true;
        changed_.notify_all();
    }
    void Close() {
        std::lock_guard lock(mu_);
        open_ = false;
        waiting_ = 0;
    }
    // True once `n` pages wait (or have waited) at the gate.
    bool AwaitWaiting(int n) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
    }

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

Gate& TheGate() {
    static Gate gate;
    return gate;
}

class GateObject : public com::Object {
  public:
    Status Let(std::string_view, const Variant&) override { return Status::Ok(); }
    Status Get(std::string_view, Variant&) override { return Status::Ok(); }
    Status Call(std::string_view, const std::vector<Variant>&, Variant&) override {
        return Status::Ok();
    }
    void OnStartPage(asp::ScriptingContext&) override { TheGate().Pass(); }
};

// Opens the gate when the test ends, however it ends.
struct GateOpener {
    GateOpener() { TheGate().Close(); }
    ~GateOpener() { TheGate().Open(); }
};

TEST_F(HttpLayerTest, AWaitingPageDelaysNoStaticFileAndNoOtherConnection) {
    com::RegisterClass("KdxTest.Gate", [] { return std::make_unique<GateObject>(); });
    std::ofstream(pub_ + "/wait.asp") << "<% Set gate = Server.CreateObject(\"KdxTest.Gate\") %>"
                                         "waited";
    GateOpener opener;
    // More waiting pages than the host has page workers (two): every worker waits.
    std::vector<std::unique_ptr<RawSocket>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<RawSocket>(host_.Port()));
        ASSERT_TRUE(waiting.back()->Send("GET /pub/wait.asp HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    ASSERT_TRUE(TheGate().AwaitWaiting(2));

    struct Case {
        const char* name;
        const char* request;
        int status;
    } cases[] = {
        {"a static file", "GET /pub/a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
        {"a redirect", "GET /pub HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 301},
        {"an unknown alias", "GET /none/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"a malformed request", "GET /pub/a.txt HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        RawSocket s(host_.Port());
        ASSERT_TRUE(s.Send(c.request)) << c.name;
        EXPECT_EQ(StatusOf(s.ReadToClose()), c.status) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
            << c.name << " waited for the pages";
    }

    // Opened, the gate lets every page through, the one that queued as well.
    TheGate().Open();
    for (auto& s : waiting) {
        std::string answer = s->ReadUntil("waited");
        EXPECT_EQ(StatusOf(answer), 200) << answer;
        EXPECT_NE(answer.find("waited"), std::string::npos) << answer;
    }
}

// Bursts of short pages over keep-alive connections, one worker held by a waiting page: each
// page is taken by the other worker and its answer reaches its connection, however the
// workers and I/O threads look for work or sleep between pages.
TEST_F(HttpLayerTest, BurstsOfPagesBesideAWaitingPageAreEachAnswered) {
    com::RegisterClass("KdxTest.Gate", [] { return std::make_unique<GateObject>(); });
    std::ofstream(pub_ + "/wait.asp") << "<% Set gate = Server.CreateObject(\"KdxTest.Gate\") %>"
                                         "waited";
    GateOpener opener;
    RawSocket waiting(host_.Port());
    ASSERT_TRUE(waiting.Send("GET /pub/wait.asp HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(TheGate().AwaitWaiting(1));

    constexpr int kConnections = 16;
    constexpr int kRequests = 40;
    std::vector<int> answered(kConnections, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.emplace_back([&, c] {
            RawSocket s(host_.Port());
            for (int i = 0; i < kRequests; ++i) {
                // Now and then a pause, so that workers and I/O threads fall asleep between.
                if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (!s.Send("GET /pub/index.asp HTTP/1.1\r\nHost: x\r\n\r\n")) return;
                std::string answer = s.ReadUntil("index page");
                if (StatusOf(answer) != 200 || answer.find("index page") == std::string::npos)
                    return;
                ++answered[c];
            }
        });
    }
    for (auto& t : clients) t.join();
    for (int c = 0; c < kConnections; ++c) EXPECT_EQ(answered[c], kRequests) << "connection " << c;

    TheGate().Open();
    EXPECT_EQ(StatusOf(waiting.ReadUntil("waited")), 200);
}

// "1,0,7" as sizes.
std::vector<size_t> SizesOf(std::string_view list) {
    std::vector<size_t> out;
    for (size_t at = 0; at <= list.size();) {
        size_t comma = std::min(list.find(',', at), list.size());
        out.push_back(std::stoul(std::string(list.substr(at, comma - at))));
        at = comma + 1;
    }
    return out;
}

// Writes and flushes pieces of the sizes its page sets ("Sizes", comma-separated, each piece
// of its own letter), then writes "end" without a flush.
class PiecesObject : public com::Object {
  public:
    Status Let(std::string_view property, const Variant& value) override {
        if (vb::EqualsNoCase(property, "Sizes")) sizes_ = value.AsString();
        return Status::Ok();
    }
    Status Get(std::string_view, Variant&) override { return Status::Ok(); }
    Status Call(std::string_view, const std::vector<Variant>&, Variant&) override {
        return Status::Ok();
    }
    void OnStartPage(asp::ScriptingContext& context) override { context_ = &context; }
    void OnEndPage() override {
        auto& rs = context_->GetResponse();
        for (size_t i = 0; size_t n : SizesOf(sizes_)) {
            rs.Write(std::string(n, static_cast<char>('a' + i++ % 26)));
            rs.Flush();
        }
        rs.Write("end");
    }

  private:
    asp::ScriptingContext* context_ = nullptr;
    std::string sizes_;
};

// The chunked body a page of those pieces must send: one chunk per flush that held anything.
std::string ChunkedPieces(std::string_view sizes) {
    std::string out;
    char size[24];
    for (size_t i = 0; size_t n : SizesOf(sizes)) {
        const char letter = static_cast<char>('a' + i++ % 26);
        if (n == 0) continue;
        out.append(size, static_cast<size_t>(std::snprintf(size, sizeof size, "%zx\r\n", n)));
        out += std::string(n, letter) + "\r\n";
    }
    return out + "3\r\nend\r\n0\r\n\r\n";
}

// Pieces flushed back to back leave together where the connection's thread finds them queued
// (behind a piece the browser has not read yet, too), but each stays a chunk of its own, in
// order, and a kept connection's next answer holds nothing of the last one.
TEST_F(HttpLayerTest, PiecesFlushedBackToBackKeepTheirChunksAndTheirOrder) {
    com::RegisterClass("KdxTest.Pieces", [] { return std::make_unique<PiecesObject>(); });
    struct Case {
        const char* name;
        const char* sizes;
        bool readLate;  // the client reads only after a pause, so the socket fills
    } cases[] = {
        {"small pieces", "1,0,7,300,0,5", false},
        {"one large piece and small ones behind it", "10,3000000,1,2,3,0,4", true},
        {"many pieces", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27",
         true},
    };
    RawSocket s(host_.Port(), 4096);
    ASSERT_TRUE(s.Connected());
    for (const auto& c : cases) {
        const std::string page = pub_ + "/pieces-" + std::to_string(&c - cases) + ".asp";
        std::ofstream(page) << "<% Set p = Server.CreateObject(\"KdxTest.Pieces\")\np.Sizes = \""
                            << c.sizes << "\" %>";
        const std::string name = stdfs::path(page).filename().string();
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(s.Send("GET /pub/" + name + " HTTP/1.1\r\nHost: x\r\n\r\n")) << c.name;
            if (c.readLate) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::string answer = s.ReadUntil("\r\n0\r\n\r\n");
            EXPECT_EQ(StatusOf(answer), 200) << c.name;
            const size_t body = answer.find("\r\n\r\n");
            ASSERT_NE(body, std::string::npos) << c.name;
            EXPECT_NE(answer.substr(0, body).find("Transfer-Encoding: chunked"), std::string::npos)
                << c.name;
            EXPECT_TRUE(answer.substr(body + 4) == ChunkedPieces(c.sizes))
                << c.name << ", round " << round << ": " << answer.size() << " bytes";
        }
    }
}

// A host of its own over the test's installation, with the options given.
std::unique_ptr<host::Server> StartHost(const std::string& stateDir, host::ServeOptions options) {
    options.stateDir = stateDir;
    auto server = std::make_unique<host::Server>(options);
    if (!server->Start()) return nullptr;
    return server;
}

std::string Head(const std::string& path, size_t length) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// Asks until the answer has that status (what the host lets go, it lets go asynchronously).
int AwaitStatus(int port, const std::string& request, int status) {
    int last = 0;
    for (int i = 0; i < 100 && last != status; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RawSocket s(port);
        s.Send(request);
        last = StatusOf(s.ReadToClose());
    }
    return last;
}

TEST_F(HttpLayerTest, UnfinishedBodiesAndUnreadFilesWaitOnDiskUnreadPagesSpendTheBudget) {
    host::ServeOptions options;
    options.threads = 1;
    options.memoryBudget = 12 * 1024 * 1024;
    auto server = StartHost(host_.StateDir(), options);
    ASSERT_TRUE(server);
    const int port = server->Port();
    const std::string get = "GET /pub/a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

    // Twenty unfinished 9 MB bodies, 2 MB of each sent: 40 MB that would spend the budget
    // three times over if they were held in memory.
    const size_t length = 9 * 1024 * 1024;
    const std::string piece(256 * 1024, 'b');
    std::vector<std::unique_ptr<RawSocket>> uploads;
    for (int i = 0; i < 20; ++i) {
        uploads.push_back(std::make_unique<RawSocket>(port));
        ASSERT_TRUE(uploads.back()->Send(Head("/pub/", length)));
        for (int k = 0; k < 8; ++k) ASSERT_TRUE(uploads.back()->Send(piece));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the host reads them
    RawSocket probe(port);
    ASSERT_TRUE(probe.Send(get));
    EXPECT_EQ(StatusOf(probe.ReadToClose()), 200) << "the unfinished bodies spent the budget";
    // A body finished reaches its page whole.
    for (size_t sent = 8 * piece.size(); sent < length; sent += piece.size()) {
        ASSERT_TRUE(uploads[0]->Send(piece.substr(0, std::min(piece.size(), length - sent))));
    }
    EXPECT_EQ(StatusOf(uploads[0]->ReadUntil("index page")), 200);
    uploads.clear();

    // Browsers that do not read a 32 MB file hold a piece of it each: the file is read as they
    // take it.
    std::ofstream(pub_ + "/big.bin") << std::string(32 * 1024 * 1024, 'z');
    std::vector<std::unique_ptr<RawSocket>> readers;
    for (int i = 0; i < 8; ++i) {
        readers.push_back(std::make_unique<RawSocket>(port, 4096));
        ASSERT_TRUE(readers.back()->Send("GET /pub/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the host answers them
    RawSocket after(port);
    ASSERT_TRUE(after.Send(get));
    EXPECT_EQ(StatusOf(after.ReadToClose()), 200) << "unread files spent the budget";
    readers.clear();

    // A browser that does not read a 32 MB page holds it at the server: the budget is spent,
    // and a new request is refused with 503 until that browser goes.
    std::ofstream(pub_ + "/big.asp") << std::string(32 * 1024 * 1024, 'z');
    auto reader = std::make_unique<RawSocket>(port, 4096);
    ASSERT_TRUE(reader->Send("GET /pub/big.asp HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(AwaitStatus(port, get, 503), 503);
    RawSocket refused(port);
    refused.Send(get);
    std::string answer = refused.ReadToClose();
    EXPECT_EQ(StatusOf(answer), 503) << answer.substr(0, 300);
    EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer.substr(0, 300);
    reader.reset();
    EXPECT_EQ(AwaitStatus(port, get, 200), 200) << "the gone browser's answer kept the budget";
    server->Stop();
}

TEST_F(HttpLayerTest, BodiesAndReadersSlowerThanTheMinimumRateAreCutOff) {
    host::ServeOptions options;
    options.threads = 1;
    options.minimumRate = 200 * 1024;
    options.rateGrace = std::chrono::milliseconds(300);
    auto server = StartHost(host_.StateDir(), options);
    ASSERT_TRUE(server);
    const int port = server->Port();
    const size_t length = 2 * 1024 * 1024;
    const std::string piece(64 * 1024, 'b');

    // A body that stops coming is cut off long before its deadline.
    auto start = std::chrono::steady_clock::now();
    RawSocket stalled(port);
    ASSERT_TRUE(stalled.Send(Head("/pub/", length) + piece));
    std::string answer = stalled.ReadToClose();
    EXPECT_TRUE(stalled.ClosedByServer());
    EXPECT_EQ(answer.find("index page"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // One that keeps up reaches its page.
    RawSocket steady(port);
    ASSERT_TRUE(steady.Send(Head("/pub/", length)));
    for (size_t sent = 0; sent < length; sent += piece.size()) ASSERT_TRUE(steady.Send(piece));
    EXPECT_EQ(StatusOf(steady.ReadUntil("index page")), 200);

    // A browser that stops reading a 32 MB file is cut off; one that reads gets all of it, in
    // order.
    const size_t size = 32 * 1024 * 1024;
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i / 4099) % 26);
    std::ofstream(pub_ + "/big.bin", std::ios::binary) << content;
    const std::string get = "GET /pub/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    RawSocket idle(port, 4096);
    ASSERT_TRUE(idle.Send(get));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(idle.ReadToClose().size(), size);
    RawSocket reading(port);
    ASSERT_TRUE(reading.Send(get));
    answer = reading.ReadToClose();
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    EXPECT_TRUE(answer.substr(answer.find("\r\n\r\n") + 4) == content);
    RawSocket head(port);
    ASSERT_TRUE(head.Send("HEAD /pub/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    answer = head.ReadToClose();
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "");
    server->Stop();
}

}  // namespace
}  // namespace kdx::test
