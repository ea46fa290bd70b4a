#include "support/host.h"

#include <stdexcept>

#include "host/Install.h"
#include "host/Server.h"
#include "host/http.h"
#include "platform/asp/asp.h"
#include "platform/state.h"
#include "platform/variant/variant.h"
#include "support/forum.h"

namespace kdx::test {

namespace {

httplib::Headers MakeHeaders(const RequestOptions& options) {
    httplib::Headers h;
    if (!options.cookies.empty()) {
        std::string cookie;
        for (const auto& [name, value] : options.cookies) {
            if (!cookie.empty()) cookie += "; ";
            cookie += name + "=" + value;
        }
        h.emplace("Cookie", cookie);
    }
    for (const auto& kv : options.headers) h.insert(kv);
    return h;
}

std::unique_ptr<httplib::Client> MakeClient(int port, const RequestOptions& options) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(30, 0);
    if (options.admin) {
        client->set_basic_auth(RunningHost::kAdminUser, RunningHost::kAdminPassword);
    } else if (options.basic) {
        client->set_basic_auth(options.basic->first, options.basic->second);
    }
    return client;
}

HttpResult ToResult(const httplib::Result& r) {
    HttpResult out;
    if (!r) return out;
    out.status = r->status;
    for (const auto& kv : r->headers) out.headers.push_back(kv);
    out.body = r->body;
    return out;
}

}  // namespace

std::string HttpResult::Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (vb::EqualsNoCase(k, name)) return v;
    }
    return {};
}

std::vector<std::string> HttpResult::Headers(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
        if (vb::EqualsNoCase(k, name)) out.push_back(v);
    }
    return out;
}

RunningHost::RunningHost(size_t threads) {
    stateDir_ = temp_.str() + "/state";
    host::InstallOptions install;
    install.stateDir = stateDir_;
    install.adminPassword = kAdminPassword;
    install.shareDir = ShareDir().string();
    host::InstallResult result;
    Status s = host::Install(install, result);
    if (!s) throw std::runtime_error("install failed: " + s.description());

    host::ServeOptions serve;
    serve.stateDir = stateDir_;
    serve.address = "127.0.0.1";
    serve.port = 0;
    serve.threads = threads;
    server_ = std::make_unique<host::Server>(serve);
    s = server_->Start();
    if (!s) throw std::runtime_error("serve failed: " + s.description());
    port_ = server_->Port();
}

RunningHost::~RunningHost() {
    server_.reset();
}

HttpResult RunningHost::Get(const std::string& path, const RequestOptions& options) const {
    auto client = MakeClient(port_, options);
    return ToResult(client->Get(path.c_str(), MakeHeaders(options)));
}

HttpResult RunningHost::PostForm(const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>& fields,
                                 const RequestOptions& options) const {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += asp::UrlEncode(name) + "=" + asp::UrlEncode(value);
    }
    auto client = MakeClient(port_, options);
    return ToResult(client->Post(path.c_str(), MakeHeaders(options), body,
                                 "application/x-www-form-urlencoded"));
}

HttpResult RunningHost::PostMultipart(const std::string& path,
                                      const std::vector<MultipartItem>& items,
                                      const RequestOptions& options) const {
    httplib::MultipartFormDataItems parts;
    for (const auto& item : items) {
        parts.push_back({item.name, item.content, item.fileName, item.contentType});
    }
    auto client = MakeClient(port_, options);
    return ToResult(client->Post(path.c_str(), MakeHeaders(options), parts));
}

std::string RunningHost::CreateForum(const std::string& name) const {
    HttpResult created =
        PostForm("/kdx/kdnewfrm.asp?Action=1020", {{"forumname", name}, {"forumwebalias", name}},
                 RequestOptions::AsAdmin());
    if (created.body.find("The forum has been created.") == std::string::npos)
        throw std::runtime_error("the forum " + name + " was not created: " + created.body);
    return "Provider=SQLite;Data Source=" + stateDir_ + "/install/" + name + "/databases/demo.mdb";
}

RequestOptions RunningHost::ForumAdmin(const std::string& connectionString) {
    SetVisitStamps(connectionString, "Admin", std::nullopt, vb::Now());
    return RequestOptions::WithCookies({{"KELDRIX", IdentityCookie(connectionString, "Admin")}});
}

}  // namespace kdx::test
