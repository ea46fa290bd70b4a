// A member's page while 48 password reminders wait on a mail server that accepts connections
// and never answers: the latency of the member's page (median and worst of 20 loads made
// while the reminders are under way) and the time until every reminder's page has answered.
// It measures whatever host it runs: the page workers are the host's default.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/mglobal.h"
#include "members/cSecurityBL.h"
#include "support/blackhole.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace {

using kdx::test::RequestOptions;
using kdx::test::RunningHost;

constexpr int kReminders = 48;
constexpr int kPageLoads = 20;
constexpr int kIterations = 3;

std::string Q(const std::string& t) {
    return "'" + keldrix::mglobal::SqlQuote(t) + "'";
}

struct Forum {
    RunningHost host{0, {"127.0.0.1"}};  // the bench stands in for a reverse proxy
    kdx::test::BlackholeServer hole;
    std::string cookie;

    std::string Db() const {
        return "Provider=SQLite;Data Source=" + host.StateDir() + "/site/databases/demo.mdb";
    }
    void AddMember(const std::string& login, const std::string& password) const {
        kdx::test::ExecSql(Db(),
                           "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, "
                           "Password, DateCreated, PreferedView, Approved, System) VALUES (" +
                               Q(login) + ", 'F', 'L', " + Q(login + "@example.org") + ", " +
                               Q(keldrix::cSecurityBL::HashPassword(password)) +
                               ", '2026-05-01 10:00:00', 1, 1, 0)");
        kdx::test::ExecSql(
            Db(), "INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', " +
                      Q(login) + ")");
    }

    Forum() {
        std::ofstream(host.SiteWebDir() + "/keldrix.asp")
            << "<%\nSet forum = Server.CreateObject(\"KELDRIX2.Forum\")\n"
               "forum.ConnectionString = \""
            << Db() << "\"\n%>\n";
        kdx::test::ExecSql(Db(), "UPDATE KDXTConfigs SET Body=" + Q(hole.Address()) +
                                     " WHERE Name='[email_servername]'");
        kdx::test::ExecSql(Db(),
                           "UPDATE KDXTConfigs SET Body='forum@example.org' WHERE "
                           "Name='[email_senderemail]'");
        // Every reminder its own member: a member gets at most three an hour.
        for (int i = 0; i < kReminders * kIterations; ++i)
            AddMember("waiting" + std::to_string(i), "pw");
        AddMember("reader", "reader pw");
        auto signedIn = host.PostForm("/kdx/keldrix.asp?Action=4005&iAction=2506",
                                      {{"UserLoginName", "reader"}, {"UserPassword", "reader pw"}},
                                      RequestOptions::AsAdmin());
        for (const std::string& h : signedIn.Headers("Set-Cookie"))
            if (h.rfind("KELDRIX=", 0) == 0) cookie = h.substr(8, h.find(';') - 8);
    }
};

void BM_MemberPageWhileRemindersWait(benchmark::State& state) {
    static Forum* forum = new Forum();
    RequestOptions member = RequestOptions::AsAdmin();
    member.cookies = {{"KELDRIX", forum->cookie}};
    std::vector<double> loads, answered;
    int64_t failures = 0;
    int next = 0;
    for (auto _ : state) {
        std::vector<std::thread> reminders;
        std::mutex mu;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReminders; ++i, ++next)
            reminders.emplace_back([&, n = next] {
                RequestOptions visitor = RequestOptions::AsAdmin();
                // Each from an address of its own: one address asks for ten an hour.
                visitor.headers = {{"X-Forwarded-For", "2001:db8:" + std::to_string(n) + "::1"}};
                forum->host.PostForm("/kdx/keldrix.asp?Action=4140",
                                     {{"UserLoginName", "waiting" + std::to_string(n)}}, visitor);
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::lock_guard lock(mu);
                answered.push_back(s);
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < kPageLoads; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            auto page = forum->host.Get("/kdx/keldrix.asp?Action=2506", member);
            loads.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            if (page.status != 200 || page.body.find("reader") == std::string::npos) ++failures;
        }
        for (auto& t : reminders) t.join();
    }
    std::sort(loads.begin(), loads.end());
    state.counters["page_p50_ms"] = loads.empty() ? 0 : loads[loads.size() / 2];
    state.counters["page_max_ms"] = loads.empty() ? 0 : loads.back();
    state.counters["reminders_answered_s"] =
        answered.empty() ? 0 : *std::max_element(answered.begin(), answered.end());
    state.counters["mail_connections"] = static_cast<double>(forum->hole.Accepted());
    state.counters["failures"] = static_cast<double>(failures);
    // The silent server lets go: the waiting mailers fail now instead of in five minutes.
    forum->hole.CloseAll();
}
BENCHMARK(BM_MemberPageWhileRemindersWait)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
