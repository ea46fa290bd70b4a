/*
 * Reads the command line and runs one of four commands: install, serve, admin-password or
 * database-password. RunCommandLine goes through all the arguments first, then checks which
 * options fit the command, and only then calls the matching Do function. The result is 0 for
 * success, 1 when the work failed and 2 when the command line was wrong. Results go to standard
 * output and failures to standard error. Both password commands share ReadPassword, while install
 * takes its password from its own options.
 */
#include "host/Cli.h"

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "admin/cDatabasesBL.h"
#include "frame/AppError.h"
#include "host/Install.h"
#include "host/Server.h"
#include "host/TrustedProxy.h"
#include "platform/state.h"

namespace kdx::host {

namespace {

constexpr const char* kUsage =
    "usage: keldrix-host --state DIR install [--admin-password PW | --admin-password-file "
    "FILE]\n"
    "       keldrix-host --state DIR serve --listen ADDRESS:PORT [--threads N] "
    "[--upload-limit BYTES]\n"
    "         [--trusted-proxy ADDRESS]... (X-Forwarded-For is read only from those peers)\n"
    "       keldrix-host --state DIR admin-password [--password-file FILE]\n"
    "       keldrix-host --state DIR database-password FORUM [--password-file FILE]\n"
    "         (the password is read from FILE, else from standard input)\n";

int Usage(const std::string& message) {
    std::cerr << "keldrix-host: " << message << " (keldrix-host --help shows the usage)\n";
    return 2;
}

// Accepts only digits that fill the whole text: "", "+5", " 5" and "12x" fail, as does a number
// too large for 64 bits. After a failure out must not be used, since "12x" has already stored 12
// in it.
bool ParseNumber(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

int DoInstall(const std::string& stateDir, const std::string& password) {
    InstallOptions options;
    options.stateDir = stateDir;
    options.adminPassword = password;
    InstallResult result;
    Status s = Install(options, result);
    if (!s) {
        std::cerr << "keldrix-host: installation failed: " << s.description() << "\n";
        return 1;
    }
    // Installing again over an existing installation counts as success, so a script may repeat the
    // command; a password given with it has no effect.
    if (result.alreadyInstalled) {
        std::cout << result.stateDir << " already holds an installation; nothing was changed.\n";
        return 0;
    }
    std::cout << "Installed KELDRIX2 in " << result.stateDir << ".\n";
    if (!result.generatedPassword.empty()) {
        std::cout << "Installation administrator: user " << kAdminUser << ", password "
                  << result.generatedPassword << " (shown only this once)\n";
    }
    std::cout << "Serve it with: keldrix-host --state " << result.stateDir
              << " serve --listen 127.0.0.1:8080\n"
              << "Then http://127.0.0.1:8080/ leads to its forums, and forums are created on "
                 "http://127.0.0.1:8080/"
              << kSiteAlias << "/ (user " << kAdminUser << ").\n";
    return 0;
}

// Returns only when binding or starting fails, or after SIGINT or SIGTERM has stopped the server.
// SIGPIPE is ignored for the whole process, so writing to a connection the peer has closed gives
// an error instead of ending the program.
int DoServe(ServeOptions options) {
    // Signals are taken by this thread, which then stops the server and waits for it; every
    // other thread has them blocked (they inherit the mask set here).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the Server is made, so that any thread it starts inherits the mask. A
    // signal that arrives while the server is still starting stays pending, and sigwait picks it
    // up below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Server server(options);
    Status s = server.Bind();
    if (!s) {
        std::cerr << "keldrix-host: " << s.description() << "\n";
        return 1;
    }
    std::cout << "keldrix-host: serving " << kdx::state::Directory() << " at http://"
              << (options.address.find(':') != std::string::npos ? "[" + options.address + "]"
                                                                 : options.address)
              << ":" << server.Port() << "/" << std::endl;
    // Served on a thread of its own, which Stop joins before the server goes.
    s = server.Start();
    if (!s) {
        std::cerr << "keldrix-host: " << s.description() << "\n";
        return 1;
    }
    int sig = 0;
    // Blocks until one of the two signals comes. Both lead to the same stop, so the value of sig
    // is not looked at.
    sigwait(&signals, &sig);
    server.Stop();
    return 0;
}

// A password read from a file or from standard input (its first line), never from the
// command line, which others can see. False, with the message written, when the file cannot
// be read.
bool ReadPassword(const std::string& passwordFile, std::string& password) {
    password.clear();
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile);
        if (!in) {
            std::cerr << "keldrix-host: cannot read the password file " << passwordFile << "\n";
            return false;
        }
        // An empty file or an empty first line still counts as read. The callers decide what an
        // empty password means: DoAdminPassword refuses it, DoDatabasePassword stores it.
        std::getline(in, password);
    } else {
        std::getline(std::cin, password);
    }
    // getline removes only the line feed, so a file with CR LF line ends would otherwise leave a
    // carriage return as the last character of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// Changes the installation administrator's password.
int DoAdminPassword(const std::string& stateDir, const std::string& passwordFile) {
    // Checked before the password is read, so nobody is left typing one for a directory that holds
    // no installation.
    if (!IsInstalled(stateDir)) {
        std::cerr << "keldrix-host: " << stateDir << " holds no installation\n";
        return 1;
    }
    std::string password;
    if (!ReadPassword(passwordFile, password)) return 1;
    if (password.empty()) {
        std::cerr << "keldrix-host: the administrator password is empty; nothing was changed\n";
        return 1;
    }
    Status s = SetAdminPassword(stateDir, password);
    if (!s) {
        std::cerr << "keldrix-host: the password was not changed: " << s.description() << "\n";
        return 1;
    }
    std::cout << "The installation administrator's password was changed; forums made from now "
                 "on start with it.\n";
    return 0;
}

// Stores a new password for the forum's registered server database: the way back for a
// forum whose server password has changed.
int DoDatabasePassword(const std::string& stateDir, const std::string& forum,
                       const std::string& passwordFile) {
    if (!IsInstalled(stateDir)) {
        std::cerr << "keldrix-host: " << stateDir << " holds no installation\n";
        return 1;
    }
    std::string password;
    if (!ReadPassword(passwordFile, password)) return 1;
    std::error_code ec;
    // StoreDatabasePassword is given no directory, so the process-wide one has to be set before
    // the call. The path is made absolute and tidied: "./state/../data" started from /srv becomes
    // /srv/data.
    kdx::state::SetDirectory(std::filesystem::absolute(stateDir, ec).lexically_normal().string());
    try {
        std::string database = keldrix::cDatabasesBL::StoreDatabasePassword(forum, password);
        std::cout << "Stored the password of the database " << database << " of the forum " << forum
                  << "; its entry pages were written again.\n";
        if (password.empty())
            std::cout << "The password is empty: connections use libpq's password file.\n";
        return 0;
    } catch (const keldrix::AppError& e) {
        std::cerr << "keldrix-host: the password was not stored: " << e.Text() << "\n";
        return 1;
    }
}

}  // namespace

// Splits at the last colon, because an IPv6 address has colons of its own. "[::1]:8080" gives ::1
// and 8080; "::1:8080" is refused, since without brackets it is unclear where the address ends.
// ":8080", "[]:80" and ports above 65535 are refused too. address and port are written only on
// success.
bool ParseListen(const std::string& text, std::string& address, int& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;
    }
    uint64_t p = 0;
    if (!ParseNumber(text.substr(colon + 1), p) || p > 65535) return false;
    address = host;
    port = static_cast<int>(p);
    return true;
}

// argc must be at least 1, because the arguments are copied from argv + 1. A single-valued option
// given twice keeps its last value.
int RunCommandLine(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string stateDir, command, password, passwordFile, listen, databasePasswordFile, operand;
    bool passwordGiven = false;
    ServeOptions serve;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasValue = false;
        // Splits "--name=value" at the first equals sign, so the value may contain others.
        // Arguments that do not start with two dashes are left whole.
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        // Hands out the value after the equals sign or else the next argument, moving i past it so
        // that the loop does not read it again. The next argument is taken whatever it looks like:
        // "--state --listen" makes "--listen" the directory.
        auto next = [&](std::string& out) {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--state") {
            if (!next(stateDir)) return Usage("--state needs a directory");
        } else if (arg == "--admin-password") {
            if (!next(password)) return Usage("--admin-password needs a value");
            passwordGiven = true;
        } else if (arg == "--admin-password-file") {
            if (!next(passwordFile)) return Usage("--admin-password-file needs a file");
        } else if (arg == "--password-file") {
            if (!next(databasePasswordFile)) return Usage("--password-file needs a file");
        } else if (arg == "--listen") {
            if (!next(listen)) return Usage("--listen needs ADDRESS:PORT");
        } else if (arg == "--threads") {
            std::string v;
            uint64_t n = 0;
            // The tests run from left to right, so n is compared only after the whole text was
            // read as a number.
            if (!next(v) || !ParseNumber(v, n) || n < 2 || n > 1024) {
                return Usage("--threads needs a number from 2 to 1024");
            }
            serve.threads = n;
        } else if (arg == "--trusted-proxy") {
            std::string v;
            if (!next(v) || !ValidProxyAddress(v))
                return Usage("--trusted-proxy needs the proxy's IP address");
            // Each use of the option adds one more address.
            serve.trustedProxies.push_back(v);
        } else if (arg == "--upload-limit") {
            std::string v;
            uint64_t n = 0;
            if (!next(v) || !ParseNumber(v, n) || n == 0) {
                return Usage("--upload-limit needs a number of bytes");
            }
            // Takes effect at once in the process-wide state, whereas the other serve settings
            // wait in the serve options until DoServe.
            kdx::state::SetUploadLimit(n);
        } else if (arg.rfind("-", 0) == 0) {
            // Stands before the positional arguments, so a command or forum name starting with a
            // dash is taken for an option and refused.
            return Usage("unknown option " + arg);
        } else if (command.empty()) {
            command = arg;
        } else if (operand.empty() && command == "database-password") {
            // Only database-password takes a second plain argument, and the command has to come
            // before it for the comparison to hold.
            operand = arg;
        } else {
            return Usage("unexpected argument " + arg);
        }
    }
    if (command.empty()) return Usage("no command given");
    if (stateDir.empty()) return Usage("--state DIR is required");
    // Despite its name, databasePasswordFile holds the --password-file of both password commands;
    // passwordFile belongs to install alone.
    if (!databasePasswordFile.empty() && command != "database-password" &&
        command != "admin-password")
        return Usage("--password-file belongs to database-password and admin-password");

    if (command == "install") {
        if (!listen.empty()) return Usage("--listen belongs to serve");
        if (!serve.trustedProxies.empty()) return Usage("--trusted-proxy belongs to serve");
        if (!passwordFile.empty()) {
            if (passwordGiven) return Usage("give --admin-password or --admin-password-file");
            std::ifstream in(passwordFile);
            // A file with no characters at all makes getline fail and ends here. A file whose
            // first line is empty passes, and is refused by the check for an empty password below.
            if (!in || !std::getline(in, password)) {
                std::cerr << "keldrix-host: cannot read the password file " << passwordFile << "\n";
                return 1;
            }
            passwordGiven = true;
        }
        // passwordGiven tells an empty password from none: "--admin-password=" is refused here,
        // while leaving the option out lets DoInstall run with an empty one.
        if (passwordGiven && password.empty()) return Usage("the administrator password is empty");
        return DoInstall(stateDir, password);
    }
    if (command == "serve") {
        if (passwordGiven || !passwordFile.empty()) return Usage("the password belongs to install");
        if (listen.empty()) return Usage("serve needs --listen ADDRESS:PORT");
        if (!ParseListen(listen, serve.address, serve.port)) {
            return Usage("bad --listen value '" + listen + "': expected ADDRESS:PORT");
        }
        serve.stateDir = stateDir;
        return DoServe(serve);
    }
    if (command == "admin-password") {
        if (passwordGiven || !passwordFile.empty() || !listen.empty())
            return Usage(
                "admin-password reads the password from --password-file or standard input only");
        // Without --password-file the path is empty, which makes ReadPassword read standard input.
        return DoAdminPassword(stateDir, databasePasswordFile);
    }
    if (command == "database-password") {
        if (passwordGiven || !passwordFile.empty() || !listen.empty())
            return Usage(
                "database-password reads the password from --password-file or standard "
                "input only");
        if (operand.empty()) return Usage("database-password needs the forum's name");
        return DoDatabasePassword(stateDir, operand, databasePasswordFile);
    }
    return Usage("unknown command " + command);
}

}  // namespace kdx::host
