#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace kdx::process {

namespace {

int32_t NumberOf(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return err::kNotFound;
        case EACCES:
        case EPERM:
            return err::kAccessDenied;
        default:
            return err::kFail;
    }
}

// Closes the spawn attributes and file actions on every path out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actionsReady = false, attrReady = false;
    ~SpawnSetup() {
        if (actionsReady) posix_spawn_file_actions_destroy(&actions);
        if (attrReady) posix_spawnattr_destroy(&attr);
    }
};

void Reap(pid_t child) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Status Spawn(const std::string& program, const std::vector<std::string>& arguments, pid_t* pid) {
    if (program.empty() || program.front() != '/')
        return Status::Error(err::kInvalidArgument,
                             "program path is not absolute: \"" + program + "\"");
    SpawnSetup s;
    if (posix_spawn_file_actions_init(&s.actions) != 0)
        return Status::Error(err::kFail, "cannot start " + program);
    s.actionsReady = true;
    if (posix_spawnattr_init(&s.attr) != 0)
        return Status::Error(err::kFail, "cannot start " + program);
    s.attrReady = true;

    int rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
    // The server's sockets and files stay with the server.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setflags(
            &s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    if (rc != 0)
        return Status::Error(err::kFail, "cannot start " + program + ": " + std::strerror(rc));

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    // glibc reports a failed exec (a missing program) here and reaps that child itself.
    rc = posix_spawn(&child, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
    if (rc != 0)
        return Status::Error(NumberOf(rc), "cannot start " + program + ": " + std::strerror(rc));
    if (pid) *pid = child;
    try {
        std::thread(Reap, child).detach();
    } catch (const std::system_error&) {
        // No thread to spare: wait here rather than leave a zombie behind.
        Reap(child);
    }
    return Status::Ok();
}

}  // namespace kdx::process
