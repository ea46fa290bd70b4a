// Slows password guessing: failed sign-ins are counted per login and per client address, and
// once either has failed too often within the window, further attempts are refused for a
// time that doubles with each further failure. The forum's sign-in and the host's check of
// the installation administrator's Basic credentials share one limiter (Shared()).
//
// Contract:
//  - Attempt(realm, login, client, check) answers false without running check while the
//    login or the client address of that realm is locked; otherwise it runs check, records
//    its answer and returns it. A realm keeps one set of members apart from another (a
//    forum's database, the installation). Logins are compared ignoring letter case and outer
//    blanks, as sign-in compares them; an empty client address is not counted.
//  - A failure counts for the login and for the client; the count is forgotten a window
//    after its last failure and after the end of its lock. When a count reaches its threshold the
//    key is locked for firstLock, doubled for every failure after the threshold, at most
//    longestLock. Refused attempts are not checked and do not count.
//  - A success forgets the login's failures; the client's stay (one account known to an
//    attacker must not reset the count of his guesses at others).
//  - At most maxEntries keys are kept: expired ones go first, then the oldest.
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
        int loginThreshold = 5;
        int clientThreshold = 20;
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

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point lockedUntil;
    };

    bool Locked(const std::string& key, Clock::time_point now) const;
    void Fail(const std::string& key, int threshold, Clock::time_point now);
    bool Expired(const Entry& entry, Clock::time_point now) const;
    void MakeRoom(Clock::time_point now);

    Policy policy_;
    std::function<Clock::time_point()> now_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace keldrix
