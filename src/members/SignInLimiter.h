// Slows password guessing without letting one address lock out another: failed sign-ins are
// counted per login and client address together, and per client address, and only the
// failing address is refused. The forum's sign-in and the host's check of the installation
// administrator's Basic credentials share one limiter (Shared()).
//
// Contract:
//  - Attempt(realm, login, client, check) answers false without running check while the
//    login from that client, or that client, is locked in the realm; otherwise it runs check,
//    records its answer and returns it. A realm keeps one set of members apart from another
//    (a forum's database, the installation). Logins are compared ignoring letter case and
//    outer blanks, as sign-in compares them. A client is its address; an IPv6 address counts
//    by its /64 (one subscriber's whole network), an IPv4-mapped one as its IPv4 address.
//    An empty client address counts as one client of its own.
//  - An attempt is counted when it starts, so parallel guesses cannot pass together: while
//    a key is below its threshold, the attempts under way and the failures together stay
//    below it; past the threshold one attempt at a time is let through after each lock.
//  - A failure counts for the pair and for the client; a count is forgotten a window after
//    its last failure and after the end of its lock. When a count reaches its threshold the
//    key is locked for firstLock, doubled for every failure after the threshold, at most
//    longestLock. Refused attempts are not checked and do not count.
//  - A success forgets the pair's failures; the client's stay (one account known to an
//    attacker must not reset the count of his guesses at others).
//  - At most maxEntries keys are kept: expired ones go first, then the oldest (never one
//    with an attempt under way).
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace keldrix {

class SignInLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    struct Policy {
        int loginThreshold = 5;    // failures of one login from one client
        int clientThreshold = 20;  // failures of one client, all logins together
        std::chrono::seconds window{15 * 60};
        std::chrono::seconds firstLock{30};
        std::chrono::seconds longestLock{60 * 60};
        size_t maxEntries = 10000;
    };

    SignInLimiter();
    explicit SignInLimiter(Policy policy, std::function<Clock::time_point()> now = Clock::now);

    // The limiter of this process.
    static SignInLimiter& Shared();

    bool Attempt(std::string_view realm, std::string_view login, std::string_view client,
                 const std::function<bool()>& check);

    // The client an address counts as: an IPv6 address by its /64 ("2001:db8:1:2::/64"), an
    // IPv4-mapped one as its IPv4 address, anything else as it is.
    static std::string ClientOf(std::string_view address);

  private:
    struct Entry {
        int failures = 0;
        int pending = 0;  // attempts under way
        Clock::time_point last;
        Clock::time_point lockedUntil;
    };

    bool Admits(const std::string& key, int threshold, Clock::time_point now) const;
    Entry& Start(const std::string& key, Clock::time_point now);
    void Fail(Entry& entry, int threshold, Clock::time_point now);
    bool Expired(const Entry& entry, Clock::time_point now) const;
    void MakeRoom(Clock::time_point now);

    Policy policy_;
    std::function<Clock::time_point()> now_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace keldrix
