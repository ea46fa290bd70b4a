// The host's memory under what a few clients can hold in flight: the growth of this process's
// resident memory (the host runs in it; the clients are plain sockets whose bytes sit in the
// kernel) while
//   - 100 connections each hold an unfinished 9 MB body (all of it sent but the last byte);
//   - 200 connections ask for a 10 MB file and do not read it.
// Prints one line per case: the growth in MB, and for the readers how many were answered and
// how many refused with 503.
//
// Usage: host_memory_bench [CONNECTIONS_WITH_BODIES [READERS]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/companions/webdir.h"
#include "support/host.h"

namespace {

using Clock = std::chrono::steady_clock;

// This process's resident memory in MB.
double ResidentMb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

int Connect(int port, int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The largest resident size seen over `span`.
double PeakOver(std::chrono::milliseconds span) {
    double peak = ResidentMb();
    for (auto end = Clock::now() + span; Clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peak = std::max(peak, ResidentMb());
    }
    return peak;
}

void UnfinishedBodies(int port, int connections) {
    const size_t length = 9 * 1024 * 1024;
    const std::string piece(256 * 1024, 'b');
    const double before = ResidentMb();
    std::vector<int> open;
    // Each sender thread fills its connections one after the other.
    std::vector<std::thread> senders;
    std::vector<std::vector<int>> fds(10);
    for (int t = 0; t < 10; ++t) {
        senders.emplace_back([&, t] {
            for (int i = t; i < connections; i += 10) {
                int fd = Connect(port);
                if (fd < 0) continue;
                std::string head =
                    "POST /pub/ HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                    "Content-Length: " +
                    std::to_string(length) + "\r\n\r\n";
                bool ok = SendAll(fd, head.data(), head.size());
                for (size_t sent = 0; ok && sent < length - 1; sent += piece.size()) {
                    ok = SendAll(fd, piece.data(), std::min(piece.size(), length - 1 - sent));
                }
                fds[static_cast<size_t>(t)].push_back(fd);
            }
        });
    }
    for (auto& s : senders) s.join();
    const double peak = PeakOver(std::chrono::milliseconds(1500));
    std::printf("unfinished bodies: %d x 9 MB held, resident growth %.1f MB (%.1f -> %.1f)\n",
                connections, peak - before, before, peak);
    for (auto& list : fds)
        for (int fd : list) ::close(fd);
}

void SlowReaders(int port, int readers) {
    const double before = ResidentMb();
    std::vector<int> fds;
    int answered = 0, refused = 0;
    const std::string get = "GET /pub/big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < readers; ++i) {
        int fd = Connect(port, 4096);
        if (fd < 0) continue;
        SendAll(fd, get.data(), get.size());
        fds.push_back(fd);
    }
    const double peak = PeakOver(std::chrono::milliseconds(3000));
    // The status line of each answer (the readers read only that much).
    for (int fd : fds) {
        char line[16] = {};
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::recv(fd, line, 12, MSG_WAITALL) == 12) {
            std::string status(line + 9, 3);
            if (status == "200") ++answered;
            if (status == "503") ++refused;
        }
    }
    std::printf(
        "slow readers: %d asked for 10 MB, %d answered, %d refused (503), resident growth "
        "%.1f MB (%.1f -> %.1f)\n",
        readers, answered, refused, peak - before, before, peak);
    for (int fd : fds) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const int bodies = argc > 1 ? std::atoi(argv[1]) : 100;
    const int readers = argc > 2 ? std::atoi(argv[2]) : 200;
    try {
        kdx::test::RunningHost host(8);
        const std::string pub = host.StateDir() + "/pub";
        std::filesystem::create_directories(pub);
        std::ofstream(pub + "/index.asp") << "index page";
        std::ofstream(pub + "/big.bin") << std::string(10 * 1024 * 1024, 'z');
        if (!kdx::com::WebAliases().Create("pub", pub, "index.asp")) {
            std::cerr << "the alias was not made\n";
            return 1;
        }
        UnfinishedBodies(host.Port(), bodies);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        SlowReaders(host.Port(), readers);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
