// The scripting context of one page request: the request a page reads and the response it
// writes. The host implements it over HTTP; tests use the in-memory form (MemoryContext).
//
// Request contract:
//  - Names compare ignoring case (ASCII). An absent name gives nullopt, distinct from a field
//    present with the empty text.
//  - A field sent several times reads as its values joined by ", ", in sent order.
//  - Item(name) is the combined lookup: query string, then form, then cookies (the whole
//    cookie text), then server variables; the first collection holding the name answers.
//  - Form fields by index: FormCount() distinct names in first-posted order; FormItem(i)
//    (0-based) is the joined value of the i-th name.
//  - Cookie(name) is the cookie's whole value; CookieKey(name, key) the value of one key of
//    a cookie with keys ("UID=Admin&PROOF=..."), keys and values URL-decoded.
//  - RawQueryString() is the text after "?" of the URL, undecoded; empty when none.
//  - UploadedFiles() are the file parts of a multipart/form-data body.
//  - Every text the request gives out (names, values, cookies, server variables, file names;
//    not file contents) is valid UTF-8 without control characters other than tab, CR and LF
//    (vb::CleanText), so nothing a visitor sends reaches a table in another form.
//  - Reading the form is linear in its size: the distinct names are indexed once.
// Response contract:
//  - Write appends to the body. With Buffer() true (the default) output is held until Flush or
//    the end of the page; Flush sends what is held at once. With Buffer() false every Write is
//    sent at once.
//  - Status, headers and cookies may be changed until the first byte is sent; afterwards
//    they are ignored (and HeadersSent() answers true).
//  - A cookie with keys travels as "NAME=k1=v1&k2=v2", each key and value URL-encoded.
// Neither object is thread-safe: one request is served on one thread. Reading a BasicRequest
// from several threads at once is safe; changing it (data()) is not.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/variant/variant.h"

namespace kdx::asp {

using NameValue = std::pair<std::string, std::string>;

struct UploadedFile {
    std::string fieldName;    // name of the form field
    std::string fileName;     // file name as sent by the browser (no directory part kept)
    std::string contentType;  // as sent
    std::string data;         // the bytes
};

class Request {
public:
    virtual ~Request() = default;
    virtual std::optional<std::string> Item(std::string_view name) const = 0;
    virtual std::optional<std::string> QueryString(std::string_view name) const = 0;
    virtual std::string RawQueryString() const = 0;
    virtual std::optional<std::string> Form(std::string_view name) const = 0;
    virtual size_t FormCount() const = 0;
    virtual std::string FormItem(size_t index) const = 0;
    virtual std::optional<std::string> Cookie(std::string_view name) const = 0;
    virtual std::optional<std::string> CookieKey(std::string_view name,
                                                 std::string_view key) const = 0;
    virtual std::optional<std::string> ServerVariable(std::string_view name) const = 0;
    virtual const std::vector<UploadedFile>& UploadedFiles() const = 0;
};

struct CookieOut {
    std::string name;
    std::vector<NameValue> keys;  // in first-set order
    std::string value;            // used when keys is empty
    std::optional<DateTime> expires;
    std::string path = "/";
    bool httpOnly = false;
    bool secure = false;
    std::string sameSite;  // "", "Lax", "Strict"
    // The Set-Cookie header value.
    std::string HeaderValue() const;
};

class Response {
public:
    virtual ~Response() = default;
    virtual void Write(std::string_view text) = 0;
    virtual bool Buffer() const = 0;
    virtual void SetBuffer(bool buffered) = 0;
    virtual void Flush() = 0;
    virtual bool HeadersSent() const = 0;
    virtual void SetStatus(int code, std::string_view reason = "") = 0;
    virtual void AddHeader(std::string_view name, std::string_view value) = 0;
    virtual void SetContentType(std::string_view type) = 0;
    // The cookie of this name to be sent (created on first use).
    virtual CookieOut& Cookie(std::string_view name) = 0;
};

class ScriptingContext {
public:
    virtual ~ScriptingContext() = default;
    virtual Request& GetRequest() = 0;
    virtual Response& GetResponse() = 0;
};

// The request's data as parsed once; both implementations keep it in this form.
struct RequestData {
    std::string rawQuery;
    std::vector<NameValue> query;  // decoded, in URL order
    std::vector<NameValue> form;   // decoded, in posted order
    std::vector<NameValue> cookies;
    std::vector<NameValue> serverVariables;
    std::vector<UploadedFile> files;
};

// The most fields (text fields and files together) a posted form may carry. The library's
// longest forms hold one field per row a page lists, far below this; a larger form is refused
// before any page runs, so its size cannot make a page's reading of it costly.
inline constexpr size_t kMaxFormFields = 10000;

// The outcome of reading a posted body. The host answers Malformed with 400 and
// TooManyFields with 413, and runs no page for either.
enum class BodyStatus { Ok, Malformed, TooManyFields };
// The HTTP status a host answers for a body that was not read (200 for Ok).
int HttpStatusOf(BodyStatus status);

// Parsing shared by the implementations.
std::string UrlDecode(std::string_view s);  // "+" is a blank
std::string UrlEncode(std::string_view s);  // as ASP's Server.URLEncode
std::vector<NameValue> ParseUrlEncoded(std::string_view body);
// The same with a bound: TooManyFields (and out untouched) past maxFields pairs.
BodyStatus ParseUrlEncoded(std::string_view body, std::vector<NameValue>& out, size_t maxFields);
std::vector<NameValue> ParseCookieHeader(std::string_view header);
// Parses a multipart/form-data body: text parts go to form, file parts to files.
// Answers Malformed when the body is not well formed and TooManyFields past maxParts parts;
// either way form and files are left untouched.
BodyStatus ParseMultipart(std::string_view contentType, std::string_view body,
                          std::vector<NameValue>& form, std::vector<UploadedFile>& files,
                          size_t maxParts = kMaxFormFields);
// Reads a posted body by its Content-Type: "application/x-www-form-urlencoded" and
// "multipart/form-data" fill data.form (and data.files); any other type is left unread (Ok).
BodyStatus ParseFormBody(std::string_view contentType, std::string_view body, RequestData& data,
                         size_t maxFields = kMaxFormFields);

// A Request over RequestData: the combined lookup and joining rules in one place.
class BasicRequest : public Request {
public:
    explicit BasicRequest(RequestData data) : d_(std::move(data)) {}
    std::optional<std::string> Item(std::string_view name) const override;
    std::optional<std::string> QueryString(std::string_view name) const override;
    std::string RawQueryString() const override;
    std::optional<std::string> Form(std::string_view name) const override;
    size_t FormCount() const override;
    std::string FormItem(size_t index) const override;
    std::optional<std::string> Cookie(std::string_view name) const override;
    std::optional<std::string> CookieKey(std::string_view name,
                                         std::string_view key) const override;
    std::optional<std::string> ServerVariable(std::string_view name) const override;
    const std::vector<UploadedFile>& UploadedFiles() const override;
    // The data to change; the next read cleans and indexes it again.
    RequestData& data() {
        ready_.store(false);
        return d_;
    }

private:
    // Cleans every text of d_ and indexes the form's names, once after each change. Reads
    // may come from several threads at once (an upload companion on threads of its own), so
    // the first one prepares under a lock and the others wait for it.
    void Prepare() const;

    mutable RequestData d_;
    mutable std::atomic<bool> ready_{false};
    mutable std::mutex prepareMutex_;
    // The form's distinct names in first-posted order, each with its joined value, and each
    // lower-cased name's position in that list.
    mutable std::vector<std::string> formValues_;
    mutable std::unordered_map<std::string, size_t> formIndex_;
};

// In-memory scripting context for tests: build the request, read back what was written.
class MemoryContext : public ScriptingContext {
public:
    MemoryContext();
    explicit MemoryContext(RequestData data);
    ~MemoryContext() override;
    Request& GetRequest() override;
    Response& GetResponse() override;

    // Builders. A query "a=1&b=2" sets both the raw query string and the parsed fields.
    MemoryContext& SetQuery(std::string_view rawQuery);
    MemoryContext& AddForm(std::string name, std::string value);
    MemoryContext& AddCookie(std::string name, std::string value);
    MemoryContext& SetServerVariable(std::string name, std::string value);
    MemoryContext& AddFile(UploadedFile file);
    // Sets "PATH_INFO" and "PATH_TRANSLATED" for a page (virtual path and physical path).
    MemoryContext& SetPage(std::string virtualPath, std::string physicalPath = "");

    // What the page produced.
    std::string Body() const;                    // everything written, flushed or not
    const std::vector<std::string>& Flushes() const;  // the chunks each flush sent
    int StatusCode() const;
    std::vector<NameValue> Headers() const;
    const std::vector<CookieOut>& Cookies() const;
    const CookieOut* FindCookie(std::string_view name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kdx::asp
