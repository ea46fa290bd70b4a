// A mail server that accepts connections and never answers, on a free loopback port: the
// mail server a reminder must not wait for.
//
// Usage:
//   kdx::test::BlackholeServer hole;          // listening
//   ... set "[email_servername]" to hole.Address() ...
//   hole.WaitForConnections(1);               // kdxmail has connected and waits
//   hole.CloseAll();                          // every held connection is closed (the
//                                             // client then fails at once)
//
// Connections are held, unread and unanswered, until CloseAll or destruction. A socket that
// cannot be opened throws std::runtime_error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kdx::test {

class BlackholeServer {
  public:
    BlackholeServer();
    ~BlackholeServer();
    BlackholeServer(const BlackholeServer&) = delete;
    BlackholeServer& operator=(const BlackholeServer&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:PORT", the form of the mail-server setting.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Connections accepted so far.
    size_t Accepted() const;
    // Waits until at least count connections were accepted or the time is up.
    bool WaitForConnections(size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    void CloseAll();

  private:
    void Run();
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<int> held_;
    size_t accepted_ = 0;
    std::thread thread_;
};

}  // namespace kdx::test
