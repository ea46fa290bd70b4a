// A small blocking HTTP/1.1 client for end-to-end tests and benchmarks: one connection to a
// loopback port, kept open across requests while the server keeps it.
//
//   kdx::test::HttpConnection c(host.Port());
//   HttpResult r = c.Request("GET", "/pub/", {{"Cookie", "a=1"}});
//
// A request on a connection the server closed reconnects once. Chunked answers are joined;
// `onBody` sees each piece of the body as it arrives.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kdx::test {

struct HttpResult {
    int status = 0;  // 0 when the request could not be made
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (ignoring case), or "".
    std::string Header(const std::string& name) const;
    // Every header of that name, in order (Set-Cookie).
    std::vector<std::string> Headers(const std::string& name) const;
    // The address of the 303 See Other this answer was reached through ("" when none); the
    // cookies that answer set come first in `headers`.
    std::string seeOther;
};

class HttpConnection {
  public:
    explicit HttpConnection(int port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    HttpResult Request(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "",
                       const std::function<void(std::string_view)>& onBody = {});
    HttpResult Get(const std::string& target) { return Request("GET", target); }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "Basic ..." for an Authorization header.
std::string BasicCredentials(const std::string& user, const std::string& password);

}  // namespace kdx::test
