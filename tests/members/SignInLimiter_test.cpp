// The failed sign-in limiter on a clock of its own: thresholds, growing locks, the window,
// what a success forgets, and the bound on what it keeps.
#include "members/SignInLimiter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kdx::test {
namespace {

using keldrix::SignInLimiter;
using namespace std::chrono_literals;

class Limiter : public ::testing::Test {
  protected:
    SignInLimiter::Clock::time_point now{};
    SignInLimiter::Policy policy;
    int checks = 0;

    SignInLimiter Make() {
        return SignInLimiter(policy, [this] { return now; });
    }
    // One attempt whose check answers `right`; answers what the limiter answered.
    bool Try(SignInLimiter& limiter, const std::string& login, bool right,
             const std::string& client = "10.0.0.1", const std::string& realm = "forum") {
        return limiter.Attempt(realm, login, client, [&] {
            ++checks;
            return right;
        });
    }
};

TEST_F(Limiter, LocksAfterTheThresholdAndChecksNothingWhileLocked) {
    SignInLimiter limiter = Make();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Try(limiter, "carol", false));
    EXPECT_TRUE(Try(limiter, "carol", true));  // four failures do not lock
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(Try(limiter, "carol", false));
    checks = 0;
    EXPECT_FALSE(Try(limiter, "carol", true));  // locked: even the right password
    EXPECT_EQ(checks, 0) << "a locked attempt is never checked";

    now += policy.firstLock;
    EXPECT_TRUE(Try(limiter, "carol", true));
}

// A guess made as soon as each lock ends meets a lock twice as long, up to the longest.
TEST_F(Limiter, EachFailureAfterTheThresholdDoublesTheLockUpToTheLongest) {
    SignInLimiter limiter = Make();
    for (int i = 0; i < policy.loginThreshold; ++i) Try(limiter, "carol", false);
    std::vector<int> waits;
    for (int i = 0; i < 10; ++i) {
        int waited = 0;
        for (checks = 0; checks == 0;) {
            now += 1s;
            ++waited;
            Try(limiter, "carol", false);
        }
        waits.push_back(waited);
    }
    EXPECT_EQ(waits, (std::vector<int>{30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600}));
}

TEST_F(Limiter, LoginsCompareAsSignInDoesAndSuccessForgetsOnlyTheLogin) {
    SignInLimiter limiter = Make();
    for (const char* typed : {"Carol", " carol", "CAROL ", "carol"}) Try(limiter, typed, false);
    EXPECT_TRUE(Try(limiter, "carol", true));  // forgets carol's four failures
    for (int i = 0; i < 4; ++i) Try(limiter, "carol", false);
    EXPECT_TRUE(Try(limiter, "carol", true));
    EXPECT_FALSE(Try(limiter, "dave", false));
    for (int i = 0; i < 4; ++i) Try(limiter, " Carol ", false);
    Try(limiter, "carol", false);
    EXPECT_FALSE(Try(limiter, "carol", true));
    EXPECT_TRUE(Try(limiter, "dave", true));  // another login is not locked by carol's
}

TEST_F(Limiter, FailuresOlderThanTheWindowAreForgotten) {
    SignInLimiter limiter = Make();
    for (int i = 0; i < 4; ++i) Try(limiter, "carol", false);
    now += policy.window + 1s;
    for (int i = 0; i < 4; ++i) Try(limiter, "carol", false);
    EXPECT_TRUE(Try(limiter, "carol", true));
}

// Guesses at many logins from one address lock that address for every login, in that realm
// only; a success does not reset the address's count, and another address goes on.
TEST_F(Limiter, OneClientGuessingManyLoginsIsLocked) {
    SignInLimiter limiter = Make();
    for (int i = 0; i < policy.clientThreshold - 1; ++i)
        Try(limiter, "user" + std::to_string(i), false);
    EXPECT_TRUE(Try(limiter, "known", true));
    Try(limiter, "one more", false);
    EXPECT_FALSE(Try(limiter, "known", true));
    EXPECT_TRUE(Try(limiter, "known", true, "10.0.0.2"));
    EXPECT_TRUE(Try(limiter, "known", true, "10.0.0.1", "another forum"));
    EXPECT_TRUE(Try(limiter, "known", true, ""));  // no address: a client of its own
}

// The failing address is locked, for that login and as a client; which other addresses
// count as the same client.
TEST_F(Limiter, OnlyTheFailingAddressIsLocked) {
    struct Case {
        const char* name;
        const char* failing;
        const char* other;
        bool otherLocked;
    };
    const Case cases[] = {
        {"another IPv4 address", "192.0.2.7", "192.0.2.8", false},
        {"the same IPv6 /64", "2001:db8:1:2::5", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", true},
        {"another IPv6 /64", "2001:db8:1:2::5", "2001:db8:1:3::5", false},
        {"IPv4-mapped as IPv4", "::ffff:192.0.2.7", "192.0.2.7", true},
        {"a scope names no other network", "fe80::1%eth0", "fe80::2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInLimiter limiter = Make();
        for (int i = 0; i < policy.loginThreshold; ++i) Try(limiter, "Admin", false, c.failing);
        EXPECT_FALSE(Try(limiter, "Admin", true, c.failing));
        EXPECT_EQ(Try(limiter, "Admin", true, c.other), !c.otherLocked);
    }
    EXPECT_EQ(SignInLimiter::ClientOf("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(SignInLimiter::ClientOf("not an address"), "not an address");
}

// Guesses that arrive together are admitted and counted in one step: no more of them are
// checked than the threshold lets through one after another.
TEST_F(Limiter, ParallelGuessesDoNotPassTogether) {
    SignInLimiter limiter(policy);  // the real clock: the threads run at once
    constexpr int kGuesses = 24;
    std::mutex mu;
    std::condition_variable cv;
    int checking = 0, finished = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kGuesses; ++i)
        threads.emplace_back([&] {
            limiter.Attempt("forum", "Admin", "192.0.2.9", [&] {
                std::unique_lock lock(mu);
                ++checking;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
                return false;
            });
            std::lock_guard lock(mu);
            ++finished;
            cv.notify_all();
        });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return checking + finished == kGuesses; });
        EXPECT_EQ(checking, policy.loginThreshold);
        release = true;
        cv.notify_all();
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(limiter.Attempt("forum", "Admin", "192.0.2.9", [] { return true; }));
}

TEST_F(Limiter, KeepsAtMostItsBoundOfKeys) {
    policy.maxEntries = 8;
    SignInLimiter limiter = Make();
    for (int i = 0; i < 5; ++i) Try(limiter, "carol", false, "c");
    // Every other client adds two keys (its pair and itself); the oldest go first.
    for (int i = 0; i < 3; ++i) {
        now += 1s;
        Try(limiter, "other", false, "o" + std::to_string(i));
    }
    EXPECT_FALSE(Try(limiter, "carol", true, "c")) << "the newest keys are kept";
    for (int i = 0; i < 100; ++i) {
        now += 1s;
        Try(limiter, "flood", false, "f" + std::to_string(i));
    }
    EXPECT_TRUE(Try(limiter, "carol", true, "c"));
}

}  // namespace
}  // namespace kdx::test
