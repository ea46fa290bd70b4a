/*
 * Builds a self-contained installation under one state directory and later resets its
 * administrator password. Install lays down the registry database, the machine key, a copy of the
 * shared data, the site made from that copy, the mail directories and the web alias, in that
 * order, and stops at the first Status that is not Ok. The install directory value in the registry
 * is written last and serves as the completion mark that IsInstalled reads. Install and
 * SetAdminPassword both store the password through the same helper, so the hashes in the site
 * database and the registry come from one text.
 */
#include "host/Install.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "frame/cForumsBL.h"
#include "members/cSecurityBL.h"
#include "platform/companions/webdir.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "platform/paths.h"
#include "platform/registry/registry.h"
#include "platform/variant/variant.h"

namespace kdx::host {

namespace stdfs = std::filesystem;

namespace {

Status Fail(std::string text) {
    return Status::Error(err::kFail, std::move(text));
}

// Relative input is resolved against the current directory and cleaned up by text alone, without
// following links: with /srv current, "a/../state/" gives "/srv/state". The trailing slash has to
// go because Install takes parent_path() of the result, and the parent of "/srv/state/" would be
// "/srv/state" itself.
std::string Absolute(const std::string& dir) {
    std::error_code ec;
    std::string p = stdfs::absolute(dir, ec).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

Status MakeDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return Fail("Cannot create the directory " + path + ": " + std::strerror(errno));
    }
    // mkdir's mode is reduced by the umask, and a directory that was already there keeps its old
    // mode; chmod gives the exact mode in both cases.
    if (::chmod(path.c_str(), mode) != 0) {
        return Fail("Cannot set the mode of " + path + ": " + std::strerror(errno));
    }
    return Status::Ok();
}

// Every occurrence of "[ConnectionString]", in any case.
std::string ReplaceConnectionString(const std::string& text, const std::string& with) {
    static const std::string token = "[connectionstring]";
    // Offsets found in the lowered copy are used to cut the original, so both must have the same
    // length in bytes. For "a[ConnectionString]b" the hit is 1, "a" and the replacement are
    // appended, and pos moves to 19, where "b" follows. Inserted text is not searched again.
    std::string lower = vb::LCase(text);
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = lower.find(token, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out += with;
        pos = hit + token.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// The site's "Admin" gets the installation administrator's password hash.
Status SetSiteAdminPassword(const std::string& database, const std::string& hash) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing database is an error instead of a new empty file. A
    // failed open can still hand back a handle, which carries the message and must be closed.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return Fail("Cannot open " + database + ": " + msg);
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    Status s;
    if (sqlite3_prepare_v2(db, "UPDATE KDXTUsers SET Password = ?1 WHERE LoginName = 'Admin'", -1,
                           &st, nullptr) != SQLITE_OK) {
        s = Fail("Cannot set the password of Admin in " + database + ": " + sqlite3_errmsg(db));
    } else {
        sqlite3_bind_text(st, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) {
            // The message is copied into the Status here, before finalize and close end the life
            // of SQLite's own text.
            s = Fail("Cannot set the password of Admin in " + database + ": " + sqlite3_errmsg(db));
        } else if (sqlite3_changes(db) == 0) {
            s = Fail("The database " + database + " has no user Admin");
        }
    }
    // The statement goes before the connection, since sqlite3_close refuses to close while one is
    // open. After a failed prepare st is null, which finalize accepts.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return s;
}

// The installation's site: the master web directory's files (images, styles) without its
// entry pages, and the master database.
Status CopySite(const std::string& masterdir, const std::string& site) {
    Status s = MakeDirectory(site, 0750);
    if (s) s = MakeDirectory(site + "/webdir", 0750);
    if (s) s = MakeDirectory(site + "/databases", 0750);
    if (!s) return s;
    std::error_code ec;
    stdfs::path web = masterdir + "/webdir";
    // A master without a webdir is accepted and leaves the site's webdir empty, whereas a missing
    // demo.mdb fails below.
    if (stdfs::is_directory(web, ec)) {
        for (auto it = stdfs::recursive_directory_iterator(web, ec);
             !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
            // The walk yields a directory before its contents, so the target directory exists when
            // its files are copied.
            stdfs::path rel = it->path().lexically_relative(web);
            stdfs::path to = stdfs::path(site) / "webdir" / rel;
            if (it->is_directory()) {
                stdfs::create_directories(to, ec);
            } else if (vb::LCase(it->path().extension().string()) != ".asp") {
                stdfs::copy_file(it->path(), to, ec);
            }
            if (ec) return Fail("Cannot copy " + it->path().string() + ": " + ec.message());
        }
        // An error from opening or advancing the iterator ends the loop and is reported here; copy
        // errors return from inside it.
        if (ec) return Fail("Cannot copy " + web.string() + ": " + ec.message());
    }
    std::string db = masterdir + "/databases/demo.mdb";
    if (!stdfs::copy_file(db, site + "/databases/demo.mdb", ec) || ec) {
        return Fail("Cannot copy " + db + ": " + ec.message());
    }
    return Status::Ok();
}

// Two hashes of the one password: the host's own for HTTP Basic, compared exactly, and the
// forums' for their "Admin" (the forum rule ignores letter case and outer blanks). The site's
// "Admin" is written first, so that a failure leaves the host's credentials as they were.
Status StoreAdminPassword(registry::Store& store, const std::string& site,
                          const std::string& password) {
    std::string hash = crypto::HashPassword(password);
    std::string forumHash = keldrix::cSecurityBL::HashPassword(password);
    // Both hashes are ready before anything is written, so a hashing failure changes nothing.
    if (hash.empty() || forumHash.empty()) return Fail("Cannot hash the administrator's password");
    Status s = SetSiteAdminPassword(site + "/databases/demo.mdb", forumHash);
    if (s) s = store.SetString(kProductKey, keldrix::kAdminPasswordValue, forumHash);
    if (s) s = store.SetString(kHostKey, kAdminHashValue, hash);
    return s;
}

}  // namespace

// The path "/srv/a;b" gives Provider=SQLite;Data Source="/srv/a;b"; unquoted, the semicolon would
// end the value at "/srv/a".
std::string SqliteConnectionString(const std::string& path) {
    // A value with ";", quotes or outer blanks is quoted, inner double quotes doubled.
    bool quote = path.find_first_of(";'\"") != std::string::npos ||
                 (!path.empty() && (path.front() == ' ' || path.back() == ' '));
    std::string value = path;
    if (quote) value = "\"" + vb::Replace(path, "\"", "\"\"") + "\"";
    return "Provider=SQLite;Data Source=" + value;
}

bool IsInstalled(const std::string& stateDir) {
    std::string dir = Absolute(stateDir);
    std::error_code ec;
    // Testing for the file first answers for a fresh directory without opening a store in it.
    if (!stdfs::is_regular_file(dir + "/registry.db", ec)) return false;
    auto store = registry::OpenStore(dir + "/registry.db");
    return !vb::Trim(store->GetString(kProductKey, kInstallDirectoryValue)).empty();
}

Status Install(const InstallOptions& options, InstallResult& result) {
    result = InstallResult();
    if (options.stateDir.empty()) return Status::Error(err::kInvalidArgument, "No state directory");
    const std::string dir = Absolute(options.stateDir);
    result.stateDir = dir;
    // An existing installation counts as success and is left untouched; options.adminPassword is
    // not applied to it.
    if (IsInstalled(dir)) {
        result.alreadyInstalled = true;
        return Status::Ok();
    }

    std::error_code ec;
    if (stdfs::exists(dir, ec)) {
        if (!stdfs::is_directory(dir, ec)) return Fail(dir + " exists and is not a directory");
        if (!stdfs::is_empty(dir, ec)) {
            return Fail(dir + " is not empty and holds no installation; remove it or choose " +
                        "another directory");
        }
    } else {
        // Only the parents are made here. An error is not tested at this point because
        // MakeDirectory then fails and reports it.
        stdfs::create_directories(stdfs::path(dir).parent_path(), ec);
    }
    Status s = MakeDirectory(dir, 0700);
    if (!s) return s;

    std::string share = options.shareDir.empty() ? ShareDirectory() : options.shareDir;
    while (share.size() > 1 && share.back() == '/') share.pop_back();
    if (!fs::IsDirectory(share + "/masterdir") || !fs::Exists(share + "/refasp.ref")) {
        return Fail("The installation data is missing in " + share);
    }

    // From here on the directory is no longer empty, so after a later failure a new run is refused
    // until the directory is removed.
    std::shared_ptr<registry::Store> store = registry::OpenStore(dir + "/registry.db");
    s = store->CreateKey(kProductKey);
    if (s) s = store->CreateKey(kHostKey);
    if (!s) return s;

    crypto::MachineKey key;
    // The key object is not used further in this function; the call is made for the machine.key
    // file.
    s = crypto::MachineKey::LoadOrCreate(dir + "/machine.key", key);
    if (!s) return s;

    const std::string install = dir + "/install";
    s = fs::CopyTree(share, install, false);
    if (!s) return s;

    const std::string site = dir + "/site";
    s = CopySite(install + "/masterdir", site);
    if (!s) return s;

    // The new-forum page: the connection string stands inside a double-quoted script text,
    // so each double quote in it is doubled.
    std::string page;
    s = fs::ReadTextFile(install + "/refasp.ref", page);
    if (!s) return s;
    std::string cs = SqliteConnectionString(site + "/databases/demo.mdb");
    // Quotes can be doubled twice: a path holding ";" is quoted once by SqliteConnectionString,
    // and the page then gets Data Source=""/srv/a;b"", which the script reads back as single
    // quotes around the path.
    page = ReplaceConnectionString(page, vb::Replace(cs, "\"", "\"\""));
    s = fs::WriteTextFile(site + "/webdir/" + kNewForumPage, page, 0640);
    if (!s) return s;

    s = MakeDirectory(dir + "/mail", 0700);
    if (s) s = MakeDirectory(dir + "/mail/failed", 0700);
    if (!s) return s;

    com::WebAliases aliases(store);
    s = aliases.Create(kSiteAlias, site + "/webdir", kNewForumPage);
    if (!s) return s;

    std::string password = options.adminPassword;
    if (password.empty()) {
        password = crypto::RandomHex(12);
        // The caller learns a generated password only through this field, as the stores receive
        // nothing but hashes.
        result.generatedPassword = password;
    }
    s = StoreAdminPassword(*store, site, password);
    // This must stay the last write: once the value is there, IsInstalled answers true and Install
    // does no further work.
    if (s) s = store->SetString(kProductKey, kInstallDirectoryValue, install);
    return s;
}

Status SetAdminPassword(const std::string& stateDir, const std::string& password) {
    // An empty password is refused here, while in Install it asks for a generated one.
    if (password.empty()) return Status::Error(err::kInvalidArgument, "The password is empty");
    if (!IsInstalled(stateDir)) return Fail(Absolute(stateDir) + " holds no installation");
    const std::string dir = Absolute(stateDir);
    std::shared_ptr<registry::Store> store = registry::OpenStore(dir + "/registry.db");
    return StoreAdminPassword(*store, dir + "/site", password);
}

}  // namespace kdx::host
