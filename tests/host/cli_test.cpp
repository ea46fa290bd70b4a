// The keldrix-host program run as a process: install, serve and their failures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "frame/cForumsBL.h"
#include "host/Cli.h"
#include "members/cSecurityBL.h"
#include "platform/ado/ado.h"
#include "platform/registry/registry.h"
#include "platform/state.h"
#include "platform/variant/variant.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/host.h"
#include "support/httpclient.h"
#include "support/paths.h"
#include "support/pgcluster.h"

// POSIX leaves the declaration of this variable to the program. Spawn passes it on, so the host
// runs with the environment of the test process.
extern char** environ;

namespace kdx::test {
namespace {

namespace stdfs = std::filesystem;

// How one run of the program ended. An exit code of -1 means it could not be started at all; a
// death by signal is reported as 128 plus the signal's number.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads the bytes without translating line ends or skipping blanks. A file that cannot be opened
// reads as the empty string, so ServedPort can poll for text that is not there yet.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the program with its output in files; answers the child's pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile,
            const std::string& errFile, const std::string& inFile = "") {
    std::string program = (BinDir() / "keldrix-host").string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    // posix_spawn wants writable, null-terminated strings, so the arguments are copied. Both
    // program and copy must stay alive and unchanged until the call, because argv only points into
    // them.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without an input file the child keeps the standard input of the test process.
    if (!inFile.empty()) posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
    // Truncating gives each start an empty file. ServedPort depends on it when a test serves
    // twice: text left from the first host would give its old port.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of -1 and leaves pid undefined on failure, so -1
    // is set here for callers to test.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs the real program against a state directory of the test's own. Out and Err name the same two
// files for every start within a test, so whatever is needed from one run has to be read before
// the next one begins. ProgramRun therefore holds copies of the text.
class CliTest : public ::testing::Test {
  protected:
    // Runs the program to its end; input, when given, is its standard input.
    ProgramRun Program(const std::vector<std::string>& args,
                       const std::optional<std::string>& input = std::nullopt) {
        ProgramRun r;
        std::string inFile;
        if (input) {
            inFile = tmp_.str() + "/in";
            std::ofstream(inFile, std::ios::binary | std::ios::trunc) << *input;
        }
        pid_t pid = Spawn(args, Out(), Err(), inFile);
        if (pid < 0) return r;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A normal end gives the program's own code. Death by a signal is folded into the same
        // number as shells do it: SIGSEGV, 11 on Linux, becomes 139, which no case here expects.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = Slurp(Out());
        r.err = Slurp(Err());
        return r;
    }
    // The port a started `serve` prints once it listens (0 when it does not in time).
    int ServedPort() const {
        // 500 rounds of 10 milliseconds give the host about five seconds to start listening.
        for (int i = 0; i < 500; ++i) {
            std::string out = Slurp(Out());
            size_t at = out.find("127.0.0.1:");
            if (at != std::string::npos && out.find('/', at) != std::string::npos) {
                return std::atoi(out.c_str() + at + 10);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    std::string Out() const { return tmp_.str() + "/out"; }
    std::string Err() const { return tmp_.str() + "/err"; }
    std::string State() const { return tmp_.str() + "/state"; }
    // Each call names the same directory, so a second call within a test is the case of an
    // installation that already exists.
    ProgramRun Install(const std::string& password = "cli-test-pw") {
        return Program({"--state", State(), "install", "--admin-password", password});
    }

    TempDir tmp_;
};

// Every file of a tree with its size, mode, modification time and content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    // The path is the key, so two snapshots compare equal only if the same entries exist, each
    // with an equal description.
    std::map<std::string, std::string> files;
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // The modification time is kept to the nanosecond, so a file rewritten with identical
        // bytes still shows as a change.
        std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
        if (e.is_regular_file()) v += " " + Slurp(e.path().string());
        files[e.path().string()] = v;
    }
    return files;
}

TEST_F(CliTest, InstallCreatesTheStateDirectoryAndASecondRunChangesNothing) {
    ProgramRun first = Install();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out.find("cli-test-pw"), std::string::npos) << "a given password is not shown";
    struct stat st {};
    ASSERT_EQ(::stat(State().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((State() + "/site/webdir/kdnewfrm.asp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string page = Slurp(State() + "/site/webdir/kdnewfrm.asp");
    EXPECT_NE(page.find(State() + "/site/databases/demo.mdb"), std::string::npos) << page;
    // InStr counts from 1 as in VB, so 0 means not found: no placeholder may be left beside the
    // real path checked above.
    EXPECT_EQ(vb::InStr(page, "[ConnectionString]", 1, true), 0u);
    for (const char* sub : {"/install/masterdir", "/mail/failed", "/registry.db", "/machine.key",
                            "/site/databases/demo.mdb"}) {
        EXPECT_TRUE(stdfs::exists(State() + sub)) << sub;
    }
    EXPECT_EQ(Slurp(State() + "/registry.db").find("cli-test-pw"), std::string::npos)
        << "the password is stored only as a hash";

    // The picture is taken after the first install and compared after the second. Because it
    // covers registry.db, it also shows that "other-pw" did not replace the first password.
    auto before = Snapshot(State());
    ProgramRun second = Program({"--state", State(), "install", "--admin-password", "other-pw"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("nothing was changed"), std::string::npos) << second.out;
    EXPECT_EQ(Snapshot(State()), before);
}

// admin-password changes the installation administrator's password, read from a file or
// standard input only; a serving host takes the new one at its next request, and a later
// install still changes nothing.
TEST_F(CliTest, AdminPasswordChangesTheAdministratorsPasswordFromAFileOrStandardInput) {
    ASSERT_EQ(Install("first-pw").exitCode, 0);
    // Port 0 lets the system pick a free port, which the host then prints.
    pid_t pid = Spawn({"--state", State(), "serve", "--listen", "127.0.0.1:0"}, Out(), Err());
    ASSERT_GT(pid, 0);
    // The port has to be read now: every later Program call truncates the file it was printed to.
    const int port = ServedPort();
    ASSERT_GT(port, 0) << Slurp(Err());
    // Opens a new connection for each question and asks for the guarded site, so the status tells
    // whether the host takes the password at this moment: 200 for yes, 401 for no.
    auto status = [port](const std::string& password) {
        HttpConnection client(port);
        return client
            .Request("GET", "/kdx/", {{"Authorization", BasicCredentials("admin", password)}})
            .status;
    };
    EXPECT_EQ(status("first-pw"), 200);
    const std::string file = tmp_.str() + "/pw";
    // Only the first line is the password, without its line end: these bytes must give "from a
    // file", with neither the carriage return nor the second line.
    std::ofstream(file) << "from a file\r\nsecond line\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> input;
        int exitCode;
        const char* valid;  // the password the host takes afterwards
    } cases[] = {
        {"standard input", {"admin-password"}, "second pw\n", 0, "second pw"},
        {"the file's first line",
         {"admin-password", "--password-file", file},
         std::nullopt,
         0,
         "from a file"},
        {"never the command line",
         {"admin-password", "--admin-password", "x"},
         "y\n",
         2,
         "from a file"},
        {"an empty password", {"admin-password"}, "\n", 1, "from a file"},
        {"a missing file",
         {"admin-password", "--password-file", file + ".none"},
         std::nullopt,
         1,
         "from a file"},
    };
    // Carries the password that was valid before the current case. A refused change leaves it
    // equal to c.valid, and then there is no old password to try.
    std::string previous = "first-pw";
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--state", State()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun r = Program(args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        EXPECT_EQ(status(c.valid), 200) << c.name;
        if (previous != c.valid) {
            EXPECT_EQ(status(previous), 401) << c.name;
        }
        previous = c.valid;
    }
    EXPECT_EQ(Slurp(State() + "/registry.db").find("from a file"), std::string::npos)
        << "only hashes are stored";
    // Installing again over the finished installation must leave the password set by the command
    // and not take the one given here.
    ProgramRun again = Install("third-pw");
    EXPECT_NE(again.out.find("nothing was changed"), std::string::npos) << again.out;
    EXPECT_EQ(status("from a file"), 200);
    EXPECT_EQ(Program({"--state", tmp_.str() + "/none", "admin-password"}, "pw\n").exitCode, 1);
    // A forum made from now on starts with the new password for its "Admin".
    ProgramRun created = Program({"--state", State(), "create-forum", "later"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // Two databases are looked at: the one made for the new forum and the one the site itself
    // holds.
    for (const char* database : {"/install/later/databases/demo.mdb", "/site/databases/demo.mdb"}) {
        ado::Connection connection;
        ASSERT_TRUE(connection.Open("Provider=SQLite;Data Source=" + State() + database).ok());
        ado::Recordset rs;
        ASSERT_TRUE(
            rs.Open("SELECT Password FROM KDXTUsers WHERE LoginName='Admin'", connection).ok());
        ASSERT_FALSE(rs.EOF());
        const std::string stored = rs.FieldAt(0)->Value().AsString();
        EXPECT_TRUE(keldrix::cSecurityBL::PasswordMatches(stored, "from a file")) << database;
        EXPECT_FALSE(keldrix::cSecurityBL::PasswordMatches(stored, "first-pw")) << database;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(CliTest, InstallWithoutAPasswordPrintsAGeneratedOneOnce) {
    ProgramRun r = Program({"--state", State(), "install"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t at = r.out.find("password ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string password = r.out.substr(at + 9, r.out.find(' ', at + 9) - at - 9);
    EXPECT_GE(password.size(), 16u);
    EXPECT_EQ(Program({"--state", State(), "install"}).out.find(password), std::string::npos);
}

TEST_F(CliTest, BadCommandLinesAndStateDirectoriesFailWithOneMessage) {
    // A directory with something in it that is no installation: serve must say so, and install
    // must refuse to write into it.
    stdfs::create_directories(tmp_.str() + "/notempty/x");
    // Code 2 stands for a command line that cannot be understood or lacks something, 1 for a
    // well-formed command that fails on the state it finds.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{}, 2, "no command"},
        {{"install"}, 2, "--state"},
        {{"--state", State(), "frobnicate"}, 2, "unknown command"},
        {{"--state", State(), "serve"}, 2, "--listen"},
        {{"--state", State(), "serve", "--listen", "127.0.0.1"}, 2, "bad --listen"},
        {{"--state", State(), "serve", "--listen", "127.0.0.1:99999"}, 2, "bad --listen"},
        {{"--state", State(), "serve", "--listen", "127.0.0.1:http"}, 2, "bad --listen"},
        {{"--state", State(), "serve", "--listen", "127.0.0.1:8080"}, 1, "does not exist"},
        {{"--state", tmp_.str() + "/notempty", "serve", "--listen", "127.0.0.1:0"},
         1,
         "holds no installation"},
        {{"--state", tmp_.str() + "/notempty", "install"}, 1, "not empty"},
        {{"--state", State(), "install", "--admin-password", ""}, 2, "empty"},
    };
    for (const auto& c : cases) {
        ProgramRun r = Program(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << line << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << r.err;
        // The C++ runtime writes "terminate called" when an exception goes uncaught, so its
        // absence shows that the failure was reported by the program itself.
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << line << r.err;
    }
}

TEST_F(CliTest, ServeOnAPortInUseFailsWithAMessage) {
    ASSERT_EQ(Install().exitCode, 0);
    // The test holds a listening socket of its own on a port the system chose, and closes it only
    // after Program returns, so the port is certain to be taken while the program tries it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string port = std::to_string(ntohs(addr.sin_port));

    ProgramRun r = Program({"--state", State(), "serve", "--listen", "127.0.0.1:" + port});
    ::close(fd);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("127.0.0.1:" + port), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
}

// A loopback connection that has sent `bytes` (-1 when it could not connect).
int Connected(int port, const std::string& bytes) {
    // Close-on-exec keeps the descriptor out of hosts started later. On success the caller owns it
    // and has to close it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE, which
    // would end the test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Either signal stops the host cleanly, with connections open in every state: idle after an
// answer, a head half sent, a body half sent.
TEST_F(CliTest, ServeAnswersUntilItIsStopped) {
    ASSERT_EQ(Install().exitCode, 0);
    for (int signal : {SIGTERM, SIGINT}) {
        // The second round serves the same state directory again, so the first host must also have
        // left it usable.
        pid_t pid = Spawn({"--state", State(), "serve", "--listen", "127.0.0.1:0"}, Out(), Err());
        ASSERT_GT(pid, 0);
        int port = ServedPort();
        ASSERT_GT(port, 0) << Slurp(Err());
        HttpConnection client(port);
        EXPECT_EQ(client.Get("/").status, 200);  // no forum yet: the start page says so
        EXPECT_EQ(
            client.Request("GET", "/kdx/", {{"Authorization", BasicCredentials("admin", "wrong")}})
                .status,
            401);
        // The first request lacks the empty line that ends a head; the second announces 100000
        // bytes and sends two. The host is left waiting for the rest of both when the signal
        // arrives.
        std::vector<int> open = {
            Connected(port, "GET /kdx/ HTTP/1.1\r\nHost: x\r\n"),
            Connected(port, "POST /kdx/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nab"),
        };

        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WIFEXITED is false when the signal itself ended the process, which is what happens to a
        // program that installs no handler.
        ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << signal << " it should handle";
        EXPECT_EQ(WEXITSTATUS(status), 0) << signal;
        EXPECT_EQ(Slurp(Err()), "") << signal;
        // The connections are closed only after the host has ended, so this side kept them open
        // all through its shutdown.
        for (int fd : open) {
            EXPECT_GE(fd, 0);
            if (fd >= 0) ::close(fd);
        }
    }
}

// The running host follows the alias table as another process writes it: a new alias, a
// changed directory and a removed alias are each seen by the very next request.
TEST_F(CliTest, AServingHostSeesAliasChangesMadeByAnotherProcessAtOnce) {
    ASSERT_EQ(Install().exitCode, 0);
    const std::string one = tmp_.str() + "/one", two = tmp_.str() + "/two";
    stdfs::create_directories(one);
    stdfs::create_directories(two);
    std::ofstream(one + "/a.txt") << "first";
    std::ofstream(two + "/a.txt") << "second";
    pid_t pid = Spawn({"--state", State(), "serve", "--listen", "127.0.0.1:0"}, Out(), Err());
    ASSERT_GT(pid, 0);
    int port = ServedPort();
    ASSERT_GT(port, 0) << Slurp(Err());
    HttpConnection client(port);
    // Shows that the alias is unknown at first, and puts one miss before the change, so a host
    // that remembered misses would fail below.
    EXPECT_EQ(client.Get("/late/a.txt").status, 404);

    // This test process writes the host's registry store, as the command line would.
    auto store = registry::OpenStore(State() + "/registry.db");
    const std::string key = "software\\Tessavine\\KeldrixTools\\WebDir\\late";
    ASSERT_TRUE(store->CreateKey(key));
    ASSERT_TRUE(store->SetString(key, "DefaultPage", ""));
    ASSERT_TRUE(store->SetString(key, "Path", one));
    auto r = client.Get("/late/a.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "first");
    ASSERT_TRUE(store->SetString(key, "Path", two));
    // The request goes over the connection opened before the change, so even an old connection
    // must follow the table.
    EXPECT_EQ(client.Get("/late/a.txt").body, "second");
    ASSERT_TRUE(store->DeleteKey(key));
    EXPECT_EQ(client.Get("/late/a.txt").status, 404);

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

// A forum on the server whose role's password was changed there is brought back by storing
// the new password with the command, read from standard input or a file.
TEST_F(CliTest, DatabasePasswordBringsBackAForumWhoseServerPasswordChanged) {
    // Locals are destroyed in reverse order, so the database goes first; PostgreSQL refuses to
    // drop a role that still owns one. The semicolon in the password would end an unquoted value
    // in a connection string, so the quoting is tested too.
    PgPasswordRole role("old;pw");  // outlives the database it owns
    if (role.skipped()) GTEST_SKIP() << "No PostgreSQL server: set KDX_PG.";
    ASSERT_TRUE(role.error().empty()) << role.error();
    PgDatabase target(PgDatabase::Contents::Empty);
    KDX_REQUIRE_PG(target);
    ASSERT_TRUE(role.Own(target.name()).ok());

    RunningHost host;
    const std::string state = host.StateDir();
    const std::string cs = host.CreateForum("f1");

    // Refused while the forum has no server database, and for a forum that does not exist.
    struct Refusal {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } refusals[] = {
        {{"--state", state, "database-password", "f1"}, 1, "is not on a database server"},
        {{"--state", state, "database-password", "nosuch"}, 1, "has no registered database"},
        {{"--state", state, "database-password"}, 2, "needs the forum's name"},
        {{"--state", state, "database-password", "f1", "--admin-password", "pw"},
         2,
         "standard input only"},
        {{"--state", state, "database-password", "f1", "--password", "pw"}, 2, "unknown option"},
        {{"--state", state, "install", "--password-file", "x"}, 2, "belongs to database-password"},
    };
    // Each refused command still gets a password on standard input, so the refusal comes from the
    // condition under test and not from a missing password.
    for (const Refusal& r : refusals) {
        ProgramRun run = Program(r.args, "pw\n");
        EXPECT_EQ(run.exitCode, r.exitCode) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    }

    const RequestOptions admin = RunningHost::ForumAdmin(cs);
    // Moves the forum to the server with the role's first password, the one that the changes below
    // make outdated.
    HttpResult upscaled = host.UpscaleForum("f1", admin, target.host() + ":" + target.port(),
                                            target.name(), role.name(), "old;pw");
    ASSERT_EQ(upscaled.body.find("An error occured"), std::string::npos) << upscaled.body;
    const char* kDown = "An error occured during the initialisation of KELDRIX.";
    auto forumServes = [&] {
        ado::ClearPool();  // sessions that logged in before keep working on the server
        return host.Get("/f1/keldrix.asp").body.find(kDown) == std::string::npos;
    };
    ASSERT_TRUE(forumServes());

    struct Change {
        const char* how;
        std::string password;
        bool fromFile;
    } changes[] = {
        {"standard input", "new \"pw\";", false},
        {"a password file", "third'pw", true},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.how);
        // The order matters: once the server has the new password, the forum must fail with the
        // stored one, which proves that the command run afterwards is what brings it back.
        ASSERT_TRUE(role.SetPassword(c.password).ok());
        EXPECT_FALSE(forumServes());
        std::vector<std::string> args = {"--state", state, "database-password", "f1"};
        std::optional<std::string> input = c.password + "\n";
        if (c.fromFile) {
            const std::string file = tmp_.str() + "/pw";
            std::ofstream(file, std::ios::binary | std::ios::trunc) << c.password << "\r\n";
            args.insert(args.end(), {"--password-file", file});
            input.reset();
        }
        ProgramRun run = Program(args, input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(target.name()), std::string::npos) << run.out;
        EXPECT_TRUE(forumServes());
        // Stored protected. (The store is read through its own connection: opening and
        // closing its file here would drop this process's locks on it.)
        registry::Value stored;
        ASSERT_TRUE(
            registry::Machine()
                ->GetValue(std::string(keldrix::kProductKey) + "\\f1\\databases\\" + target.name(),
                           "Password", stored)
                .ok());
        EXPECT_EQ(stored.type, registry::ValueType::Binary);
        EXPECT_EQ(stored.data.find(c.password), std::string::npos);
        EXPECT_EQ(run.out.find(c.password), std::string::npos);
    }
}

// An IPv6 address needs brackets: in "::1:80" the last colon cannot be told from those of the
// address. Ports run from 0 to 65535, so 65536 fails, and 0 stands for a port chosen by the
// system, as the serve tests use it.
TEST(ListenTest, AddressAndPortAreParsed) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        int port;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"[::1]:80", true, "::1", 80},
        {"localhost:0", true, "localhost", 0},
        {"127.0.0.1", false, "", 0},
        {":8080", false, "", 0},
        {"::1:80", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"[]:80", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string address;
        int port = -1;
        EXPECT_EQ(host::ParseListen(c.text, address, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
}  // namespace kdx::test
