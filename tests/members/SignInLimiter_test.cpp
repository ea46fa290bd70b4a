// The failed sign-in limiter on a clock of its own: thresholds, growing locks, the window,
// what a success forgets, and the bound on what it keeps.
#include "members/SignInLimiter.h"

#include <gtest/gtest.h>

#include <string>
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
    EXPECT_TRUE(Try(limiter, "known", true, ""));  // no address: only the login counts
}

TEST_F(Limiter, KeepsAtMostItsBoundOfKeys) {
    policy.maxEntries = 8;
    SignInLimiter limiter = Make();
    for (int i = 0; i < 5; ++i) Try(limiter, "carol", false, "");
    // A flood of other logins takes the oldest keys first.
    for (int i = 0; i < 7; ++i) {
        now += 1s;
        Try(limiter, "other" + std::to_string(i), false, "");
    }
    EXPECT_FALSE(Try(limiter, "carol", true, "")) << "the newest keys are kept";
    for (int i = 0; i < 100; ++i) {
        now += 1s;
        Try(limiter, "flood" + std::to_string(i), false, "");
    }
    EXPECT_TRUE(Try(limiter, "carol", true, ""));
}

}  // namespace
}  // namespace kdx::test
