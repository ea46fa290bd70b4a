// Page cost against folder size, concurrent posting, and PostgreSQL against SQLite, through
// the host on loopback with Debian's wrk as the load (bench/dbperf.sh builds and runs it).
//
// Every figure is a ratio of two runs made here, one after the other, on the same machine:
//  - the 20-row linear page and the message page of a folder of 25,000 messages against the
//    same pages of a folder of 25 (cost = 1 / requests per second; target at most 2x), and the
//    process's memory after 64 concurrent connections on the large folder (target < 200 MB);
//  - 16 concurrent posters against one (target: at least the throughput, p99 under 100 ms);
//  - the linear, outline, tree and message pages on PostgreSQL against SQLite (target at
//    least 0.5x), when KDX_PG names a server.
// Each wrk run lasts a few seconds; rounds alternate the two sides of a ratio.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frame/PageCache.h"
#include "frame/cConfig.h"
#include "platform/companions/webdir.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace {

using namespace kdx;
namespace stdfs = std::filesystem;

constexpr int kRounds = 2;
constexpr const char* kDuration = "2s";

// Threads of five (a root and a chain of four replies) in folder 1, `messages` in all, on
// pages of 20, dated one minute apart.
void Seed(const test::ForumDb& db, int messages) {
    db.Exec("UPDATE KDXTFolders SET MsgPerPage=20 WHERE ID=1");
    db.Exec(
        "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, "
        "UserID, UserName, UserEmail, Approved, System, Reserved) "
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
        std::to_string(messages) +
        ") SELECT k, 1, CASE WHEN k % 5 = 1 THEN 0 ELSE k - 1 END, 'Subject ' || k, "
        "'A body of a few words and a second line', '2024-01-01 00:00:00', 'Anonymous', 'Ann', "
        "'ann@example.org', 1, 0, 0 FROM n");
    // Distinct dates, newest last, as posting makes them.
    if (db.engine() == test::Engine::PostgreSQL)
        db.Exec(
            "UPDATE KDXTMessages SET DateCreated = timestamp '2024-01-01 00:00:00' + ID * "
            "interval '1 minute'");
    else
        db.Exec(
            "UPDATE KDXTMessages SET DateCreated = datetime('2024-01-01', '+' || ID || ' "
            "minutes')");
    db.Exec("UPDATE KDXTConfigs SET Body='" + std::to_string(messages) +
            "' WHERE Name='[idlastmessageadded]'");
    // The member whose pages the PostgreSQL part measures besides a visitor's.
    db.Exec(
        "INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Approved, System, "
        "PreferedView) VALUES ('Bench', 'Ben', 'Ch', 'bench@example.org', 1, 0, 1)");
    db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', 'Bench')");
}

// Publishes the forum of db under the alias.
void Publish(const test::ForumDb& db, const std::string& alias) {
    stdfs::path webdir = db.Dir() / ("webdir-" + alias);
    stdfs::create_directories(webdir);
    std::ifstream in(test::ShareDir() / "refasp.ref");
    std::stringstream s;
    s << in.rdbuf();
    std::ofstream(webdir / "keldrix.asp")
        << vb::Replace(s.str(), "[ConnectionString]", db.ConnectionString());
    com::WebAliases().Create(alias, webdir.string(), "keldrix.asp");
}

struct Run {
    double rps = 0;
    double p99ms = 0;
    long errors = 0;
};

double Millis(const std::string& value, const std::string& unit) {
    const double v = std::stod(value);
    return unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : unit == "m" ? v * 60000 : v;
}

// One wrk run; the script, when given, makes the requests posts; the cookie, when given, is
// sent with every request (a member's identity).
Run Wrk(int port, const std::string& path, int connections, const std::string& script = "",
        const std::string& cookie = "") {
    const int threads = std::min(connections, 4);
    std::string cmd = "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                      " -d" + kDuration + " --timeout 5s --latency " +
                      (script.empty() ? "" : "-s " + script + " ") +
                      (cookie.empty() ? "" : "-H 'Cookie: KELDRIX=" + cookie + "' ") +
                      "'http://127.0.0.1:" + std::to_string(port) + path + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    Run r;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)")))
        r.rps = std::stod(m[1]);
    if (std::regex_search(out, m, std::regex("99%\\s+([0-9.]+)(us|ms|s|m)\\b")))
        r.p99ms = Millis(m[1], m[2]);
    if (std::regex_search(out, m, std::regex("Non-2xx or 3xx responses:\\s+([0-9]+)")))
        r.errors += std::stol(m[1]);
    if (std::regex_search(out, m, std::regex("Socket errors:[^\\n]*timeout ([0-9]+)")))
        r.errors += std::stol(m[1]);
    if (r.rps == 0) std::cerr << "wrk gave no figure for " << path << ":\n" << out << "\n";
    return r;
}

// The better of the rounds of each side, the sides run in turn (each with its own cookie).
std::pair<Run, Run> Compare(int port, const std::string& a, const std::string& b, int connections,
                            const std::string& script = "", int connectionsB = 0,
                            const std::string& cookieA = "", const std::string& cookieB = "") {
    Run best[2];
    for (int round = 0; round < kRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            Run r = Wrk(port, side == 0 ? a : b,
                        side == 0 || connectionsB == 0 ? connections : connectionsB, script,
                        side == 0 ? cookieA : cookieB);
            if (r.rps > best[side].rps) best[side] = Run{r.rps, r.p99ms, best[side].errors};
            best[side].errors += r.errors;
        }
    }
    return {best[0], best[1]};
}

long MemoryKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

void Line(const std::string& what, const Run& a, const Run& b, const std::string& ratioName,
          double ratio, const std::string& target) {
    std::printf("%-34s %9.0f req/s p99 %6.2f ms | %9.0f req/s p99 %6.2f ms | %s %.2f (%s)%s\n",
                what.c_str(), a.rps, a.p99ms, b.rps, b.p99ms, ratioName.c_str(), ratio,
                target.c_str(), a.errors + b.errors ? "  ERRORS" : "");
}

// The statements the pages' sessions sent while `run` ran (log_statement = all), one a line;
// the counters' listener is not a page's.
template <typename Run>
std::vector<std::string> LoggedStatements(const char* log, Run run) {
    const auto from = stdfs::exists(log) ? stdfs::file_size(log) : 0;
    run();
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<std::string> out;
    static const std::regex logged("LOG:  (statement|execute [^:]*): (.*)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (line.find("keldrix2 listener") == std::string::npos &&
            std::regex_search(line, m, logged))
            out.push_back(m[2]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Parts to run: "size", "post", "pg", "count" (all when none is named).
    auto part = [&](const char* name) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], name) == 0) return true;
        return false;
    };
    if (std::system("wrk --version >/dev/null 2>&1") > 256) {
        std::cerr << "wrk is missing (Debian package wrk)\n";
        return 1;
    }
    // KDX_BENCH_PAGE_CACHE=0: no page is kept for visitors and no member's rows, so every
    // request runs its page and its queries.
    const char* keep = std::getenv("KDX_BENCH_PAGE_CACHE");
    const bool kept = !(keep && std::string(keep) == "0");
    keldrix::PageCache::SetEnabled(kept);
    keldrix::cConfig::SetRowsKept(kept);
    std::printf("Pages kept for visitors: %s\n",
                kept ? "yes" : "no (KDX_BENCH_PAGE_CACHE=0: every request runs its page)");
    test::RunningHost host(64 + 8);
    const int port = host.Port();

    test::ForumDb small(test::Engine::SQLite), large(test::Engine::SQLite),
        posts(test::Engine::SQLite);
    Seed(small, 25);
    Seed(large, 25000);
    Seed(posts, 25);
    Publish(small, "f25");
    Publish(large, "f25k");
    Publish(posts, "fpost");

    std::printf(
        "Through the host of this branch (kdx::host::Server), wrk %s per run, best of %d.\n",
        kDuration, kRounds);
    std::printf("%-34s %-36s | %-36s |\n", "", "25 messages", "25,000 messages");
    struct Page {
        const char* name;
        std::string query;
        std::string queryLarge;
    } pages[] = {
        {"linear page, 20 rows", "Action=2506&MVT=1", "Action=2506&MVT=1"},
        {"message page", "Action=3250&fid=1&mid=13&MVT=1", "Action=3250&fid=1&mid=12503&MVT=1"},
    };
    // A visitor's pages are kept; a member's run every time, so they show the page's own cost
    // and leave the memory figure to what 64 members' pages take.
    const std::string smallMember = test::IdentityCookie(small.ConnectionString(), "Bench");
    const std::string largeMember = test::IdentityCookie(large.ConnectionString(), "Bench");
    for (int member = 0; member < 2 && part("size"); ++member) {
        for (const Page& p : pages) {
            auto [a, b] =
                Compare(port, "/f25/keldrix.asp?" + p.query, "/f25k/keldrix.asp?" + p.queryLarge,
                        64, "", 0, member ? smallMember : "", member ? largeMember : "");
            Line(std::string(member ? "member's " : "visitor's ") + p.name, a, b, "cost",
                 b.rps > 0 ? a.rps / b.rps : 0, "at most 2");
        }
    }
    std::printf(
        "memory after 64 connections of visitors and members on 25,000: %ld MB now, %ld MB at "
        "the peak (under 200)\n",
        MemoryKb("VmRSS:") / 1024, MemoryKb("VmHWM:") / 1024);

    // Posting: form posts into folder 1, each answered with the folder page.
    const std::string script = (small.Dir() / "post.lua").string();
    std::ofstream(script)
        << "wrk.method = \"POST\"\n"
           "wrk.body = \"MessageSubject=bench&MessageBody=a+body+of+words"
           "&MessageSenderName=Ann&MessageSenderEmail=ann%40example.org\"\n"
           "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n";
    const std::string post = "/fpost/keldrix.asp?Action=3020&fid=1&iAction=2506";
    std::printf("%-34s %-36s | %-36s |\n", "", "1 poster", "16 posters");
    if (part("post")) {
        auto [one, sixteen] = Compare(port, post, post, 1, script, 16);
        Line("posts", one, sixteen, "throughput", one.rps > 0 ? sixteen.rps / one.rps : 0,
             "at least 1; p99 under 100 ms");
    }

    if (!part("pg") && !part("count")) {
    } else if (std::getenv("KDX_PG")) {
        test::ForumDb pg(test::Engine::PostgreSQL);
        Seed(pg, 25);
        Publish(pg, "fpg");
        std::printf("%-34s %-36s | %-36s |\n", "", "SQLite", "PostgreSQL");
        const char* views[][2] = {{"linear page", "Action=2506&MVT=1"},
                                  {"outline page", "Action=2506&MVT=2&mte=21@KDXIS@"},
                                  {"tree page", "Action=2506&MVT=4"},
                                  {"message page", "Action=3250&fid=1&mid=13&MVT=1"}};
        // A visitor's page (kept for visitors unless KDX_BENCH_PAGE_CACHE=0), then a signed-in
        // member's, which is never kept.
        const std::string sqliteMember = test::IdentityCookie(small.ConnectionString(), "Bench");
        const std::string pgMember = test::IdentityCookie(pg.ConnectionString(), "Bench");
        for (int member = 0; member < 2 && part("pg"); ++member) {
            for (auto& v : views) {
                auto [s, g] = Compare(port, std::string("/f25/keldrix.asp?") + v[1],
                                      std::string("/fpg/keldrix.asp?") + v[1], 64, "", 0,
                                      member ? sqliteMember : "", member ? pgMember : "");
                Line(std::string(member ? "member's " : "visitor's ") + v[0], s, g, "PostgreSQL",
                     s.rps > 0 ? g.rps / s.rps : 0, "at least 0.5");
            }
        }
        const char* log = std::getenv("KDX_PG_LOG");
        if (log && part("count")) {
            std::printf("statements sent to PostgreSQL by one warm request of each page:\n");
            pg.Exec("ALTER SYSTEM SET log_statement = 'all'");
            // The lines name the application, so the listener's probes are left out.
            pg.Exec("ALTER SYSTEM SET log_line_prefix = '%m [%p] %a '");
            pg.Exec("SELECT pg_reload_conf()");
            usleep(300000);
            for (int member = 0; member < 2; ++member) {
                const test::RequestOptions as =
                    member ? test::RequestOptions::WithCookies({{"KELDRIX", pgMember}})
                           : test::RequestOptions();
                for (auto& v : views) {
                    const std::string path = std::string("/fpg/keldrix.asp?") + v[1];
                    host.Get(path, as);  // warms the caches of the host and of the session
                    usleep(200000);
                    std::vector<std::string> statements = LoggedStatements(log, [&] {
                        host.Get(path, as);
                        usleep(200000);
                    });
                    std::printf("  %-9s %-14s %zu\n", member ? "member" : "visitor", v[0],
                                statements.size());
                    if (std::getenv("KDX_PG_SHOW"))
                        for (const std::string& s : statements) std::printf("    %s\n", s.c_str());
                }
            }
            pg.Exec("ALTER SYSTEM RESET log_statement");
            pg.Exec("ALTER SYSTEM RESET log_line_prefix");
            pg.Exec("SELECT pg_reload_conf()");
        }
    } else {
        std::printf("KDX_PG is not set: PostgreSQL left out\n");
    }
    return 0;
}
