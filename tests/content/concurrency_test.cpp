// Many requests posting into one forum at the same moment.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "content/ContentForum.h"

namespace kdx::test {
namespace {

using keldrix::cFoldersBL;
using keldrix::cMessagesBL;

// Each test starts several threads that write through the library under the same root, every write
// with a RequestFor of its own. The ids returned are gathered per thread and, once all threads are
// joined, merged into a set and checked against the row count in the database.
class ConcurrencyTest : public ContentTest {};

TEST_F(ConcurrencyTest, ParallelPostsGetDistinctIdsAndNoneIsLost) {
    constexpr int kThreads = 8;
    constexpr int kPostsEach = 25;
    // Sized before any thread starts and never resized, so each thread can write to its own slot
    // without a lock.
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPostsEach; ++i) {
                RequestFor r(db, "Admin");  // one request, one context, one connection
                // Text is appended per post, so the slot stays empty only if all 25 posts gave
                // none.
                failures[t] += FailureOf([&] {
                    ids[t].push_back(cMessagesBL::AddMessage(r.ctx(), r.user(), r.conn(), kRoot,
                                                             "post " + std::to_string(i), "b", "n",
                                                             "e", false, 0));
                });
            }
        });
    }
    // Joining first makes the slots' contents visible here and ends all writing to them.
    for (auto& th : threads) th.join();
    std::set<int32_t> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        all.insert(ids[t].begin(), ids[t].end());
    }
    constexpr int kTotal = kThreads * kPostsEach;
    // The set drops duplicates: one id handed out twice among the 200 posts would leave 199.
    EXPECT_EQ(all.size(), static_cast<size_t>(kTotal));
    EXPECT_EQ(all.count(0), 0u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages"), kTotal);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages WHERE Approved<>0"), kTotal);
    EXPECT_EQ(Text("SELECT Body FROM KDXTConfigs WHERE Name='[idlastmessageadded]'"),
              std::to_string(kTotal));
}

TEST_F(ConcurrencyTest, ParallelFolderAdditionsGetDistinctIds) {
    constexpr int kThreads = 6;
    constexpr int kEach = 5;
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                RequestFor r(db, "Admin");
                // An exception leaving a thread's function would end the whole test program, so it
                // is recorded as a failure here.
                try {
                    ids[t].push_back(cFoldersBL::AddFolder(r.user(), r.conn(), kRoot, "f", ""));
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<int32_t> all;
    for (const auto& v : ids) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    // All the folders share the title "f", so rows are counted by parent: 6 threads times 5 gives
    // 30.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolders WHERE ParentID=1"), kThreads * kEach);
}

}  // namespace
}  // namespace kdx::test
