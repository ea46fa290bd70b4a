// The host side of bench/host_http.py: a fresh installation whose forum has one folder holding
// one thread of 25 messages, served on a loopback port with the default page workers (one per
// core). It saves the bytes of each page it serves (the peer serves the same bytes), prints
//   port N
//   page NAME PATH FILE      (one line per page)
//   ready
// and serves until its standard input closes.
//
// Usage: http_serve_bench OUTPUT_DIR [WORKERS]   (WORKERS: the host's default when absent)
// With KDX_BENCH_PAGE_CACHE=0 in the environment no page is kept for visitors and no member's
// rows are kept, so every request runs its page (the page's own cost). With
// KDX_BENCH_ENGINE=postgresql the forum's database is on the server KDX_PG names
// (scripts/pg-cluster.sh), else SQLite. It also prints
//   cookie VALUE
// the identity cookie ("KELDRIX=...") of a member, Bench, signed in on the host's own sign-in
// page, and for each page the same page as Bench sees it:
//   member NAME PATH FILE
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "frame/PageCache.h"
#include "frame/cConfig.h"
#include "members/cSecurityBL.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"

namespace {

using namespace kdx;
namespace stdfs = std::filesystem;

// One thread of 25: a root and replies that branch, so the tree and outline views nest.
void Seed(const test::ForumDb& db) {
    db.Exec("UPDATE KDXTFolders SET MsgPerPage=25 WHERE ID=1");
    for (int id = 1; id <= 25; ++id) {
        const int parent = id == 1 ? 0 : id / 2;
        db.Exec(
            "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, DateCreated, "
            "UserID, UserName, UserEmail, Approved, System, Reserved) VALUES (" +
            std::to_string(id) + ", 1, " + std::to_string(parent) + ", 'Subject " +
            std::to_string(id) +
            "', 'A body of a few words\r\nand a second line', '2024-01-01 10:" +
            (id < 10 ? "0" : "") + std::to_string(id) +
            ":00', 'Anonymous', 'Ann', 'ann@example.org', 1, 0, 0)");
    }
    db.Exec("UPDATE KDXTConfigs SET Body='25' WHERE Name='[idlastmessageadded]'");
}

struct PageCase {
    const char* name;
    const char* query;
    const char* mustHold;  // a row the page shows
};
const PageCase kPages[] = {
    {"linear", "Action=2506&MVT=1", "Subject 25"},
    {"outline", "Action=2506&MVT=2&mte=1@KDXIS@", "Subject 2"},
    {"tree", "Action=2506&MVT=4", "Subject 25"},
    {"message", "Action=3250&fid=1&mid=3&MVT=1", "Subject 3"},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: http_serve_bench OUTPUT_DIR [WORKERS]\n";
        return 2;
    }
    const stdfs::path out = argv[1];
    if (const char* keep = std::getenv("KDX_BENCH_PAGE_CACHE"); keep && std::string(keep) == "0") {
        keldrix::PageCache::SetEnabled(false);
        keldrix::cConfig::SetRowsKept(false);
    }
    stdfs::create_directories(out);
    try {
        test::RunningHost host(argc == 3 ? std::stoul(argv[2]) : 0);
        const char* engine = std::getenv("KDX_BENCH_ENGINE");
        test::ForumDb db(engine && std::string(engine) == "postgresql" ? test::Engine::PostgreSQL
                                                                       : test::Engine::SQLite);
        Seed(db);
        db.Exec(
            "INSERT INTO KDXTUsers (LoginName, FirstName, EMail, Approved, System, PreferedView, "
            "Password) VALUES ('Bench', 'Ben', 'bench@example.org', 1, 0, 1, '" +
            keldrix::cSecurityBL::HashPassword("bench-pw") + "')");
        db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', 'Bench')");
        const stdfs::path webdir = db.Dir() / "webdir";
        test::ServeForum("f1", webdir, db.ConnectionString());

        std::cout << "port " << host.Port() << "\n";
        // Bench signs in as a browser does; the cookie the sign-in sets is the member's.
        test::RequestOptions signIn;
        signIn.follow = false;
        const auto in =
            host.PostForm("/f1/keldrix.asp?Action=4005&iAction=2506",
                          {{"UserLoginName", "Bench"}, {"UserPassword", "bench-pw"}}, signIn);
        std::string cookie;
        for (const std::string& set : in.Headers("Set-Cookie")) {
            if (set.rfind("KELDRIX=", 0) == 0) cookie = set.substr(0, set.find(';'));
        }
        if (cookie.empty()) {
            std::cerr << "Bench could not sign in (" << in.status << ")\n";
            return 1;
        }
        std::cout << "cookie " << cookie << "\n";
        const auto member = test::RequestOptions::WithCookies(
            {{"KELDRIX", cookie.substr(std::string_view("KELDRIX=").size())}});
        for (const auto& p : kPages) {
            const std::string path = std::string("/f1/keldrix.asp?") + p.query;
            for (bool signedIn : {false, true}) {
                auto r = host.Get(path, signedIn ? member : test::RequestOptions());
                if (r.status != 200 || r.body.find(p.mustHold) == std::string::npos ||
                    (signedIn && r.body.find("Ben") == std::string::npos)) {
                    std::cerr << "the " << p.name << " page failed (" << r.status << ")\n";
                    return 1;
                }
                const stdfs::path file =
                    out / (std::string(signedIn ? "member-" : "") + p.name + ".html");
                std::ofstream(file, std::ios::binary) << r.body;
                std::cout << (signedIn ? "member " : "page ") << p.name << " " << path << " "
                          << file.string() << "\n";
            }
        }
        // The saved bytes of the linear page, served by the host as a static file: the HTTP
        // layer's own cost beside the peer's.
        stdfs::copy_file(out / "linear.html", webdir / "linear.html",
                         stdfs::copy_options::overwrite_existing);
        std::cout << "page static /f1/linear.html " << (out / "linear.html").string() << "\n";
        std::cout << "ready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    } catch (const std::exception& e) {
        std::cerr << "http_serve_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
