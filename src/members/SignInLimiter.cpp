#include "members/SignInLimiter.h"

#include <algorithm>

#include "platform/variant/variant.h"

namespace keldrix {

namespace {

// Keys of the two counts; the realm and a kind letter keep them apart.
std::string LoginKey(std::string_view realm, std::string_view login) {
    return std::string(realm) + "\nL" + kdx::vb::LCase(kdx::vb::Trim(login));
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

bool SignInLimiter::Attempt(std::string_view realm, std::string_view login, std::string_view client,
                            const std::function<bool()>& check) {
    const std::string loginKey = LoginKey(realm, login);
    const std::string clientKey = client.empty() ? std::string() : ClientKey(realm, client);
    {
        std::lock_guard lock(mu_);
        const Clock::time_point now = now_();
        if (Locked(loginKey, now) || (!clientKey.empty() && Locked(clientKey, now))) return false;
    }
    // The check (a slow password hash) runs unlocked, so other sign-ins do not wait for it.
    const bool accepted = check();
    std::lock_guard lock(mu_);
    const Clock::time_point now = now_();
    if (accepted) {
        entries_.erase(loginKey);
        return true;
    }
    Fail(loginKey, policy_.loginThreshold, now);
    if (!clientKey.empty()) Fail(clientKey, policy_.clientThreshold, now);
    return false;
}

bool SignInLimiter::Locked(const std::string& key, Clock::time_point now) const {
    auto it = entries_.find(key);
    return it != entries_.end() && now < it->second.lockedUntil;
}

// Forgotten a window after the last failure and after the end of its lock, so a guess made
// as soon as a lock ends meets the doubled one.
bool SignInLimiter::Expired(const Entry& entry, Clock::time_point now) const {
    return now - std::max(entry.last, entry.lockedUntil) > policy_.window;
}

void SignInLimiter::Fail(const std::string& key, int threshold, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        MakeRoom(now);
        it = entries_.emplace(key, Entry()).first;
    } else if (Expired(it->second, now)) {
        it->second = Entry();
    }
    Entry& entry = it->second;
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
        it = Expired(it->second, now) ? entries_.erase(it) : std::next(it);
    if (entries_.size() < policy_.maxEntries) return;
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    entries_.erase(oldest);
}

}  // namespace keldrix
