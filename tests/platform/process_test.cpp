#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/paths.h"

namespace kdx::process {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds or about ten seconds have passed.
template <typename F>
bool WaitFor(F condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Spawn, RunsWithoutShellAndWithoutWaiting) {
    test::TempDir dir;
    const std::string out = dir.str() + "/out.txt";
    const std::string go = dir.str() + "/go";
    // The child holds back until the test creates "go" (giving up after ten seconds): a
    // Spawn that waited for its child would return only after "out.txt" exists.
    // Arguments reach the program as they are: the shell text in $2 is not run.
    ASSERT_TRUE(
        Spawn("/bin/sh", {"-c",
                          "i=0; while [ ! -e \"$4\" ] && [ $i -lt 100 ]; do sleep 0.1; "
                          "i=$((i+1)); done; "
                          "echo noise; echo noise >&2; "
                          "test -t 0 || s=stdin-not-terminal; "
                          "printf '%s|' \"$1\" \"$2\" \"$s\" > \"$3.tmp\"; mv \"$3.tmp\" \"$3\"",
                          "sh", "a b", "$(touch pwned); `x`", out, go})
            .ok());
    EXPECT_FALSE(std::filesystem::exists(out));
    std::ofstream(go).put('x');
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    EXPECT_EQ(Slurp(out), "a b|$(touch pwned); `x`|stdin-not-terminal|");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(Spawn, ChildIsReaped) {
    pid_t pid = 0;
    ASSERT_TRUE(Spawn("/bin/true", {}, &pid).ok());
    ASSERT_GT(pid, 0);
    // A zombie still answers kill(pid, 0); a reaped child does not.
    EXPECT_TRUE(WaitFor([&] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(Spawn, Failures) {
    test::TempDir dir;
    const std::string plain = dir.str() + "/not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    struct Case {
        const char* what;
        std::string program;
        int32_t number;
    };
    const Case cases[] = {
        {"missing program", dir.str() + "/kdxmail", err::kNotFound},
        {"not executable", plain, err::kAccessDenied},
        {"relative path", "sh", err::kInvalidArgument},
        {"empty path", "", err::kInvalidArgument},
    };
    for (const auto& c : cases) {
        const Status s = Spawn(c.program, {"x"});
        EXPECT_FALSE(s.ok()) << c.what;
        EXPECT_EQ(s.number(), c.number) << c.what << ": " << s.ToString();
    }
}

}  // namespace
}  // namespace kdx::process
