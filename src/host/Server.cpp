#include "host/Server.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "frame/Library.h"
#include "host/AnswerPage.h"
#include "host/HttpContext.h"
#include "host/Install.h"
#include "host/PageRunner.h"
#include "host/http.h"
#include "members/SignInLimiter.h"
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

// A fixed set of threads that run pages, one page per thread at a time.
class PagePool {
  public:
    explicit PagePool(size_t n) {
        for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~PagePool() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void Submit(std::function<void()> job) {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

  private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

const char* ContentTypeOf(const std::string& extension) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html"},     {".htm", "text/html"},   {".css", "text/css"},
        {".js", "text/javascript"}, {".png", "image/png"},   {".gif", "image/gif"},
        {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"}, {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},   {".txt", "text/plain"},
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

void SimpleResponse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(AnswerPage(status, text), "text/html");
}

bool Within(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

std::string BindErrorText(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* result = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &result);
    if (rc != 0) return std::string("the address is not valid (") + gai_strerror(rc) + ")";
    std::string text = "the address cannot be used";
    int fd = ::socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
    if (fd >= 0) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, result->ai_addr, result->ai_addrlen) != 0) text = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(result);
    return text;
}

}  // namespace

struct Server::Impl {
    ServeOptions options;
    std::string stateDir;
    std::string siteWebdir;  // canonical
    httplib::Server http;
    std::unique_ptr<PagePool> pages;
    std::shared_ptr<registry::Store> store;
    std::unique_ptr<com::WebAliases> aliases;
    PageRunner runner;
    std::thread thread;
    std::atomic<bool> bound{false};
    std::atomic<bool> finished{false};
    int port = 0;

    std::mutex authMu;
    std::set<std::string> verified;  // digests of credentials that passed, per stored hash

    void Handle(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader);
    bool Authorized(const httplib::Request& req);
    bool ReadBody(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader, asp::RequestData& data);
    void ServeStatic(const httplib::Request& req, httplib::Response& res, const std::string& path,
                     bool download);
    void RunPage(const httplib::Request& req, httplib::Response& res, asp::RequestData data,
                 const std::string& physical, const std::string& urlPath);
};

bool Server::Impl::Authorized(const httplib::Request& req) {
    std::string hash = store->GetString(kHostKey, kAdminHashValue);
    if (hash.empty()) return false;
    std::string auth = req.get_header_value("Authorization");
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
    // Guessing is slowed per user name and per client address.
    return keldrix::SignInLimiter::Shared().Attempt(
        stateDir, decoded.substr(0, colon), req.remote_addr, [&] {
            if (!vb::EqualsNoCase(decoded.substr(0, colon), kAdminUser)) return false;
            if (!crypto::VerifyPassword(decoded.substr(colon + 1), hash)) return false;
            std::lock_guard lock(authMu);
            if (verified.size() >= 64) verified.clear();
            verified.insert(digest);
            return true;
        });
}

bool Server::Impl::ReadBody(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader, asp::RequestData& data) {
    bool ok;
    if (req.is_multipart_form_data()) {
        std::vector<httplib::MultipartFormData> parts;
        ok = reader(
            [&](const httplib::MultipartFormData& part) {
                parts.push_back(part);
                parts.back().content.clear();
                return true;
            },
            [&](const char* bytes, size_t n) {
                if (!parts.empty()) parts.back().content.append(bytes, n);
                return true;
            });
        for (auto& p : parts) {
            if (!p.filename.empty() || !p.content_type.empty()) {
                asp::UploadedFile f;
                f.fieldName = p.name;
                std::string name = p.filename;
                size_t cut = name.find_last_of("/\\");
                f.fileName = cut == std::string::npos ? name : name.substr(cut + 1);
                f.contentType = p.content_type;
                f.data = std::move(p.content);
                data.files.push_back(std::move(f));
            } else {
                data.form.emplace_back(p.name, std::move(p.content));
            }
        }
    } else {
        std::string body;
        ok = reader([&](const char* bytes, size_t n) {
            body.append(bytes, n);
            return true;
        });
        std::string type = vb::LCase(req.get_header_value("Content-Type"));
        if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
            data.form = asp::ParseUrlEncoded(body);
        }
    }
    if (!ok) {
        if (res.status == 413) {
            SimpleResponse(res, 413, "413 Payload Too Large");
        } else {
            SimpleResponse(res, 400, "400 Bad Request");
        }
    }
    return ok;
}

void Server::Impl::ServeStatic(const httplib::Request& req, httplib::Response& res,
                               const std::string& path, bool download) {
    if (req.method != "GET" && req.method != "HEAD") {
        SimpleResponse(res, 405, "405 Method Not Allowed");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SimpleResponse(res, 404, "404 Not Found");
        return;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string name = stdfs::path(path).filename().string();
    if (download) {
        std::string safe;
        for (char c : name)
            if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) safe += c;
        res.set_header("Content-Disposition", "attachment; filename=\"" + safe + "\"");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Type", "application/octet-stream");
    } else {
        res.set_header("Content-Type", ContentTypeOf(stdfs::path(path).extension().string()));
    }
    res.body = std::move(content).str();
    res.status = 200;
}

void Server::Impl::RunPage(const httplib::Request& req, httplib::Response& res,
                           asp::RequestData data, const std::string& physical,
                           const std::string& urlPath) {
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
        SimpleResponse(res, 405, "405 Method Not Allowed");
        return;
    }
    auto channel = std::make_shared<ResponseChannel>();
    auto context = std::make_shared<HttpContext>(std::move(data), channel);
    pages->Submit([this, context, physical, urlPath] {
        try {
            runner.Run(physical, urlPath, *context);
        } catch (...) {
        }
        // The connection thread waits for the end of the response, whatever happened.
        context->Response().Finish();
    });
    channel->WaitHeaders();

    std::lock_guard lock(channel->mu);
    res.status = channel->status;
    if (!channel->reason.empty()) res.reason = channel->reason;
    for (const auto& [name, value] : channel->headers) {
        if (vb::EqualsNoCase(name, "Content-Type") || vb::EqualsNoCase(name, "Content-Length")) {
            continue;
        }
        res.headers.emplace(name, value);
    }
    std::string type = channel->contentType.empty() ? "text/html" : channel->contentType;
    if (!channel->streaming) {
        std::string body;
        for (auto& c : channel->chunks) body += c;
        channel->chunks.clear();
        res.body = std::move(body);
        res.set_header("Content-Type", type);
        return;
    }
    res.set_chunked_content_provider(
        type,
        [channel](size_t, httplib::DataSink& sink) {
            std::string chunk;
            while (channel->NextChunk(chunk)) {
                if (chunk.empty()) continue;
                if (!sink.write(chunk.data(), chunk.size())) {
                    channel->Cancel();
                    return false;
                }
                // Each flush of the page leaves as one chunk, at once.
                return true;
            }
            sink.done();
            return true;
        },
        [channel](bool success) {
            if (!success) channel->Cancel();
        });
}

void Server::Impl::Handle(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader* reader) {
    asp::RequestData data;
    if (reader && !ReadBody(req, res, *reader, data)) return;

    const std::string& path = req.path;
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        SimpleResponse(res, 400, "400 Bad Request");
        return;
    }
    std::string rawPath = req.target;
    std::string rawQuery;
    if (size_t q = rawPath.find('?'); q != std::string::npos) {
        rawQuery = rawPath.substr(q + 1);
        rawPath.resize(q);
    }
    if (size_t h = rawQuery.find('#'); h != std::string::npos) rawQuery.resize(h);
    std::string querySuffix = rawQuery.empty() ? "" : "?" + rawQuery;

    if (path == "/") {
        res.set_redirect(std::string("/") + kSiteAlias + "/", 302);
        return;
    }

    // Segments after the alias; "." and ".." are refused, not resolved.
    std::vector<std::string> segments;
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& s : segments) {
        if (s == "." || s == "..") {
            SimpleResponse(res, 403, "403 Forbidden");
            return;
        }
    }
    auto alias = aliases->Find(segments[0]);
    if (!alias) {
        SimpleResponse(res, 404, "404 Not Found");
        return;
    }
    std::error_code ec;
    std::string root = stdfs::canonical(alias->directory, ec).string();
    if (ec) {
        SimpleResponse(res, 404, "404 Not Found");
        return;
    }

    bool protectedAlias = vb::EqualsNoCase(alias->name, kSiteAlias) || root == siteWebdir ||
                          vb::InStr(path, kNewForumPage, 1, true) > 0;
    if (protectedAlias && !Authorized(req)) {
        res.set_header("WWW-Authenticate",
                       "Basic realm=\"KELDRIX2 installation\", charset=\"UTF-8\"");
        SimpleResponse(res, 401, "401 Unauthorized");
        return;
    }

    if (segments.size() == 1) {
        res.set_redirect(rawPath + "/" + querySuffix, 301);
        return;
    }
    std::string rest;
    for (size_t i = 1; i < segments.size(); ++i) {
        if (segments[i].empty()) continue;
        rest += "/" + segments[i];
    }
    std::string physical = alias->directory + rest;
    std::string canon = stdfs::canonical(physical, ec).string();
    if (ec) {
        SimpleResponse(res, 404, "404 Not Found");
        return;
    }
    if (!Within(canon, root)) {
        SimpleResponse(res, 403, "403 Forbidden");
        return;
    }
    std::string urlPath = path;
    if (stdfs::is_directory(canon, ec)) {
        if (path.back() != '/') {
            res.set_redirect(rawPath + "/" + querySuffix, 301);
            return;
        }
        if (alias->defaultPage.empty()) {
            SimpleResponse(res, 403, "403 Forbidden");
            return;
        }
        physical += "/" + alias->defaultPage;
        urlPath += alias->defaultPage;
        canon = stdfs::canonical(physical, ec).string();
        if (ec) {
            SimpleResponse(res, 404, "404 Not Found");
            return;
        }
        if (!Within(canon, root)) {
            SimpleResponse(res, 403, "403 Forbidden");
            return;
        }
    }
    if (!stdfs::is_regular_file(canon, ec) || urlPath.back() == '/') {
        SimpleResponse(res, 404, "404 Not Found");
        return;
    }

    // Uploaded files are the visitors' own: always a download, never a page.
    if (Within(canon, root + "/upload")) {
        ServeStatic(req, res, canon, true);
        return;
    }
    if (vb::LCase(stdfs::path(canon).extension().string()) != ".asp") {
        ServeStatic(req, res, canon, false);
        return;
    }

    data.rawQuery = rawQuery;
    data.query = asp::ParseUrlEncoded(rawQuery);
    std::string cookies;
    for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
        if (!cookies.empty()) cookies += "; ";
        cookies += req.get_header_value("Cookie", i);
    }
    data.cookies = asp::ParseCookieHeader(cookies);

    std::string host = req.get_header_value("Host");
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
    sv.emplace_back("REMOTE_ADDR", req.remote_addr);
    sv.emplace_back("REMOTE_HOST", req.remote_addr);
    sv.emplace_back("CONTENT_TYPE", req.get_header_value("Content-Type"));
    sv.emplace_back("CONTENT_LENGTH", req.get_header_value("Content-Length"));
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
    RunPage(req, res, std::move(data), physical, urlPath);
}

Server::Server(ServeOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

Server::~Server() {
    Stop();
    // Pages still running end before the objects they use go.
    impl_->pages.reset();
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
    m.siteWebdir = stdfs::canonical(state::SiteDirectory() + "/webdir", ec).string();

    size_t threads = std::max<size_t>(m.options.threads, 2);
    m.pages = std::make_unique<PagePool>(threads);
    m.http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m.http.set_keep_alive_max_count(1000);
    m.http.set_keep_alive_timeout(3);
    m.http.set_tcp_nodelay(true);
    m.http.set_payload_max_length(static_cast<size_t>(state::UploadLimit()) + 1024 * 1024);
    m.http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        impl_->Handle(req, res, nullptr);
    });
    m.http.Post(".*",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) { impl_->Handle(req, res, &reader); });
    m.http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            SimpleResponse(res, 500, "500 Internal Server Error");
        });

    if (m.options.port == 0) {
        int port = m.http.bind_to_any_port(m.options.address);
        if (port <= 0) {
            return Status::Error(err::kFail, "Cannot listen on " + m.options.address + ": " +
                                                 BindErrorText(m.options.address, 0));
        }
        m.port = port;
    } else {
        if (!m.http.bind_to_port(m.options.address, m.options.port)) {
            return Status::Error(err::kFail, "Cannot listen on " + m.options.address + ":" +
                                                 std::to_string(m.options.port) + ": " +
                                                 BindErrorText(m.options.address, m.options.port));
        }
        m.port = m.options.port;
    }
    m.bound = true;
    return Status::Ok();
}

int Server::Port() const {
    return impl_->port;
}

void Server::Run() {
    if (impl_->bound) impl_->http.listen_after_bind();
}

Status Server::Start() {
    Status s = Bind();
    if (!s) return s;
    impl_->thread = std::thread([this] {
        Run();
        impl_->finished = true;
    });
    // Stop is only safe once the server runs.
    while (!impl_->http.is_running() && !impl_->finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Status::Ok();
}

void Server::Stop() {
    if (!impl_) return;
    if (impl_->http.is_running()) impl_->http.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace kdx::host
