#include "host/Server.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "content/cMessagesBL.h"
#include "frame/Library.h"
#include "frame/mglobal.h"
#include "host/AnswerPage.h"
#include "host/HttpContext.h"
#include "host/Install.h"
#include "host/PageRunner.h"
#include "host/TrustedProxy.h"
#include "host/http.h"
#include "members/SignInLimiter.h"
#include "platform/ado/ado.h"
#include "platform/asp/asp.h"
#include "platform/companions/com.h"
#include "platform/companions/webdir.h"
#include "platform/crypto/crypto.h"
#include "platform/registry/registry.h"
#include "platform/state.h"
#include "platform/variant/variant.h"

namespace kdx::host {

namespace stdfs = std::filesystem;

namespace {

const char* ContentTypeOf(const std::string& extension) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html"},        {".htm", "text/html"},   {".css", "text/css"},
        {".js", "text/javascript"},    {".png", "image/png"},   {".gif", "image/gif"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"}, {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},      {".txt", "text/plain"},  {".pdf", "application/pdf"},
        {".zip", "application/zip"},   {".webp", "image/webp"}, {".csv", "text/csv"},
        {".json", "application/json"},
    };
    std::string ext = vb::LCase(extension);
    for (const auto& [e, type] : kTypes) {
        if (ext == e) return type;
    }
    return "application/octet-stream";
}

std::string Base64Decode(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int bits = 0;
    uint32_t buffer = 0;
    for (char c : in) {
        if (c == '=') break;
        int v = value(c);
        if (v < 0) return {};
        buffer = (buffer << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

// The page of the host's own answer with that status (errors and refusals).
std::string AnswerPageOf(int status) {
    return AnswerPage(status, std::to_string(status) + " " + std::string(http::ReasonOf(status)));
}

void SendAnswer(http::Responder& out, int status, http::Headers headers = {}) {
    headers.emplace_back("Content-Type", "text/html");
    out.Send(status, "", std::move(headers), AnswerPageOf(status));
}

// A name as one segment of a URL path: every byte but letters, digits and "-._~" percent-encoded.
std::string PathSegment(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void Redirect(http::Responder& out, int status, const std::string& location) {
    out.Send(status, "", {{"Location", location}, {"Content-Type", "text/html"}}, "");
}

// openat2, which glibc does not wrap yet; -1 with errno set.
int OpenBeneath(int dir, const char* rel, uint64_t flags, uint64_t resolve) {
    struct open_how how {};
    how.flags = flags;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, dir, rel, &how, sizeof how));
}

// Below a directory, with no symbolic link and no ".." on the way: the canonical path of what
// is reached is then the directory's own followed by the path as written.
constexpr uint64_t kStrictlyBeneath = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// A file or directory opened without reading it (O_PATH: no side effect, a FIFO does not
// block), so that what is checked is what is then read.
class Opened {
  public:
    Opened() = default;
    ~Opened() { Reset(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    // By its full path; false when it leads to nothing.
    bool Open(const std::string& path) {
        Reset();
        fd_ = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        path_ = path;
        return Stat();
    }
    // By `rel` (no leading "/") strictly below the directory `dir` (see kStrictlyBeneath).
    // False with errno ELOOP when a symbolic link is on the way.
    // Opened for reading where it can be (no device is reached this way but one placed in the
    // directory itself; a FIFO does not block with O_NONBLOCK).
    bool OpenStrictlyBeneath(const Opened& dir, const std::string& rel) {
        Reset();
        const char* name = rel.empty() ? "." : rel.c_str();
        fd_ = OpenBeneath(dir.fd_, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          kStrictlyBeneath);
        readable_ = fd_ >= 0;
        // A directory one may only pass through, or a file one may not read: found all the same.
        if (fd_ < 0 && errno == EACCES) {
            fd_ = OpenBeneath(dir.fd_, name, O_PATH | O_CLOEXEC, kStrictlyBeneath);
        }
        if (fd_ < 0) return false;
        dir_ = dir.fd_;
        rel_ = name;
        return Stat();
    }

    // The canonical path of what was opened, from the kernel (every "..", symbolic link and
    // doubled separator resolved); empty when it cannot be told.
    const std::string& Real() {
        if (real_.empty() && fd_ >= 0) {
            char link[32];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
            char buf[PATH_MAX];
            ssize_t n = ::readlink(link, buf, sizeof buf);
            if (n > 0 && static_cast<size_t>(n) < sizeof buf) real_.assign(buf, size_t(n));
        }
        return real_;
    }
    // What fstat answered when it was opened.
    const struct stat& Info() const { return st_; }
    bool IsDirectory() const { return S_ISDIR(st_.st_mode); }
    bool IsRegular() const { return S_ISREG(st_.st_mode); }
    bool Same(const struct stat& other) const {
        return fd_ >= 0 && st_.st_dev == other.st_dev && st_.st_ino == other.st_ino;
    }

    // A descriptor that reads the file that was opened (not whatever its path names now), and
    // its size then; -1 when it cannot be read.
    int OpenForReading(uint64_t& size) {
        int fd = -1;
        if (readable_) {
            fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        } else if (dir_ >= 0) {
            fd = OpenBeneath(dir_, rel_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                             kStrictlyBeneath);
        } else {
            char link[32];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
            fd = ::open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            // No /proc: by its path, and then only if it is still the same file.
            if (fd < 0) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }
        if (fd < 0) return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !Same(st)) {
            ::close(fd);
            return -1;
        }
        size = static_cast<uint64_t>(st.st_size);
        return fd;
    }

  private:
    bool Stat() {
        if (fd_ >= 0 && ::fstat(fd_, &st_) == 0) return true;
        int saved = errno;
        Reset();
        errno = saved;
        return false;
    }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        readable_ = false;
        dir_ = -1;
        rel_.clear();
        path_.clear();
        real_.clear();
        st_ = {};
    }

    int fd_ = -1;
    bool readable_ = false;  // fd_ reads the content (else it is an O_PATH descriptor)
    int dir_ = -1;           // opened strictly beneath this directory (borrowed), as rel_
    std::string rel_;
    std::string path_;  // opened by this full path
    struct stat st_ {};
    std::string real_;
};

// Files up to this size are sent whole with their head; larger ones piece by piece.
constexpr uint64_t kWholeFileLimit = 256 * 1024;

bool Within(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// Opens what `rel` ("" or "/a/b") names below the alias's directory `root` (whose full path
// `physical` is). Answers 0 and sets `inside` to the path of what was reached relative to the
// directory, as canonical paths have it ("" or "/x/y"); or the status that refuses it: 404 for
// nothing there, 403 for a place outside the directory.
int OpenBelow(Opened& root, const std::string& rootPath, const std::string& rel, Opened& file,
              std::string& inside) {
    const std::string below = rel.empty() ? std::string() : rel.substr(1);
    if (file.OpenStrictlyBeneath(root, below)) {
        inside = rel;
        return 0;
    }
    // ELOOP/EXDEV: a symbolic link on the way; ENOSYS and the like: no openat2. What it leads
    // to is then compared by canonical paths.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return 404;
    const std::string physical = rootPath + rel;
    if (!file.Open(physical)) return 404;
    std::string top = root.Real();
    std::string real = file.Real();
    if (top.empty() || real.empty()) {
        // No /proc: the library walks the paths itself.
        std::error_code ec;
        top = stdfs::canonical(rootPath, ec).string();
        if (!ec) real = stdfs::canonical(physical, ec).string();
        if (ec) return 404;
    }
    if (!Within(real, top)) return 403;
    inside = real.substr(top.size());
    return 0;
}

}  // namespace

struct Server::Impl {
    ServeOptions options;
    std::string stateDir;
    struct stat siteWebdirStat {};  // the site's own directory, protected whatever its alias
    std::shared_ptr<registry::Store> store;
    std::unique_ptr<com::WebAliases> aliases;
    PageRunner runner;
    std::thread thread;
    std::atomic<bool> bound{false};
    std::atomic<bool> finished{false};
    int port = 0;

    std::mutex authMu;
    std::set<std::string> verified;  // digests of credentials that passed, per stored hash

    // Last: its workers end before what they use goes.
    std::unique_ptr<http::Server> http;

    // On an I/O thread; what may wait (a page, the administrator's password check) it hands to
    // a page worker, where it runs with `onPageWorker`.
    void Handle(http::Request& req, std::shared_ptr<http::Responder> out,
                bool onPageWorker = false);
    void ShowForums(http::Responder& out);
    bool Authorized(std::string_view authorization, const std::string& clientAddress);
    // 0, or the status that refuses the posted form.
    int ReadForm(const http::Request& req, asp::RequestData& data);
    void ServeStatic(const http::Request& req, http::Responder& out, Opened& file,
                     const std::string& name, bool download);
    std::string UploadedName(const std::string& webDirectory, const std::string& storedName);
    void RunPage(const http::Request& req, std::shared_ptr<http::Responder> out,
                 asp::RequestData data, std::string physical, std::string urlPath,
                 PageRunner::Stamp stamp, bool onPageWorker);
};

// The installation administrator's Basic credentials, checked for the client at that address.
bool Server::Impl::Authorized(std::string_view authorization, const std::string& clientAddress) {
    std::string hash = store->GetString(kHostKey, kAdminHashValue);
    if (hash.empty()) return false;
    std::string auth(authorization);
    if (auth.size() < 7 || !vb::EqualsNoCase(auth.substr(0, 6), "Basic ")) return false;
    // A slow hash guards the password; credentials that passed once are remembered by their
    // digest so that each page request does not pay for it again.
    std::string digest = crypto::Sha256Hex(hash + "\n" + auth);
    {
        std::lock_guard lock(authMu);
        if (verified.count(digest)) return true;
    }
    std::string decoded = Base64Decode(vb::Trim(auth.substr(6)));
    size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    // Guessing is slowed per user name and client address and per client address: only the
    // guessing address is locked.
    return keldrix::SignInLimiter::Shared().Attempt(
        stateDir, decoded.substr(0, colon), clientAddress, [&] {
            if (!vb::EqualsNoCase(decoded.substr(0, colon), kAdminUser)) return false;
            if (!crypto::VerifyPassword(decoded.substr(colon + 1), hash)) return false;
            std::lock_guard lock(authMu);
            if (verified.size() >= 64) verified.clear();
            verified.insert(digest);
            return true;
        });
}

int Server::Impl::ReadForm(const http::Request& req, asp::RequestData& data) {
    if (req.method != "POST") return 0;
    // A malformed form is refused with 400, one over the library's field bound with 413,
    // before any page runs.
    const int status =
        asp::HttpStatusOf(asp::ParseFormBody(req.Header("Content-Type"), req.body, data));
    return status == 200 ? 0 : status;
}

// The name a forum's uploaded file was sent with, as the forum keeps it beside the stored
// file: looked up in the database its entry page names. The stored name when the forum kept
// none (an older file, a database that cannot be reached).
std::string Server::Impl::UploadedName(const std::string& webDirectory,
                                       const std::string& storedName) {
    auto connectionString = runner.PropertyText(webDirectory + "/keldrix.asp", "ConnectionString");
    if (!connectionString) return storedName;
    ado::Connection connection;
    if (!connection.Open(*connectionString)) return storedName;
    auto name = keldrix::cMessagesBL::GetAttachmentName(connection, storedName);
    connection.Close();
    return name ? *name : storedName;
}

namespace {

// "attachment" with the name twice: plain ASCII in filename (other characters as "_"), and
// the whole name percent-encoded as UTF-8 in filename* for the browsers that read it.
std::string AttachmentDisposition(std::string_view name) {
    std::string plain, encoded;
    bool ascii = true;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) continue;
        if (c >= 0x80) ascii = false;
        plain += (c >= 0x80 || c == '"' || c == '\\') ? '_' : ch;
        const bool attrChar = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') ||
                              std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        if (attrChar) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    std::string value = "attachment; filename=\"" + plain + "\"";
    if (!ascii || plain != std::string(name)) value += "; filename*=UTF-8''" + encoded;
    return value;
}

}  // namespace

void Server::Impl::ServeStatic(const http::Request& req, http::Responder& out, Opened& file,
                               const std::string& path, bool download) {
    if (req.method != "GET" && req.method != "HEAD") return SendAnswer(out, 405);
    uint64_t size = 0;
    const int fd = file.OpenForReading(size);
    if (fd < 0) return SendAnswer(out, 404);
    std::string name = stdfs::path(path).filename().string();
    http::Headers headers;
    if (download) {
        // Served under the name it was uploaded with, typed by that name's extension; the
        // browser still only saves it.
        headers.emplace_back("Content-Disposition", AttachmentDisposition(name));
        headers.emplace_back("X-Content-Type-Options", "nosniff");
        headers.emplace_back("Content-Type", ContentTypeOf(stdfs::path(name).extension().string()));
    } else {
        headers.emplace_back("Content-Type", ContentTypeOf(stdfs::path(path).extension().string()));
    }
    // A large file is read as the browser takes it, so a slow reader holds no more than a piece
    // of it; a small one leaves with its head.
    if (size > kWholeFileLimit) return out.SendFile(200, "", std::move(headers), fd, size);
    std::string content(size, '\0');
    size_t got = 0;
    bool failed = false;
    while (got < content.size() && !failed) {
        ssize_t n = ::pread(fd, content.data() + got, content.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        failed = n < 0;
        if (n > 0) got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed) return SendAnswer(out, 404);
    content.resize(got);  // a file that shrank meanwhile
    out.Send(200, "", std::move(headers), std::move(content));
}

void Server::Impl::RunPage(const http::Request& req, std::shared_ptr<http::Responder> out,
                           asp::RequestData data, std::string physical, std::string urlPath,
                           PageRunner::Stamp stamp, bool onPageWorker) {
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
        return SendAnswer(*out, 405);
    }
    auto run = [this, out = std::move(out), data = std::move(data), physical = std::move(physical),
                urlPath = std::move(urlPath), stamp]() mutable {
        // What the page flushes leaves at once.
        HttpContext context(std::move(data), std::move(out));
        try {
            // The page file as it was opened and checked for this request.
            runner.Run(physical, urlPath, context, stamp);
        } catch (...) {
        }
        context.Response().Finish();
    };
    if (onPageWorker) return run();
    http->RunPage(std::move(run));
}

void Server::Impl::ShowForums(http::Responder& out) {
    // The installation's start page leads a visitor to its forums, never to a password
    // prompt: the only forum directly, else a list of their addresses.
    std::vector<com::WebAlias> all, forums;
    aliases->List(all);
    for (com::WebAlias& alias : all)
        if (!vb::EqualsNoCase(alias.name, kSiteAlias) &&
            vb::EqualsNoCase(alias.defaultPage, "keldrix.asp"))
            forums.push_back(std::move(alias));
    if (forums.size() == 1) return Redirect(out, 302, "/" + forums[0].name + "/keldrix.asp");
    std::string main;
    if (forums.empty()) {
        const std::string site = std::string("/") + kSiteAlias + "/";
        main =
            "<p>This installation has no forum yet. Its administrator creates one on the "
            "<a href=\"" +
            site + "\">new-forum page</a>.</p>\n";
    } else {
        std::sort(forums.begin(), forums.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        main = "<ul>\n";
        for (const com::WebAlias& forum : forums) {
            const std::string address =
                keldrix::mglobal::HtmlEncode("/" + forum.name + "/keldrix.asp");
            main += "<li><a href=\"" + address + "\">" + address + "</a></li>\n";
        }
        main += "</ul>\n";
    }
    out.Send(200, "", {{"Content-Type", "text/html; charset=utf-8"}},
             StandalonePage("The forums of this installation", main,
                            "li a{display:inline-block;padding:4px 0}"));  // a finger's height
}

void Server::Impl::Handle(http::Request& req, std::shared_ptr<http::Responder> out,
                          bool onPageWorker) {
    // Behind a trusted reverse proxy the client is the one it names; every check that counts
    // by address (sign-in, reminders) and REMOTE_ADDR see that one.
    if (!onPageWorker) {
        req.remoteAddress = ClientAddress(req.remoteAddress, req.HeaderValues("X-Forwarded-For"),
                                          options.trustedProxies);
    }
    asp::RequestData data;
    if (int refused = ReadForm(req, data)) return SendAnswer(*out, refused);

    const std::string& path = req.path;
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return SendAnswer(*out, 400);
    }
    std::string rawPath = req.target;
    std::string rawQuery;
    if (size_t h = rawPath.find('#'); h != std::string::npos) rawPath.resize(h);
    if (size_t q = rawPath.find('?'); q != std::string::npos) {
        rawQuery = rawPath.substr(q + 1);
        rawPath.resize(q);
    }
    std::string querySuffix = rawQuery.empty() ? "" : "?" + rawQuery;

    if (path == "/") return ShowForums(*out);

    // Segments after the alias; "." and ".." are refused, not resolved.
    std::vector<std::string> segments;
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& s : segments) {
        if (s == "." || s == "..") return SendAnswer(*out, 403);
    }
    auto alias = aliases->Lookup(segments[0]);
    if (!alias) return SendAnswer(*out, 404);
    // An alias typed in another letter case goes to the forum's own alias, so that the
    // identity cookie (scoped to the alias's path) serves one path only. A form keeps its
    // method and body through the redirect.
    if (segments[0] != alias->name) {
        size_t end = rawPath.find('/', 1);
        std::string tail = end == std::string::npos ? "" : rawPath.substr(end);
        bool plain = req.method == "GET" || req.method == "HEAD";
        return Redirect(*out, plain ? 301 : 308,
                        "/" + PathSegment(alias->name) + tail + querySuffix);
    }
    // The alias's directory as it resolves now.
    Opened rootDir;
    if (!rootDir.Open(alias->directory) || !rootDir.IsDirectory()) return SendAnswer(*out, 404);

    bool protectedAlias = vb::EqualsNoCase(alias->name, kSiteAlias) ||
                          rootDir.Same(siteWebdirStat) ||
                          vb::InStr(path, kNewForumPage, 1, true) > 0;
    if (protectedAlias && !onPageWorker) {
        // The password check may take a while: the whole request goes to a page worker.
        auto request = std::make_shared<http::Request>(std::move(req));
        return http->RunPage([this, request, out = std::move(out)]() mutable {
            Handle(*request, std::move(out), true);
        });
    }
    if (protectedAlias && !Authorized(req.Header("Authorization"), req.remoteAddress)) {
        return SendAnswer(
            *out, 401,
            {{"WWW-Authenticate", "Basic realm=\"KELDRIX2 installation\", charset=\"UTF-8\""}});
    }

    if (segments.size() == 1) return Redirect(*out, 301, rawPath + "/" + querySuffix);
    std::string rest;
    for (size_t i = 1; i < segments.size(); ++i) {
        if (segments[i].empty()) continue;
        rest += "/" + segments[i];
    }
    std::string physical = alias->directory + rest;
    // Nothing outside the alias's directory is served, whichever links lead there; `inside`
    // is where the path leads, relative to the directory.
    Opened file;
    std::string inside;
    if (int refused = OpenBelow(rootDir, alias->directory, rest, file, inside)) {
        return SendAnswer(*out, refused);
    }
    std::string urlPath = path;
    if (file.IsDirectory()) {
        if (path.back() != '/') return Redirect(*out, 301, rawPath + "/" + querySuffix);
        if (alias->defaultPage.empty()) return SendAnswer(*out, 403);
        rest += "/" + alias->defaultPage;
        physical += "/" + alias->defaultPage;
        urlPath += alias->defaultPage;
        if (int refused = OpenBelow(rootDir, alias->directory, rest, file, inside)) {
            return SendAnswer(*out, refused);
        }
    }
    if (!file.IsRegular() || urlPath.back() == '/') return SendAnswer(*out, 404);

    // Uploaded files are the visitors' own: always a download, never a page.
    if (Within(inside, "/upload")) {
        // The forum's entry page stands in the alias's directory, beside "upload".
        const std::string stored = stdfs::path(inside).filename().string();
        return ServeStatic(req, *out, file, UploadedName(alias->directory, stored), true);
    }
    if (vb::LCase(stdfs::path(inside).extension().string()) != ".asp") {
        return ServeStatic(req, *out, file, inside, false);
    }

    data.rawQuery = rawQuery;
    data.query = asp::ParseUrlEncoded(rawQuery);
    std::string cookies;
    for (const std::string& c : req.HeaderValues("Cookie")) {
        if (!cookies.empty()) cookies += "; ";
        cookies += c;
    }
    data.cookies = asp::ParseCookieHeader(cookies);

    std::string host = req.Header("Host");
    std::string serverName = host;
    if (!serverName.empty() && serverName[0] == '[') {
        serverName = serverName.substr(0, serverName.find(']') + 1);
    } else if (size_t colon = serverName.find(':'); colon != std::string::npos) {
        serverName.resize(colon);
    }
    if (serverName.empty()) serverName = options.address;
    auto& sv = data.serverVariables;
    sv.emplace_back("PATH_INFO", urlPath);
    sv.emplace_back("PATH_TRANSLATED", physical);
    sv.emplace_back("SCRIPT_NAME", urlPath);
    sv.emplace_back("URL", urlPath);
    sv.emplace_back("APPL_PHYSICAL_PATH", alias->directory + "/");
    sv.emplace_back("APPL_MD_PATH", "/" + alias->name);
    sv.emplace_back("SERVER_NAME", serverName);
    sv.emplace_back("SERVER_PORT", std::to_string(port));
    sv.emplace_back("SERVER_PROTOCOL", "HTTP/1.1");
    sv.emplace_back("SERVER_SOFTWARE", "keldrix-host");
    sv.emplace_back("REQUEST_METHOD", req.method);
    sv.emplace_back("QUERY_STRING", rawQuery);
    sv.emplace_back("HTTPS", "off");
    sv.emplace_back("HTTP_HOST", host);
    sv.emplace_back("REMOTE_ADDR", req.remoteAddress);
    sv.emplace_back("REMOTE_HOST", req.remoteAddress);
    sv.emplace_back("CONTENT_TYPE", req.Header("Content-Type"));
    sv.emplace_back("CONTENT_LENGTH", req.Header("Content-Length"));
    if (protectedAlias) {
        sv.emplace_back("AUTH_TYPE", "Basic");
        sv.emplace_back("AUTH_USER", kAdminUser);
        sv.emplace_back("LOGON_USER", kAdminUser);
    }
    // The request's headers as HTTP_NAME, as the original host offers them; the credentials
    // stay out of the page's reach.
    for (const auto& [name, value] : req.headers) {
        if (vb::EqualsNoCase(name, "Authorization") || vb::EqualsNoCase(name, "Host")) continue;
        std::string var = "HTTP_";
        for (char c : name) var += c == '-' ? '_' : static_cast<char>(std::toupper(c));
        sv.emplace_back(var, value);
    }
    RunPage(req, std::move(out), std::move(data), std::move(physical), std::move(urlPath),
            PageRunner::StampOf(file.Info()), onPageWorker);
}

Server::Server(ServeOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

Server::~Server() {
    Stop();
    // Pages still running end before the objects they use go.
    impl_->http.reset();
}

Status Server::Bind() {
    Impl& m = *impl_;
    if (m.bound) return Status::Ok();
    if (m.options.stateDir.empty()) {
        return Status::Error(err::kInvalidArgument, "No state directory given (--state DIR)");
    }
    std::error_code ec;
    std::string dir = stdfs::absolute(m.options.stateDir, ec).lexically_normal().string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!stdfs::is_directory(dir, ec)) {
        return Status::Error(err::kNotFound, "The state directory " + dir +
                                                 " does not exist; create it with: keldrix-host "
                                                 "--state " +
                                                 dir + " install");
    }
    if (!IsInstalled(dir)) {
        return Status::Error(err::kNotFound, "The state directory " + dir +
                                                 " holds no installation; create it with: "
                                                 "keldrix-host --state " +
                                                 dir + " install");
    }
    m.stateDir = dir;
    state::SetDirectory(dir);
    static std::once_flag registered;
    std::call_once(registered, [] {
        com::RegisterPlatformClasses();
        keldrix::RegisterLibraryClasses();
    });
    m.store = registry::Machine();
    m.aliases = std::make_unique<com::WebAliases>(m.store);
    if (::stat((state::SiteDirectory() + "/webdir").c_str(), &m.siteWebdirStat) != 0) {
        m.siteWebdirStat = {};
    }

    http::Options options;
    options.pageWorkers = m.options.threads;
    options.headDeadline = m.options.headDeadline;
    options.idleTimeout = m.options.idleTimeout;
    // The upload limit is of the stored file; the rest of the form comes on top.
    options.bodyLimit = static_cast<size_t>(state::UploadLimit()) + 1024 * 1024;
    options.answerPage = AnswerPageOf;
    options.memoryBudget = m.options.memoryBudget;
    options.spoolDirectory = dir + "/spool";
    options.minimumRate = m.options.minimumRate;
    options.rateGrace = m.options.rateGrace;
    m.http = std::make_unique<http::Server>(
        options, [&m](http::Request& req, std::shared_ptr<http::Responder> out) {
            m.Handle(req, std::move(out));
        });
    Status s = m.http->Bind(m.options.address, m.options.port);
    if (!s) {
        std::string where = m.options.address;
        if (m.options.port != 0) where += ":" + std::to_string(m.options.port);
        return Status::Error(err::kFail, "Cannot listen on " + where + ": " + s.description());
    }
    m.port = m.http->Port();
    m.bound = true;
    return Status::Ok();
}

int Server::Port() const {
    return impl_->port;
}

void Server::Run() {
    if (impl_->bound) impl_->http->Run();
}

Status Server::Start() {
    Status s = Bind();
    if (!s) return s;
    impl_->thread = std::thread([this] {
        Run();
        impl_->finished = true;
    });
    return Status::Ok();
}

void Server::Stop() {
    if (!impl_) return;
    if (impl_->http) impl_->http->Stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace kdx::host
