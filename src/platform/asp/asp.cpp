/*
 * Turns the raw text of a web request (URL-encoded fields, cookies, multipart bodies) into
 * name/value lists, answers lookups on them and formats response cookies. The parsers only split
 * and decode; BasicRequest cleans the texts and builds its form index once, in Prepare, which its
 * lookups run before they read the data. MemoryContext joins such a request to a response held in
 * memory, which records body, flushes, headers and cookies for the caller to inspect. In that
 * response a single "sent" flag decides whether status, headers and cookies can still change.
 */
#include "platform/asp/asp.h"

#include <time.h>

namespace kdx::asp {

namespace {

// Returns -1 for a character that is not a hex digit, which UrlDecode uses to tell a real escape
// from a stray "%".
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The result is a view into the caller's text, so it must not outlive it. Only spaces and tabs go;
// CR and LF stay.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Every value of a name (ignoring case) joined by ", "; nullopt when the name is absent.
std::optional<std::string> Lookup(const std::vector<NameValue>& list, std::string_view name) {
    std::optional<std::string> out;
    for (const auto& [n, v] : list) {
        if (!vb::EqualsNoCase(n, name)) continue;
        // Testing the optional rather than the text keeps empty values: "a=&a=2" gives ", 2".
        if (out)
            out->append(", ").append(v);
        else
            out = v;
    }
    return out;
}

std::optional<std::string> First(const std::vector<NameValue>& list, std::string_view name) {
    for (const auto& [n, v] : list)
        if (vb::EqualsNoCase(n, name)) return v;
    return std::nullopt;
}

// The value of a parameter of a header such as `form-data; name="a"; filename="b"`.
// Parameter names ignore case; a quoted value ends at the next double quote.
std::optional<std::string> HeaderParam(std::string_view header, std::string_view param) {
    // Whatever stands before the first semicolon is the header's main value and is skipped;
    // without a semicolon there are no parameters.
    size_t pos = header.find(';');
    while (pos != std::string_view::npos) {
        ++pos;
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t')) ++pos;
        const size_t eq = header.find('=', pos);
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view name = TrimBlanks(header.substr(pos, eq - pos));
        size_t vstart = eq + 1;
        std::string value;
        size_t next;
        if (vstart < header.size() && header[vstart] == '"') {
            const size_t close = header.find('"', vstart + 1);
            if (close == std::string_view::npos) return std::nullopt;
            value = std::string(header.substr(vstart + 1, close - vstart - 1));
            // The search for the next semicolon starts at the closing quote, so name="a;b" is read
            // as one value.
            next = header.find(';', close);
        } else {
            next = header.find(';', vstart);
            value = std::string(TrimBlanks(header.substr(
                vstart, next == std::string_view::npos ? std::string_view::npos : next - vstart)));
        }
        if (vb::EqualsNoCase(name, param)) return value;
        pos = next;
    }
    return std::nullopt;
}

// The directory part of a browser-sent file name goes, whichever separator it used.
std::string BaseName(std::string_view name) {
    // "C:\docs\a.txt" and "docs/a.txt" both give "a.txt"; a name that ends in a separator gives an
    // empty text.
    const size_t cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A local date and time in the cookie date form, converted to GMT.
std::string HttpDate(const DateTime& local) {
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    // A negative value makes mktime work out itself whether daylight saving time applies on that
    // date.
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    struct tm gmt {};
    gmtime_r(&t, &gmt);
    char buf[64];
    // The names come from the fixed English tables because strftime would follow the locale. In a
    // zone two hours ahead of GMT, 2024-03-01 01:30 gives "Thu, 29 Feb 2024 23:30:00 GMT".
    snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[gmt.tm_wday % 7],
             gmt.tm_mday, kMonths[gmt.tm_mon % 12], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min,
             gmt.tm_sec);
    return buf;
}

}  // namespace

// ---- parsing ----

std::string UrlDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
                   HexValue(s[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign. It is appended directly and not read
            // again, so it does not turn into a space.
            out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            // Skips the two digits; the loop's own ++i steps over the "%".
            i += 2;
        } else {
            out.push_back(c);  // a stray "%" stays as it is
        }
    }
    return out;
}

std::string UrlEncode(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The longest case is three output characters for one input byte, so the text never has to
    // grow.
    out.reserve(s.size() * 3);
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Only ASCII letters and digits pass unchanged; even "-" becomes "%2D".
        if (IsAlnum(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // The high four bits come first. The unsigned copy matters here: a negative char would
            // give an index outside the table.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

int HttpStatusOf(BodyStatus status) {
    switch (status) {
        case BodyStatus::Ok:
            return 200;
        case BodyStatus::Malformed:
            return 400;
        case BodyStatus::TooManyFields:
            return 413;
    }
    // Reached only by a value outside the enumerators; it is treated like a malformed body.
    return 400;
}

BodyStatus ParseUrlEncoded(std::string_view body, std::vector<NameValue>& out, size_t maxFields) {
    // Fields are gathered in a local list first, so the caller's list is untouched when the limit
    // is exceeded.
    std::vector<NameValue> fields;
    size_t pos = 0;
    // "<=" lets the last pair, which has no "&" after it, be handled like the others; pos then
    // becomes size + 1 and ends the loop. "a=1&&b" gives a with "1" and b with an empty value,
    // since empty pairs are skipped.
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos) amp = body.size();
        const std::string_view pair = body.substr(pos, amp - pos);
        if (!pair.empty()) {
            // Checked before adding, so exactly maxFields fields are accepted and the next one
            // fails.
            if (fields.size() == maxFields) return BodyStatus::TooManyFields;
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                fields.emplace_back(UrlDecode(pair), std::string());
            else
                fields.emplace_back(UrlDecode(pair.substr(0, eq)), UrlDecode(pair.substr(eq + 1)));
        }
        pos = amp + 1;
    }
    out.insert(out.end(), std::make_move_iterator(fields.begin()),
               std::make_move_iterator(fields.end()));
    return BodyStatus::Ok;
}

std::vector<NameValue> ParseUrlEncoded(std::string_view body) {
    std::vector<NameValue> out;
    // The largest size_t serves as "no limit", so the status can be ignored.
    ParseUrlEncoded(body, out, static_cast<size_t>(-1));
    return out;
}

std::vector<NameValue> ParseCookieHeader(std::string_view header) {
    std::vector<NameValue> out;
    size_t pos = 0;
    while (pos <= header.size()) {
        size_t semi = header.find(';', pos);
        if (semi == std::string_view::npos) semi = header.size();
        const std::string_view item = TrimBlanks(header.substr(pos, semi - pos));
        const size_t eq = item.find('=');
        // Items without "=" or with nothing before it are dropped: "a=1; b; =2" yields only a.
        if (!item.empty() && eq != std::string_view::npos && eq > 0) {
            std::string_view value = TrimBlanks(item.substr(eq + 1));
            // The length test keeps a value that is a single quote mark from counting as both its
            // opening and closing quote.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // Values stay encoded: a cookie with keys is split on "&" before decoding.
            out.emplace_back(std::string(TrimBlanks(item.substr(0, eq))), std::string(value));
        }
        pos = semi + 1;
    }
    return out;
}

BodyStatus ParseMultipart(std::string_view contentType, std::string_view body,
                          std::vector<NameValue>& form, std::vector<UploadedFile>& files,
                          size_t maxParts) {
    constexpr BodyStatus kMalformed = BodyStatus::Malformed;
    const size_t semi = contentType.find(';');
    if (!vb::EqualsNoCase(TrimBlanks(contentType.substr(0, semi)), "multipart/form-data"))
        return kMalformed;
    const auto boundary = HeaderParam(contentType, "boundary");
    // A boundary is required because parts cannot be told apart without one; one longer than 200
    // bytes is refused.
    if (!boundary || boundary->empty() || boundary->size() > 200) return kMalformed;
    const std::string delimiter = "--" + *boundary;

    // The first delimiter opens the body (after an optional preamble); every later one follows
    // a CRLF.
    size_t pos;
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = delimiter.size();
    } else {
        const size_t first = body.find("\r\n" + delimiter);
        if (first == std::string_view::npos) return kMalformed;
        // The 2 is the CRLF before the delimiter, so pos ends up right after the boundary text in
        // both cases.
        pos = first + 2 + delimiter.size();
    }

    // Results are collected here and handed over only at the end, so a body that fails halfway
    // adds nothing to the caller's lists.
    std::vector<NameValue> newForm;
    std::vector<UploadedFile> newFiles;
    // The CRLF before a delimiter belongs to the delimiter, so it does not end up in the content
    // of a field or file.
    const std::string next = "\r\n" + delimiter;
    size_t parts = 0;
    while (true) {
        // After a delimiter: "--" closes the body, CRLF opens a part.
        if (body.substr(pos, 2) == "--") break;
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (body.substr(pos, 2) != "\r\n") return kMalformed;
        pos += 2;
        // Each part counts, including files and parts that are dropped below, so the limit bounds
        // the work and not just the results.
        if (++parts > maxParts) return BodyStatus::TooManyFields;
        const size_t partEnd = body.find(next, pos);
        if (partEnd == std::string_view::npos) return kMalformed;  // no closing delimiter
        // The headers end is looked for inside the part only, so every byte is read once.
        const std::string_view part = body.substr(pos, partEnd - pos);
        std::string_view headers, content;
        if (part.substr(0, 2) == "\r\n") {  // a part without headers
            content = part.substr(2);
        } else {
            const size_t headersEnd = part.find("\r\n\r\n");
            if (headersEnd == std::string_view::npos) return kMalformed;
            headers = part.substr(0, headersEnd);
            // The 4 is the CRLF that ends the last header plus the blank line; the content is
            // taken byte for byte from there.
            content = part.substr(headersEnd + 4);
        }
        std::string disposition, type;
        size_t hpos = 0;
        // Without headers the loop does not run. For the last line eol is the end of the text, so
        // hpos goes past it and the loop stops.
        while (hpos <= headers.size() && !headers.empty()) {
            size_t eol = headers.find("\r\n", hpos);
            if (eol == std::string_view::npos) eol = headers.size();
            const std::string_view line = headers.substr(hpos, eol - hpos);
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                const std::string_view name = TrimBlanks(line.substr(0, colon));
                const std::string_view value = TrimBlanks(line.substr(colon + 1));
                // If a header occurs twice in a part, the later one wins.
                if (vb::EqualsNoCase(name, "Content-Disposition")) disposition = value;
                if (vb::EqualsNoCase(name, "Content-Type")) type = value;
            }
            hpos = eol + 2;
        }
        const auto fieldName = HeaderParam(disposition, "name");
        const auto fileName = HeaderParam(disposition, "filename");
        // A part without a name is passed over without failing the body.
        if (fieldName) {
            if (fileName) {
                // A file input left empty sends filename="": no file was chosen.
                const std::string base = BaseName(*fileName);
                if (!base.empty())
                    newFiles.push_back({*fieldName, base, type, std::string(content)});
            } else {
                newForm.emplace_back(*fieldName, std::string(content));
            }
        }
        // Moves to just behind the delimiter, where the top of the loop expects "--" or a CRLF.
        pos = partEnd + next.size();
    }
    form.insert(form.end(), newForm.begin(), newForm.end());
    files.insert(files.end(), std::make_move_iterator(newFiles.begin()),
                 std::make_move_iterator(newFiles.end()));
    return BodyStatus::Ok;
}

BodyStatus ParseFormBody(std::string_view contentType, std::string_view body, RequestData& data,
                         size_t maxFields) {
    // Only the media type is compared, so "; charset=utf-8" after it does no harm.
    const std::string_view type = TrimBlanks(contentType.substr(0, contentType.find(';')));
    if (vb::EqualsNoCase(type, "application/x-www-form-urlencoded"))
        return ParseUrlEncoded(body, data.form, maxFields);
    if (vb::EqualsNoCase(type, "multipart/form-data"))
        return ParseMultipart(contentType, body, data.form, data.files, maxFields);
    // Other content types are not an error; the form and file lists simply stay as they were.
    return BodyStatus::Ok;
}

// ---- CookieOut ----

std::string CookieOut::HeaderValue() const {
    std::string out = name + "=";
    // When there are keys, the plain value is not sent.
    if (keys.empty()) {
        out += UrlEncode(value);
    } else {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i) out += '&';
            // Each part is encoded by itself, so "&" and "=" inside it cannot be mistaken for
            // separators. Cookie c with keys a = "1" and b = "x y" starts as "c=a=1&b=x+y";
            // CookieKey splits such a value again.
            out += UrlEncode(keys[i].first) + "=" + UrlEncode(keys[i].second);
        }
    }
    if (expires) out += "; expires=" + HttpDate(*expires);
    if (!path.empty()) out += "; path=" + path;
    if (httpOnly) out += "; HttpOnly";
    if (!sameSite.empty()) out += "; SameSite=" + sameSite;
    if (secure) out += "; Secure";
    return out;
}

// ---- BasicRequest ----

void BasicRequest::Prepare() const {
    // The fast path for later calls. The acquire load pairs with the release store at the end, so
    // a thread that sees true also sees the cleaned texts and the index.
    if (ready_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(prepareMutex_);
    // Another thread may have finished while this one waited for the lock; the mutex already
    // orders memory here, so a relaxed load is enough.
    if (ready_.load(std::memory_order_relaxed)) return;
    auto cleanAll = [](std::vector<NameValue>& list) {
        for (auto& [n, v] : list) {
            vb::CleanTextInPlace(n);
            vb::CleanTextInPlace(v);
        }
    };
    vb::CleanTextInPlace(d_.rawQuery);
    cleanAll(d_.query);
    cleanAll(d_.form);
    cleanAll(d_.cookies);
    cleanAll(d_.serverVariables);
    for (auto& f : d_.files) {
        vb::CleanTextInPlace(f.fieldName);
        vb::CleanTextInPlace(f.fileName);
        vb::CleanTextInPlace(f.contentType);
    }
    // The index is built after cleaning, so names that become equal through cleaning share one
    // entry.
    formValues_.clear();
    formIndex_.clear();
    for (const auto& [name, value] : d_.form) {
        // The index maps a lower-cased name to its place in formValues_, which keeps the order of
        // first appearance. "a=1&b=2&A=3" gives two values, "1, 3" and "2".
        const auto [it, added] = formIndex_.try_emplace(vb::LCase(name), formValues_.size());
        if (added)
            formValues_.push_back(value);
        else
            formValues_[it->second].append(", ").append(value);
    }
    // Must stay the last step, since other threads read without the lock as soon as they see it.
    ready_.store(true, std::memory_order_release);
}

std::optional<std::string> BasicRequest::Item(std::string_view name) const {
    // The order decides who wins when several collections hold the name. Presence is what is
    // tested, so an empty query value still hides a form field.
    if (auto v = QueryString(name)) return v;
    if (auto v = Form(name)) return v;
    if (auto v = Cookie(name)) return v;
    return ServerVariable(name);
}

std::optional<std::string> BasicRequest::QueryString(std::string_view name) const {
    Prepare();
    return Lookup(d_.query, name);
}

std::string BasicRequest::RawQueryString() const {
    Prepare();
    // The text is cleaned but still URL-encoded, unlike the values of QueryString.
    return d_.rawQuery;
}

std::optional<std::string> BasicRequest::Form(std::string_view name) const {
    Prepare();
    // The name is lower-cased the same way as the keys in Prepare; values of repeated fields were
    // joined there already.
    const auto it = formIndex_.find(vb::LCase(name));
    if (it == formIndex_.end()) return std::nullopt;
    return formValues_[it->second];
}

size_t BasicRequest::FormCount() const {
    Prepare();
    // Counts distinct names, not submitted fields: three fields called "a" count as one.
    return formValues_.size();
}

std::string BasicRequest::FormItem(size_t index) const {
    Prepare();
    // The index starts at 0, in order of first appearance; one past the end gives an empty text.
    return index < formValues_.size() ? formValues_[index] : std::string();
}

const std::vector<UploadedFile>& BasicRequest::UploadedFiles() const {
    Prepare();
    return d_.files;
}

std::optional<std::string> BasicRequest::Cookie(std::string_view name) const {
    Prepare();
    // A browser sends the most specific cookie of a name first.
    return First(d_.cookies, name);
}

std::optional<std::string> BasicRequest::CookieKey(std::string_view name,
                                                   std::string_view key) const {
    // The stored value is still encoded and is split first: from "u=1&n=a%26b" the key "n" gives
    // "a&b". The first matching key is returned.
    const auto cookie = Cookie(name);
    if (!cookie) return std::nullopt;
    // Keys are decoded here, so what they decode to is cleaned here.
    for (const auto& [k, v] : ParseUrlEncoded(*cookie))
        if (vb::EqualsNoCase(vb::CleanText(k), key)) return vb::CleanText(v);
    return std::nullopt;
}

std::optional<std::string> BasicRequest::ServerVariable(std::string_view name) const {
    Prepare();
    return First(d_.serverVariables, name);
}

// ---- MemoryContext ----

namespace {

// Stands in for a connection: body_ collects everything written, held_ what waits for a flush, and
// flushes_ each piece as it would have gone out. Once sent_ is true, changes to status, headers,
// content type and buffering are ignored.
class MemoryResponse : public Response {
  public:
    void Write(std::string_view text) override {
        body_.append(text);
        if (buffer_) {
            held_.append(text);
        } else if (!text.empty()) {
            flushes_.emplace_back(text);
            sent_ = true;
        }
    }
    bool Buffer() const override { return buffer_; }
    void SetBuffer(bool buffered) override {
        if (sent_ || buffered == buffer_) return;
        // Held text goes out before the mode changes; otherwise later direct writes would overtake
        // it.
        if (!buffered) Flush();
        buffer_ = buffered;
    }
    void Flush() override {
        if (!held_.empty()) flushes_.push_back(std::move(held_));
        // A moved-from string has no guaranteed content, so it is emptied explicitly before reuse.
        held_.clear();
        // Set even when nothing was held: a flush ends the header phase by itself.
        sent_ = true;
    }
    bool HeadersSent() const override { return sent_; }
    void SetStatus(int code, std::string_view) override {
        if (!sent_) status_ = code;
    }
    void AddHeader(std::string_view name, std::string_view value) override {
        if (!sent_) headers_.emplace_back(std::string(name), std::string(value));
    }
    void SetContentType(std::string_view type) override {
        if (!sent_) contentType_ = std::string(type);
    }
    CookieOut& Cookie(std::string_view name) override {
        // Asking again for a name, in whatever case, returns the same cookie, so its value, keys
        // and path can be set in separate calls.
        if (!sent_)
            for (auto& c : cookies_)
                if (vb::EqualsNoCase(c.name, name)) return c;
        if (sent_) {
            // Too late to send a cookie: the caller writes into a cookie that goes nowhere.
            scratch_ = CookieOut();
            // The scratch cookie is reset on each late call, so nothing carries over from the one
            // before, and it is not listed among the cookies.
            scratch_.name = std::string(name);
            return scratch_;
        }
        cookies_.emplace_back();
        cookies_.back().name = std::string(name);
        return cookies_.back();
    }

    bool buffer_ = true;
    bool sent_ = false;
    int status_ = 200;
    std::string body_, held_, contentType_;
    std::vector<std::string> flushes_;
    std::vector<NameValue> headers_;
    std::vector<CookieOut> cookies_;
    CookieOut scratch_;
};

// Replaces the value of the first entry with that name, ignoring case, and keeps the spelling it
// was stored under; a new name is added at the end.
void SetOne(std::vector<NameValue>& list, std::string name, std::string value) {
    for (auto& [n, v] : list)
        if (vb::EqualsNoCase(n, name)) {
            v = std::move(value);
            return;
        }
    list.emplace_back(std::move(name), std::move(value));
}

}  // namespace

struct MemoryContext::Impl {
    explicit Impl(RequestData data) : request(std::move(data)) {}
    BasicRequest request;
    MemoryResponse response;
};

MemoryContext::MemoryContext() : impl_(std::make_unique<Impl>(RequestData())) {}
MemoryContext::MemoryContext(RequestData data) : impl_(std::make_unique<Impl>(std::move(data))) {}
// Defined here, where Impl is a complete type, because destroying it needs the full definition.
MemoryContext::~MemoryContext() = default;

Request& MemoryContext::GetRequest() {
    return impl_->request;
}
Response& MemoryContext::GetResponse() {
    return impl_->response;
}

MemoryContext& MemoryContext::SetQuery(std::string_view rawQuery) {
    // Sets the raw text, the parsed list and QUERY_STRING together so the three agree. The parsed
    // list is replaced, not extended.
    auto& d = impl_->request.data();
    d.rawQuery = std::string(rawQuery);
    d.query = ParseUrlEncoded(rawQuery);
    SetOne(d.serverVariables, "QUERY_STRING", d.rawQuery);
    return *this;
}

MemoryContext& MemoryContext::AddForm(std::string name, std::string value) {
    // The value is stored as given, without URL-decoding. Adding a name twice keeps both, and Form
    // later joins them with ", ".
    impl_->request.data().form.emplace_back(std::move(name), std::move(value));
    return *this;
}

MemoryContext& MemoryContext::AddCookie(std::string name, std::string value) {
    // A value with keys has to be passed in its encoded form, such as "a=1&b=2", because CookieKey
    // decodes it on reading.
    impl_->request.data().cookies.emplace_back(std::move(name), std::move(value));
    return *this;
}

MemoryContext& MemoryContext::SetServerVariable(std::string name, std::string value) {
    SetOne(impl_->request.data().serverVariables, std::move(name), std::move(value));
    return *this;
}

MemoryContext& MemoryContext::AddFile(UploadedFile file) {
    // No form field is added along with the file, just as ParseMultipart keeps the two apart.
    impl_->request.data().files.push_back(std::move(file));
    return *this;
}

MemoryContext& MemoryContext::SetPage(std::string virtualPath, std::string physicalPath) {
    auto& vars = impl_->request.data().serverVariables;
    SetOne(vars, "PATH_INFO", std::move(virtualPath));
    SetOne(vars, "PATH_TRANSLATED", std::move(physicalPath));
    return *this;
}

std::string MemoryContext::Body() const {
    // Includes text that is still held and has not been flushed, so it can be longer than the
    // flushed pieces together.
    return impl_->response.body_;
}
const std::vector<std::string>& MemoryContext::Flushes() const {
    return impl_->response.flushes_;
}
int MemoryContext::StatusCode() const {
    return impl_->response.status_;
}

std::vector<NameValue> MemoryContext::Headers() const {
    std::vector<NameValue> out = impl_->response.headers_;
    // The content type is kept apart from the other headers and is appended last, only if one was
    // set.
    if (!impl_->response.contentType_.empty())
        out.emplace_back("Content-Type", impl_->response.contentType_);
    return out;
}

const std::vector<CookieOut>& MemoryContext::Cookies() const {
    return impl_->response.cookies_;
}

const CookieOut* MemoryContext::FindCookie(std::string_view name) const {
    // The pointer refers to an entry of the response's own list. Cookies requested after the
    // headers were sent are not found, as they live only in the scratch cookie.
    for (const auto& c : impl_->response.cookies_)
        if (vb::EqualsNoCase(c.name, name)) return &c;
    return nullptr;
}

}  // namespace kdx::asp
