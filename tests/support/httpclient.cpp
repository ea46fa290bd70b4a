/*
 * Sends requests synchronously through Boost.Beast and turns each answer into a plain HttpResult.
 * Request builds the message, makes sure impl_ holds a stream and calls Exchange, which writes,
 * reads and copies out the answer. A null stream is the shared sign for "not connected": Exchange
 * resets it when the server will not keep the connection, Request resets it after a failure, and
 * the next attempt then calls Connect.
 */
#include "support/httpclient.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <limits>

namespace kdx::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::string HttpResult::Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, name)) return v;
    }
    return {};
}

std::vector<std::string> HttpResult::Headers(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, name)) out.push_back(v);
    }
    return out;
}

struct HttpConnection::Impl {
    int port;
    asio::io_context ioc;
    std::unique_ptr<beast::tcp_stream> stream;
    beast::flat_buffer buffer;

    bool Connect() {
        stream = std::make_unique<beast::tcp_stream>(ioc);
        beast::error_code ec;
        stream->expires_after(std::chrono::seconds(30));
        stream->connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            ec);
        // Bytes read ahead from a previous connection must not be parsed as the start of an answer
        // on this one.
        buffer.clear();
        return !ec;
    }

    // One exchange; false when the connection failed before any answer arrived.
    bool Exchange(const bhttp::request<bhttp::string_body>& req, HttpResult& out,
                  const std::function<void(std::string_view)>& onBody) {
        beast::error_code ec;
        stream->expires_after(std::chrono::seconds(30));
        bhttp::write(*stream, req, ec);
        if (ec) return false;
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(std::numeric_limits<uint64_t>::max());
        // An answer to HEAD may state a Content-Length but has no body; without skip the parser
        // would wait for it.
        if (req.method() == bhttp::verb::head) parser.skip(true);
        std::string streamed;
        // With this callback set, Beast hands chunk data to it instead of the string body, so
        // streamed has to gather it. Returning piece.size() reports the piece as fully consumed.
        auto onChunk = [&](uint64_t, std::string_view piece, beast::error_code&) {
            streamed.append(piece);
            if (onBody) onBody(piece);
            return piece.size();
        };
        parser.on_chunk_body(onChunk);
        bhttp::read_header(*stream, buffer, parser, ec);
        if (ec) return false;
        // Here onBody gets the gathered body in one call after the loop; chunked answers reach it
        // through onChunk.
        if (!parser.chunked() && onBody) {
            // An answer with a length: read it piece by piece all the same.
            while (!parser.is_done()) {
                bhttp::read_some(*stream, buffer, parser, ec);
                if (ec) break;
            }
            if (!parser.get().body().empty()) onBody(parser.get().body());
        } else {
            bhttp::read(*stream, buffer, parser, ec);
        }
        if (ec) return false;
        auto& res = parser.get();
        out.status = static_cast<int>(res.result_int());
        for (const auto& f : res) {
            out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        }
        out.body = parser.chunked() ? streamed : res.body();
        if (!res.keep_alive()) stream.reset();
        return true;
    }
};

HttpConnection::HttpConnection(int port) : impl_(std::make_unique<Impl>()) {
    impl_->port = port;
}

HttpConnection::~HttpConnection() = default;

HttpResult HttpConnection::Request(const std::string& method, const std::string& target,
                                   const std::vector<std::pair<std::string, std::string>>& headers,
                                   const std::string& body,
                                   const std::function<void(std::string_view)>& onBody) {
    bhttp::request<bhttp::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(impl_->port));
    // insert, unlike set, keeps earlier fields of the same name, so a header can be repeated.
    for (const auto& [name, value] : headers) req.insert(name, value);
    // prepare_payload sets Content-Length; a POST gets one even when its body is empty.
    if (!body.empty() || method == "POST") {
        req.body() = body;
        req.prepare_payload();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Only a failure on a reused stream earns a second attempt: attempt 0 fails, the stream is
        // reset, attempt 1 connects and its outcome is final.
        bool fresh = !impl_->stream;
        if (fresh && !impl_->Connect()) return {};
        HttpResult out;
        if (impl_->Exchange(req, out, onBody)) return out;
        impl_->stream.reset();
        // A kept connection the server had closed: once more on a new one.
        if (fresh) break;
    }
    return {};
}

std::string BasicCredentials(const std::string& user, const std::string& password) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in = user + ":" + password, out;
    size_t i = 0;
    // Three bytes form one 24-bit number, written as four 6-bit digits, highest first: "a:b" is
    // 0x613A62, giving 24, 19, 41, 34, or "YTpi". The uint8_t casts prevent sign extension of
    // bytes above 127.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
    }
    // One byte left gives two digits and two pads (":" becomes "Og=="); two left give three digits
    // and one pad ("a:" becomes "YTo=").
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return "Basic " + out;
}

}  // namespace kdx::test
