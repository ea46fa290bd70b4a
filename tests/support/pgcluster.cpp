/*
 * Makes throwaway databases and roles on the server named by KDX_PG, sending its SQL through Exec,
 * which opens and closes a libpq connection per call. For a database with contents, PgDatabase
 * asks the process-wide Templates for a filled template, which Fill builds on first use from the
 * install scripts, and then creates its own database as a copy. SQL failures in the constructors
 * do not throw; they are kept in error_ for the caller to check. Test databases and roles carry
 * the process id and a counter in their names, so parallel runs on one machine do not collide.
 */
#include "support/pgcluster.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/ado/ado.h"
#include "support/paths.h"

namespace kdx::test {

namespace {

std::string Trim(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Runs one command text (several statements allowed) on a new connection to conninfo.
Status Exec(const std::string& connInfo, const std::string& sql) {
    PGconn* conn = PQconnectdb(connInfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        // The message belongs to conn, so it is copied before PQfinish frees it.
        Status s = Status::Error(err::kFail, Trim(PQerrorMessage(conn)));
        PQfinish(conn);
        return s;
    }
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    // PQexec stops at the first failing statement and returns only the last result, so one status
    // check covers the whole text.
    PGresult* res = PQexec(conn, sql.c_str());
    ExecStatusType st = PQresultStatus(res);
    Status s;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        s = Status::Error(err::kFail, Trim(PQerrorMessage(conn)));
    PQclear(res);
    PQfinish(conn);
    return s;
}

std::string ReadFile(const std::filesystem::path& file, bool& ok) {
    std::ifstream in(file, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The connection string of one database of the server.
std::string WithDatabase(const std::string& server, const std::string& database) {
    return server + " dbname=" + database;
}

// Loads the forum's objects (and rows) into an empty database.
Status Fill(const std::string& connInfo, PgDatabase::Contents contents, PgDatabase::Layout layout,
            const std::string& database) {
    const std::filesystem::path source = SourceDir() / "install";
    std::string searchPath;
    if (layout == PgDatabase::Layout::Dbo) {
        Status s = RunSqlFile(connInfo, source / "sql/postgresql/schema.sql", "");
        if (!s.ok()) return Status::Error(s.number(), "schema.sql: " + s.description());
        // Each seed runs in a session of its own and must set this path again; dbo comes first so
        // that unqualified names resolve there.
        searchPath = "dbo, public";
    } else {
        std::string script;
        for (std::string statement : ReadServerScript(source / "oracle.sql")) {
            // 14 is the length of the placeholder. Each round replaces one and searches again from
            // the start, so the database name itself must not contain the placeholder.
            for (size_t at; (at = statement.find("[DATABASENAME]")) != std::string::npos;)
                statement.replace(at, 14, database);
            script += statement + ";\n";
        }
        Status s = Exec(connInfo, script);
        if (!s.ok()) return Status::Error(s.number(), "oracle.sql: " + s.description());
    }
    if (contents != PgDatabase::Contents::Forum) return Status::Ok();
    std::vector<std::filesystem::path> seeds;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(source / "sql/seed", ec))
        if (entry.path().extension() == ".sql") seeds.push_back(entry.path());
    // directory_iterator promises no order; sorting makes the seeds run by file name.
    std::sort(seeds.begin(), seeds.end());
    for (const auto& seed : seeds) {
        Status s = RunSqlFile(connInfo, seed, searchPath);
        if (!s.ok())
            return Status::Error(s.number(), seed.filename().string() + ": " + s.description());
    }
    return Status::Ok();
}

// One database per kind, made once per process and copied for every test; dropped at exit.
class Templates {
  public:
    ~Templates() {
        for (const auto& [key, name] : made_)
            Exec(server_, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }
    Status Get(const std::string& server, PgDatabase::Contents contents, PgDatabase::Layout layout,
               std::string& name) {
        // The lock is held while the template is built, so a second caller wanting the same kind
        // waits and then finds it in made_.
        std::lock_guard lock(mutex_);
        server_ = server;
        // Contents take the tens and the layout the units: Schema (1) with RoleDefault (1) gives
        // 11. Keys stay distinct as long as Layout has at most ten values.
        int key = static_cast<int>(contents) * 10 + static_cast<int>(layout);
        if (auto it = made_.find(key); it != made_.end()) {
            name = it->second;
            return Status::Ok();
        }
        name = "kdx_tpl_" + std::to_string(getpid()) + "_" + std::to_string(key);
        // An earlier process with the same id may have left this database behind. PostgreSQL
        // refuses DROP and CREATE DATABASE inside a transaction block, so each goes through Exec
        // alone.
        Exec(server, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        // template0 can be copied with an encoding that differs from its own; template1 cannot.
        Status s = Exec(server, "CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'");
        if (s.ok()) s = Fill(WithDatabase(server, name), contents, layout, name);
        // A half-filled template is dropped and not entered in made_, so the next caller tries
        // again.
        if (!s.ok()) {
            Exec(server, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
            return s;
        }
        made_[key] = name;
        return Status::Ok();
    }

  private:
    std::mutex mutex_;
    std::string server_;
    std::map<int, std::string> made_;
};

Templates& TheTemplates() {
    static Templates templates;
    return templates;
}

std::string Param(const std::string& connInfo, const char* key, const char* fallback) {
    char* err = nullptr;
    PQconninfoOption* options = PQconninfoParse(connInfo.c_str(), &err);
    PQfreemem(err);
    std::string value = fallback;
    for (PQconninfoOption* o = options; o && o->keyword; ++o)
        if (std::string_view(o->keyword) == key && o->val && *o->val) value = o->val;
    PQconninfoFree(options);
    return value;
}

}  // namespace

std::string PgServer() {
    const char* v = std::getenv("KDX_PG");
    return v ? std::string(v) : std::string();
}

PgDatabase::PgDatabase(Contents contents, Layout layout) : layout_(layout) {
    const std::string server = PgServer();
    if (server.empty()) {
        skipped_ = true;
        return;
    }
    host_ = Param(server, "host", "127.0.0.1");
    port_ = Param(server, "port", "5432");
    user_ = Param(server, "user", "postgres");
    static std::atomic<int> counter{0};
    name_ = "kdx_t_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    Exec(server, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    Status s;
    if (contents == Contents::Empty) {
        s = Exec(server, "CREATE DATABASE " + name_);
    } else {
        std::string templ;
        s = TheTemplates().Get(server, contents, layout, templ);
        // PostgreSQL refuses to copy a template that has other sessions, so Fill must leave no
        // connection open to it.
        if (s.ok())
            s = Exec(server,
                     "CREATE DATABASE " + name_ + " TEMPLATE " + templ + " STRATEGY FILE_COPY");
    }
    if (!s.ok()) error_ = "Cannot make the test database " + name_ + ": " + s.description();
}

PgDatabase::~PgDatabase() {
    // name_ is set before anything is created, so a failed constructor also leads to the DROP
    // below; IF EXISTS covers the case where nothing was made.
    if (skipped_ || name_.empty()) return;
    ado::ClearPool();
    Exec(PgServer(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

std::string PgDatabase::ConnectionString() const {
    ado::ConnectionProperties p;
    p.Set("Provider", "PostgreSQL");
    p.Set("Host", host_);
    p.Set("Port", port_);
    p.Set("Database", name_);
    p.Set("User ID", user_);
    p.Set("Search Path", layout_ == Layout::Dbo ? "dbo" : "");
    return p.ToString();
}

std::string PgDatabase::ConnInfo() const {
    return WithDatabase(PgServer(), name_);
}

namespace {

// A password as an SQL literal.
std::string Literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

}  // namespace

PgPasswordRole::PgPasswordRole(const std::string& password) {
    const std::string server = PgServer();
    if (server.empty()) {
        skipped_ = true;
        return;
    }
    static std::atomic<int> counter{0};
    name_ = "kdx_pwr_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    Exec(server, "DROP ROLE IF EXISTS " + name_);
    // The group kdx_pwauth must already exist on the server, else CREATE ROLE fails and error_ is
    // set.
    Status s = Exec(
        server, "CREATE ROLE " + name_ + " LOGIN IN ROLE kdx_pwauth PASSWORD " + Literal(password));
    if (!s.ok()) error_ = "Cannot make the role " + name_ + ": " + s.description();
}

PgPasswordRole::~PgPasswordRole() {
    if (skipped_ || name_.empty()) return;
    ado::ClearPool();
    Exec(PgServer(), "DROP ROLE IF EXISTS " + name_);
}

Status PgPasswordRole::SetPassword(const std::string& password) const {
    return Exec(PgServer(), "ALTER ROLE " + name_ + " PASSWORD " + Literal(password));
}

Status PgPasswordRole::Own(const std::string& database) const {
    return Exec(PgServer(), "ALTER DATABASE " + database + " OWNER TO " + name_);
}

std::vector<std::string> ReadServerScript(const std::filesystem::path& file) {
    bool ok = false;
    std::string text = ReadFile(file, ok);
    std::vector<std::string> statements;
    std::string current;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of("\r\n", i);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(i, end - i);
        i = end;
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
        if (line.compare(0, 2, "/*") == 0) continue;
        // Only the first two letters count, so a line such as "Go on" also separates. Two
        // separators in a row give an empty statement.
        if (line.size() >= 2 && (line[0] == 'g' || line[0] == 'G') &&
            (line[1] == 'o' || line[1] == 'O')) {
            statements.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            current.clear();
            continue;
        }
        // Nothing is put between lines: "a" followed by "b" gives "ab", so the script must carry
        // its own spaces.
        current += line;
    }
    return statements;
}

Status RunSqlFile(const std::string& connInfo, const std::filesystem::path& file,
                  const std::string& searchPath) {
    bool ok = false;
    std::string sql = ReadFile(file, ok);
    if (!ok) return Status::Error(err::kNotFound, "Cannot read " + file.string());
    // The SET goes into the same text because it lasts only as long as the session that Exec
    // opens.
    if (!searchPath.empty()) sql = "SET search_path = " + searchPath + ";\n" + sql;
    return Exec(connInfo, sql);
}

}  // namespace kdx::test
