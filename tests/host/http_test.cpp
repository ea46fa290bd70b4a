// The host's HTTP layer seen from a raw socket: what a strict parser refuses, how connections
// are kept and closed, and that idle or slow connections never keep a worker from a request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "host/Server.h"
#include "platform/companions/webdir.h"
#include "platform/state.h"
#include "support/host.h"

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;

// A plain TCP connection to a loopback port.
class RawSocket {
  public:
    explicit RawSocket(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

}  // namespace
}  // namespace kdx::test
