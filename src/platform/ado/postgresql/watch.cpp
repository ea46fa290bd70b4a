/*
 * Keeps, for each watched database, channel and probe, a number that moves whenever something
 * there may have changed. Sessions get a shared watch from a process-wide map through For, and
 * Stamp starts a background thread in Run when none is running. That thread owns one connection,
 * listens, repeats the probe and bumps value_. Callers and listener share state through atomics,
 * while mutex_ covers starting, stopping and joining the thread.
 */
#include "platform/ado/postgresql/watch.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>
#include <vector>

namespace kdx::ado::postgresql {

namespace {

std::mutex gWatchesMutex;
// The watches of each database; they live for the process (an idle one holds no connection).
std::map<std::string, std::map<std::string, std::shared_ptr<Watch>>>& Watches() {
    // Allocated and never deleted: statics die in reverse order, so a plain map first made after
    // the joiner in For would be gone before the joiner's destructor walks it.
    static auto* watches =
        new std::map<std::string, std::map<std::string, std::shared_ptr<Watch>>>();
    return *watches;
}

// Set when the process ends: the listeners stop and are joined.
std::atomic<bool> gStopping{false};

// At exit the listeners end and are joined before the libraries they call (libpq and what it
// loads) are torn down; a listener left running would use them while they go.
struct ListenersJoinedAtExit {
    ~ListenersJoinedAtExit() {
        // Set before any Join. Stamp tests the flag under the watch's mutex_, so a listener is
        // either started early enough for Join to find it or not started at all.
        gStopping.store(true);
        // Copied out so that gWatchesMutex is free again while the joins wait.
        std::vector<std::shared_ptr<Watch>> all;
        {
            std::lock_guard lock(gWatchesMutex);
            for (auto& [database, watches] : Watches())
                for (auto& [key, watch] : watches) all.push_back(watch);
        }
        for (const auto& watch : all) watch->Join();
    }
};

}  // namespace

std::shared_ptr<Watch> Watch::For(const std::string& database, const std::string& key,
                                  const Parameters& parameters, std::string_view channel,
                                  std::string_view probe) {
    // The zero bytes keep the parts apart: channel "ab" with probe "c" and channel "a" with probe
    // "bc" give different keys.
    std::string full = key;
    full += '\0';
    full += channel;
    full += '\0';
    full += probe;
    static ListenersJoinedAtExit joiner;  // made before any listener starts
    std::lock_guard lock(gWatchesMutex);
    std::shared_ptr<Watch>& watch = Watches()[database][full];
    if (!watch)
        watch = std::make_shared<Watch>(parameters, std::string(channel), std::string(probe));
    return watch;
}

void Watch::MovedAll(const std::string& database) {
    std::lock_guard lock(gWatchesMutex);
    // A lookup with find, so a database without watches gains no empty entry.
    auto it = Watches().find(database);
    if (it == Watches().end()) return;
    for (auto& [key, watch] : it->second) watch->value_.fetch_add(1);
}

Watch::Watch(Parameters parameters, std::string channel, std::string probe)
    : parameters_(std::move(parameters)), channel_(std::move(channel)), probe_(std::move(probe)) {}

// The steady clock only moves forward, so a change of the system time cannot stretch or cut the
// lease and idle periods.
int64_t Watch::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PGconn* Watch::Open(const Parameters& parameters, std::string& error) {
    // These arrays only borrow the strings of parameters. values must be at least as long as keys,
    // and libpq reads up to the null entry.
    std::vector<const char*> keys, values;
    for (size_t i = 0; i < parameters.keys.size(); ++i) {
        keys.push_back(parameters.keys[i].c_str());
        values.push_back(parameters.values[i].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn) {
        error = "Out of memory.";
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
        PQfinish(conn);
        return nullptr;
    }
    // Notices from the server are dropped.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    if (!parameters.searchPath.empty()) {
        // Sent as a parameter, so the path needs no quoting; false makes the setting last for the
        // session, not just the transaction.
        const char* params[] = {parameters.searchPath.c_str()};
        PGresult* res = PQexecParams(conn, "SELECT set_config('search_path', $1, false)", 1,
                                     nullptr, params, nullptr, nullptr, 0);
        const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
        if (!ok) {
            // primary points into res, so its text is copied into error before PQclear.
            const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
            error = std::string("search path: ") +
                    (primary && *primary ? primary : "The database server reported a failure.");
        }
        PQclear(res);
        if (!ok) {
            PQfinish(conn);
            return nullptr;
        }
    }
    return conn;
}

std::optional<uint64_t> Watch::Stamp() {
    const int64_t now = NowMs();
    // Stored before taking mutex_: Run makes its idle check under the same mutex, so either it
    // sees this request and goes on, or it has cleared running_ and a new thread starts below.
    askedMs_.store(now);
    {
        std::lock_guard lock(mutex_);
        if (!running_ && !gStopping.load()) {
            running_ = true;
            // A listener that stopped for idleness has left Run already.
            if (listener_.joinable()) listener_.join();
            listener_ = std::thread([this] { Run(); });
        }
    }
    if (!up_.load()) return std::nullopt;
    const uint64_t value = value_.load();
    // A probe answered long ago: the connection may be gone without a word.
    if (now - heardMs_.load() > kLease.count()) return std::nullopt;
    return value;
}

std::optional<std::string> Watch::Answer(PGresult* result) {
    if (PQresultStatus(result) != PGRES_TUPLES_OK) return std::nullopt;
    std::string answer;
    for (int row = 0; row < PQntuples(result); ++row) {
        for (int col = 0; col < PQnfields(result); ++col) {
            // Byte 1 tells a null from an empty string. A row of null and "a" becomes byte 1, byte
            // 0, a, byte 0, newline.
            answer += PQgetisnull(result, row, col) ? "\x01" : PQgetvalue(result, row, col);
            answer += '\0';
        }
        answer += '\n';
    }
    return answer;
}

bool Watch::Listen(PGconn* conn, std::string& answer) {
    // The channel is a quoted identifier: any text names it safely.
    std::string quoted = "\"";
    for (char c : channel_) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    PGresult* res = PQexec(conn, ("LISTEN " + quoted).c_str());
    bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    if (!ok) return false;
    // Probed only after LISTEN took effect: a change before this shows in the answer, and a later
    // notification reaches the connection.
    res = PQexec(conn, probe_.c_str());
    std::optional<std::string> first = Answer(res);
    PQclear(res);
    if (!first) return false;
    answer = std::move(*first);
    return true;
}

void Watch::Join() {
    std::thread listener;
    {
        // The thread is moved out and joined without the lock, because Run needs mutex_ to finish.
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
    }
    if (listener.joinable()) listener.join();
}

void Watch::Run() {
    auto wait = std::chrono::milliseconds(100);
    auto idle = [this] {
        return NowMs() - askedMs_.load() >
               std::chrono::duration_cast<std::chrono::milliseconds>(kIdle).count();
    };
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (idle() || gStopping.load()) {
                running_ = false;
                return;
            }
        }
        std::string error, last;
        // Named apart from the pages' sessions in the server's activity list.
        Parameters parameters = parameters_;
        for (size_t i = 0; i < parameters.keys.size(); ++i)
            if (parameters.keys[i] == "application_name") parameters.values[i] += " listener";
        PGconn* conn = Open(parameters, error);
        if (!conn || !Listen(conn, last)) {
            if (conn) PQfinish(conn);
            for (auto slept = std::chrono::milliseconds(0); slept < wait && !gStopping.load();
                 slept += std::chrono::milliseconds(50))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Successive failures wait 100, 200, 400, 800, 1600 and then 2000 ms; a successful
            // connection starts over at 100.
            wait = std::min<std::chrono::milliseconds>(wait * 2, kRetry);
            continue;
        }
        wait = std::chrono::milliseconds(100);
        // Whatever was read before listening is not vouched for.
        value_.fetch_add(1);
        heardMs_.store(NowMs());
        // Set last, so a Stamp that sees it true also finds the moved value and a fresh heardMs_.
        up_.store(true);
        bool asking = false;
        int64_t sentMs = NowMs();
        for (;;) {
            if (gStopping.load()) break;
            const int64_t now = NowMs();
            if (!asking && now - sentMs >= kBeat.count()) {
                if (idle()) break;
                if (!PQsendQuery(conn, probe_.c_str())) break;
                asking = true;
                sentMs = now;
            }
            if (asking && now - sentMs > kLease.count()) break;
            // With a probe sent at 5000, the wait ends at 6000 while it is unanswered; once
            // answered, the next is due at 5250.
            const int64_t until = asking ? sentMs + kLease.count() : sentMs + kBeat.count();
            pollfd fd{PQsocket(conn), POLLIN, 0};
            if (fd.fd < 0) break;
            // At least 1 ms, since a negative timeout would make poll block without limit.
            const int ready = poll(&fd, 1, static_cast<int>(std::max<int64_t>(until - now, 1)));
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            if (!PQconsumeInput(conn)) break;
            bool failed = false;
            while (asking && !PQisBusy(conn)) {
                PGresult* res = PQgetResult(conn);
                // A null result ends the query. Only then may libpq take the next one, and only
                // then does the lease start afresh.
                if (!res) {
                    asking = false;
                    heardMs_.store(NowMs());
                    break;
                }
                std::optional<std::string> answer = Answer(res);
                PQclear(res);
                if (!answer) {
                    failed = true;
                    break;
                }
                if (*answer != last) {
                    last = std::move(*answer);
                    value_.fetch_add(1);
                }
            }
            while (PGnotify* note = PQnotifies(conn)) {
                value_.fetch_add(1);
                PQfreemem(note);
            }
            if (failed || PQstatus(conn) != CONNECTION_OK) break;
        }
        // Lost, or nobody asks any more: what was read meanwhile counts for nothing.
        up_.store(false);
        value_.fetch_add(1);
        PQfinish(conn);
    }
}

}  // namespace kdx::ado::postgresql
