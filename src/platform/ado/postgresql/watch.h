// A listening connection per server database, channel and probe, shared by the sessions of
// the process (Connection::ChangeStamp).
//
// Contract:
//  - Watch::For answers the one watch of a key (the server, database, role and search path,
//    the channel and the probe), made on first use with the connection parameters given.
//  - Stamp starts the listener when it does not run and answers nullopt until it listens
//    (LISTEN answered), and whenever the probe's last answer is older than kLease. Otherwise
//    it answers the current value, which moves on every notification on the channel, every
//    change of the probe's answer, every end of a write of this process (Moved), and when the
//    listener connects or is lost.
//  - The listener runs the probe every kBeat; one not answered within kLease counts as lost.
//    A lost listener connects again (waiting longer after each failure, at most kRetry); one
//    nobody asked a stamp of for kIdle closes and stops until the next Stamp. When the process
//    ends, every listener stops and is joined before the libraries it calls go.
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <libpq-fe.h>

namespace kdx::ado::postgresql {

class Watch : public std::enable_shared_from_this<Watch> {
  public:
    static constexpr auto kBeat = std::chrono::milliseconds(250);
    static constexpr auto kLease = std::chrono::milliseconds(1000);
    static constexpr auto kRetry = std::chrono::milliseconds(2000);
    static constexpr auto kIdle = std::chrono::seconds(30);

    // Connection parameters as libpq's keyword and value arrays take them, and the session's
    // search path ("" keeps the role's own).
    struct Parameters {
        std::vector<std::string> keys, values;
        std::string searchPath;
    };
    // A new connection with those parameters (the search path set, notices dropped), or
    // nullptr with the reason in `error`: libpq's message, or "search path: " and the
    // server's when setting the search path failed.
    static PGconn* Open(const Parameters& parameters, std::string& error);

    // `database` names the server and database; `key` adds what else the listener's
    // connection depends on (role, search path).
    static std::shared_ptr<Watch> For(const std::string& database, const std::string& key,
                                      const Parameters& parameters, std::string_view channel,
                                      std::string_view probe);
    // A write of this process to the database ended: every watch of it moves.
    static void MovedAll(const std::string& database);

    std::optional<uint64_t> Stamp();
    // Waits for the listener to end (it ends on its own when idle, or at the process's end).
    void Join();
    Watch(Parameters parameters, std::string channel, std::string probe);

  private:
    void Run();
    // Listens on the connection and reads the probe's first answer; false when either fails.
    bool Listen(PGconn* conn, std::string& answer);
    // The probe's answer as one text, nullopt when it failed.
    static std::optional<std::string> Answer(PGresult* result);
    static int64_t NowMs();

    const Parameters parameters_;
    const std::string channel_, probe_;
    std::atomic<uint64_t> value_{1};
    std::atomic<bool> up_{false};
    std::atomic<int64_t> heardMs_{0};  // when the probe last answered
    std::atomic<int64_t> askedMs_{0};  // when a stamp was last asked
    std::mutex mutex_;                 // guards running_ and listener_
    bool running_ = false;
    std::thread listener_;
};

}  // namespace kdx::ado::postgresql
