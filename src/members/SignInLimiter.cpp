#include "members/SignInLimiter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/variant/variant.h"

namespace keldrix {

namespace {

// Keys of the two counts; the realm and a kind letter keep them apart.
std::string PairKey(std::string_view realm, std::string_view login, std::string_view client) {
    return std::string(realm) + "\nP" + std::string(client) + "\n" +
           kdx::vb::LCase(kdx::vb::Trim(login));
}

std::string ClientKey(std::string_view realm, std::string_view client) {
    return std::string(realm) + "\nC" + std::string(client);
}

}  // namespace

SignInLimiter::SignInLimiter() : SignInLimiter(Policy()) {}

SignInLimiter::SignInLimiter(Policy policy, std::function<Clock::time_point()> now)
    : policy_(policy), now_(std::move(now)) {}

SignInLimiter& SignInLimiter::Shared() {
    static SignInLimiter limiter;
    return limiter;
}

std::string SignInLimiter::ClientOf(std::string_view address) {
    std::string text(address);
    // A scope ("fe80::1%eth0") names no other network.
    if (size_t pct = text.find('%'); pct != std::string::npos) text.resize(pct);
    unsigned char bytes[16];
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes) != 1)
        return std::string(address);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char out[INET6_ADDRSTRLEN];
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
        inet_ntop(AF_INET, bytes + 12, out, sizeof out);
        return out;
    }
    std::memset(bytes + 8, 0, 8);
    inet_ntop(AF_INET6, bytes, out, sizeof out);
    return std::string(out) + "/64";
}

bool SignInLimiter::Attempt(std::string_view realm, std::string_view login, std::string_view client,
                            const std::function<bool()>& check) {
    const std::string who = ClientOf(client);
    const std::string pairKey = PairKey(realm, login, who);
    const std::string clientKey = ClientKey(realm, who);
    {
        // Admitted and counted in one step: a guess made in parallel sees this one.
        std::lock_guard lock(mu_);
        const Clock::time_point now = now_();
        if (!Admits(pairKey, policy_.loginThreshold, now) ||
            !Admits(clientKey, policy_.clientThreshold, now))
            return false;
        Start(pairKey, now);
        Start(clientKey, now);
    }
    // The check (a slow password hash) runs unlocked, so other sign-ins do not wait for it.
    bool accepted = false;
    try {
        accepted = check();
    } catch (...) {
        std::lock_guard lock(mu_);
        --entries_[pairKey].pending;
        --entries_[clientKey].pending;
        throw;
    }
    std::lock_guard lock(mu_);
    const Clock::time_point now = now_();
    Entry& pair = entries_[pairKey];
    Entry& byClient = entries_[clientKey];
    --pair.pending;
    --byClient.pending;
    if (accepted) {
        if (pair.pending == 0)
            entries_.erase(pairKey);
        else
            pair.failures = 0, pair.lockedUntil = {};
        return true;
    }
    Fail(pair, policy_.loginThreshold, now);
    Fail(byClient, policy_.clientThreshold, now);
    return false;
}

// Below the threshold the failures and the attempts under way stay below it together; past
// it, one attempt at a time once the lock has ended.
bool SignInLimiter::Admits(const std::string& key, int threshold, Clock::time_point now) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return true;
    const Entry& entry = it->second;
    if (entry.pending == 0 && Expired(entry, now)) return true;
    if (now < entry.lockedUntil) return false;
    if (entry.failures < threshold) return entry.failures + entry.pending < threshold;
    return entry.pending == 0;
}

SignInLimiter::Entry& SignInLimiter::Start(const std::string& key, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        MakeRoom(now);
        it = entries_.emplace(key, Entry()).first;
    } else if (it->second.pending == 0 && Expired(it->second, now)) {
        it->second = Entry();
    }
    ++it->second.pending;
    return it->second;
}

// Forgotten a window after the last failure and after the end of its lock, so a guess made
// as soon as a lock ends meets the doubled one.
bool SignInLimiter::Expired(const Entry& entry, Clock::time_point now) const {
    return now - std::max(entry.last, entry.lockedUntil) > policy_.window;
}

void SignInLimiter::Fail(Entry& entry, int threshold, Clock::time_point now) {
    ++entry.failures;
    entry.last = now;
    if (entry.failures < threshold) return;
    // Doubling per failure past the threshold, without overflowing the shift.
    const int doublings = std::min(entry.failures - threshold, 30);
    const auto lock = std::min<std::chrono::seconds>(policy_.firstLock * (int64_t{1} << doublings),
                                                     policy_.longestLock);
    entry.lockedUntil = now + lock;
}

void SignInLimiter::MakeRoom(Clock::time_point now) {
    if (entries_.size() < policy_.maxEntries) return;
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.pending == 0 && Expired(it->second, now) ? entries_.erase(it)
                                                                 : std::next(it);
    if (entries_.size() < policy_.maxEntries) return;
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.pending == 0 &&
            (oldest == entries_.end() || it->second.last < oldest->second.last))
            oldest = it;
    if (oldest != entries_.end()) entries_.erase(oldest);
}

}  // namespace keldrix
