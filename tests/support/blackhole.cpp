/*
 * Listens on a loopback port and lets one background thread accept clients, whose sockets stay
 * open without an answer. The thread and the callers share the held sockets and the running count
 * under one mutex, and a condition variable wakes waiters after an accept. A byte written to a
 * pipe ends the thread's endless poll.
 */
#include "support/blackhole.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kdx::test {

BlackholeServer::BlackholeServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("blackhole: no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still 0 here, so bind picks a free port and getsockname writes it back into
    // addr.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 512) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listener_);
        throw std::runtime_error("blackhole: cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
}

BlackholeServer::~BlackholeServer() {
    char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    // The join comes first, so Run cannot add a socket after CloseAll has emptied held_.
    thread_.join();
    CloseAll();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Accepts until told to stop; what is accepted is held and never read.
void BlackholeServer::Run() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        held_.push_back(fd);
        ++accepted_;
        cv_.notify_all();
    }
}

size_t BlackholeServer::Accepted() const {
    std::lock_guard lock(mu_);
    return accepted_;
}

bool BlackholeServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

// accepted_ is left alone: after 2 accepts and a CloseAll, Accepted() still answers 2.
void BlackholeServer::CloseAll() {
    std::lock_guard lock(mu_);
    for (int fd : held_) ::close(fd);
    held_.clear();
}

}  // namespace kdx::test
