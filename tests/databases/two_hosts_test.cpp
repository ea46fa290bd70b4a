// One forum on the server database served by two hosts: the first host of the test, and a
// keldrix-host program of its own on a copy of the first one's state directory (the copy's
// registry still names the first one's forum directory, as a copy at the same path on another
// machine names its own). What one host stores, the other's next page shows, and posts made
// through both at once are all kept. Skipped without KDX_PG.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/variant/variant.h"
#include "support/forumdb.h"
#include "support/host.h"
#include "support/pgcluster.h"

namespace kdx::test {
namespace {

class TwoHosts : public ::testing::Test {
  protected:
    // Posts a new message into the root folder through the host on that port.
    static HttpResult Post(int port, const RequestOptions& admin, const std::string& subject) {
        return PostFormTo(port, "/f1/keldrix.asp?Action=3020&fid=1&iAction=2506",
                          {{"MessageSubject", subject}, {"MessageBody", "body of " + subject}},
                          admin);
    }
    // The root folder's page as a visitor who has not signed in sees it (a page hosts keep).
    static std::string FolderPage(int port) {
        return GetFrom(port, "/f1/keldrix.asp?Action=2506&fid=1").body;
    }
};

TEST_F(TwoHosts, EachHostsNextPageShowsTheOthersPostsAndConcurrentPostsAreAllKept) {
    PgDatabase target(PgDatabase::Contents::Empty);
    KDX_REQUIRE_PG(target);
    RunningHost first;
    const std::string sqlite = first.CreateForum("f1");
    const RequestOptions admin = RunningHost::ForumAdmin(sqlite);
    HttpResult upscaled = first.UpscaleForum("f1", admin, target.host() + ":" + target.port(),
                                             target.name(), target.user(), "");
    ASSERT_EQ(upscaled.body.find("An error occured"), std::string::npos) << upscaled.body;
    // Many pages per host, so that more than one page list shows every post.
    ExecSql(target.ConnectionString(), "UPDATE KDXTFolders SET MsgPerPage=1000 WHERE ParentID=0");

    TempDir copy;
    const std::string secondState = copy.str() + "/state";
    std::filesystem::copy(first.StateDir(), secondState, std::filesystem::copy_options::recursive);
    HostProcess second(secondState);
    const int ports[] = {first.Port(), second.Port()};

    // Each host has kept the folder page before the other one writes.
    for (int port : ports) ASSERT_EQ(FolderPage(port).find("From the"), std::string::npos);
    ASSERT_EQ(Post(first.Port(), admin, "From the first host").status, 200);
    EXPECT_NE(FolderPage(second.Port()).find("From the first host"), std::string::npos);
    ASSERT_EQ(Post(second.Port(), admin, "From the second host").status, 200);
    EXPECT_NE(FolderPage(first.Port()).find("From the second host"), std::string::npos);

    // 16 posters, half on each host, at once.
    constexpr int kPosters = 16, kPosts = 10;
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                const std::string subject = "c" + std::to_string(t) + "-" + std::to_string(i);
                if (Post(ports[t % 2], admin, subject).status != 200) ++refused;
            }
        });
    }
    for (auto& p : posters) p.join();
    EXPECT_EQ(refused.load(), 0);
    auto rows = QueryRows(target.ConnectionString(),
                          "SELECT ID, Subject FROM KDXTMessages WHERE Subject LIKE 'c%-%'");
    std::set<int32_t> ids;
    std::set<std::string> subjects;
    for (const auto& row : rows) {
        ids.insert(row[0].AsLong());
        subjects.insert(row[1].AsString());
    }
    EXPECT_EQ(rows.size(), size_t{kPosters * kPosts});
    EXPECT_EQ(ids.size(), rows.size()) << "no id was given twice";
    EXPECT_EQ(subjects.size(), rows.size());
    // And each host's next page lists every one of them.
    for (int port : ports) {
        const std::string page = FolderPage(port);
        int shown = 0;
        for (const std::string& subject : subjects)
            shown += page.find(">" + subject + "<") != std::string::npos;
        EXPECT_EQ(shown, kPosters * kPosts) << "host on port " << port;
    }
    ado::ClearPool();
}

}  // namespace
}  // namespace kdx::test
