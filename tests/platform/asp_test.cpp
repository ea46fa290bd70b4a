/*
 * Exercises request lookup, cookies, URL and multipart decoding, and the buffered response without
 * a web server. A MemoryContext is filled through chained builders and read back through the
 * Request and Response it hands out, while the parsing and encoding functions are also called
 * directly, often from tables of cases. Response tests write and flush first, then compare the
 * chunks, headers and cookies the context recorded. Cookie expiry depends on the process's time
 * zone, so the tests that print one hold a TimeZone object while they run.
 */
#include "platform/asp/asp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace kdx::asp {
namespace {

using std::nullopt;

// Runs the body with the process's time zone set to tz, then restores it.
class TimeZone {
  public:
    // The old value is copied into a string because the text getenv points to may not survive the
    // setenv that follows.
    explicit TimeZone(const char* tz) {
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        // The C library keeps its own copy of the zone rules, and tzset makes it read TZ again.
        tzset();
    }
    // TZ goes back to its old value, or is removed if it was not set, so that later tests in the
    // same process see the zone they would have had.
    ~TimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Stays empty when TZ was not set, which differs from TZ set to an empty string.
    std::optional<std::string> old_;
};

// Item stops at the first collection that has the name and joins repeats only within it: "subject"
// gives the two form values without those of the cookie and the server variable.
TEST(RequestLookup, OrderCaseAbsentAndJoining) {
    MemoryContext ctx;
    ctx.SetQuery("Action=20&fid=7&fid=8&empty=&flag")
        .AddForm("action", "99")
        .AddForm("Subject", "Hello")
        .AddForm("subject", "World")
        .AddCookie("KELDRIX", "UID=Admin&PROOF=abc")
        .AddCookie("Subject", "from-cookie")
        .SetServerVariable("PATH_INFO", "/forum/keldrix.asp")
        .SetServerVariable("Subject", "from-server");
    const Request& r = ctx.GetRequest();

    struct Case {
        const char* name;
        // nullopt means the name was not found anywhere; an empty string means it was sent without
        // a value.
        std::optional<std::string> item;
    };
    const Case cases[] = {
        {"action", "20"},                    // query string before form
        {"ACTION", "20"},                    // names ignore case
        {"fid", "7, 8"},                     // repeats joined in sent order
        {"subject", "Hello, World"},         // form before cookies and server variables
        {"empty", ""},                       // present and empty
        {"flag", ""},                        // a name without "="
        {"missing", nullopt},                // absent
        {"keldrix", "UID=Admin&PROOF=abc"},  // the whole cookie text
        {"path_info", "/forum/keldrix.asp"},
    };
    for (const auto& c : cases) EXPECT_EQ(r.Item(c.name), c.item) << c.name;

    // The accessors for one collection do not fall through to another: Form("fid") is absent
    // although the query string holds two values for it.
    EXPECT_EQ(r.QueryString("action"), "20");
    EXPECT_EQ(r.Form("ACTION"), "99");
    EXPECT_EQ(r.Form("fid"), nullopt);
    EXPECT_EQ(r.Cookie("subject"), "from-cookie");
    EXPECT_EQ(r.ServerVariable("subject"), "from-server");
    EXPECT_EQ(r.RawQueryString(), "Action=20&fid=7&fid=8&empty=&flag");
    // Setting the query must also fill the QUERY_STRING server variable, with the same undecoded
    // text.
    EXPECT_EQ(r.ServerVariable("QUERY_STRING"), r.RawQueryString());
}

// The count is of distinct names compared without case, not of posted fields: f12 and F12 share
// one entry, so four fields give three. An entry keeps the place of its name's first appearance.
TEST(RequestLookup, FormFieldsByIndex) {
    MemoryContext ctx;
    ctx.AddForm("f12", "f12").AddForm("m3", "m3").AddForm("F12", "x").AddForm("z", "");
    const Request& r = ctx.GetRequest();
    ASSERT_EQ(r.FormCount(), 3u);
    EXPECT_EQ(r.FormItem(0), "f12, x");
    EXPECT_EQ(r.FormItem(1), "m3");
    // This is the field z, posted empty. An empty result therefore does not tell a field from an
    // index past the end; only FormCount does.
    EXPECT_EQ(r.FormItem(2), "");
    EXPECT_EQ(r.FormItem(3), "");  // past the end
    EXPECT_EQ(MemoryContext().GetRequest().FormCount(), 0u);

    // Fields added after a read are seen by the next one.
    ctx.AddForm("m3", "again").AddForm("new", "n");
    // r was taken before these additions, so the names it answers from must follow the context.
    // The count rises from 3 to 4, not 5, because the second m3 joins the entry at index 1.
    EXPECT_EQ(r.FormCount(), 4u);
    EXPECT_EQ(r.FormItem(1), "m3, again");
    EXPECT_EQ(r.FormItem(3), "n");
    EXPECT_EQ(r.Form("NEW"), "n");
}

TEST(RequestLookup, ManyFieldsKeepTheirOrderAndJoining) {
    // Every name twice, the second time in upper case: each index answers its own name's
    // two values, in posted order.
    MemoryContext ctx;
    // The 10000 posted fields fold into 5000 entries. All upper-case names come after all
    // lower-case ones, so the two values of a name lie 5000 fields apart and joining cannot rely
    // on repeats being neighbours.
    const size_t names = 5000;
    for (size_t i = 0; i < names; ++i) ctx.AddForm("f" + std::to_string(i), std::to_string(i));
    for (size_t i = 0; i < names; ++i) ctx.AddForm("F" + std::to_string(i), "x");
    const Request& r = ctx.GetRequest();
    ASSERT_EQ(r.FormCount(), names);
    // These are the indexes 0, 1, 2500 and 4999; for 2500 both FormItem and Form("f2500") must
    // give "2500, x".
    for (size_t i : {size_t{0}, size_t{1}, names / 2, names - 1}) {
        EXPECT_EQ(r.FormItem(i), std::to_string(i) + ", x") << i;
        EXPECT_EQ(r.Form("f" + std::to_string(i)), std::to_string(i) + ", x") << i;
    }
}

TEST(Cookies, KeysRoundTripThroughHeaders) {
    // Values with the characters that would break the key syntax survive a round trip.
    CookieOut out;
    out.name = "KELDRIX";
    // In the cookie text & parts the keys and = parts a key from its value, so both must be
    // escaped inside a value: "O'Brien & Co=1" is sent as O%27Brien+%26+Co%3D1. Key names are
    // escaped the same way.
    out.keys = {{"UID", "O'Brien & Co=1"}, {"PROOF", "0123abcd"}, {"Ä", "ü%+"}};
    const std::string header = out.HeaderValue();
    // Only the name and value are compared here; everything from the first semicolon on is
    // attributes.
    EXPECT_EQ(
        header.substr(0, header.find(';') == std::string::npos ? header.size() : header.find(';')),
        "KELDRIX=UID=O%27Brien+%26+Co%3D1&PROOF=0123abcd&%C3%84=%C3%BC%25%2B");

    // The header is set between two other cookies with its path attribute still attached, so the
    // parser must pass over that piece and still find the cookie after it.
    RequestData data;
    data.cookies = ParseCookieHeader("other=1; " + header + "; last=\"q\"");
    BasicRequest r(std::move(data));
    EXPECT_EQ(r.CookieKey("keldrix", "uid"), "O'Brien & Co=1");
    EXPECT_EQ(r.CookieKey("KELDRIX", "PROOF"), "0123abcd");
    EXPECT_EQ(r.CookieKey("KELDRIX", "Ä"), "ü%+");
    EXPECT_EQ(r.CookieKey("KELDRIX", "missing"), nullopt);
    // A missing cookie and a missing key in a cookie that exists give the same answer.
    EXPECT_EQ(r.CookieKey("nocookie", "UID"), nullopt);
    EXPECT_EQ(r.Cookie("other"), "1");
    // The quotes around the value sent for this cookie are not part of it.
    EXPECT_EQ(r.Cookie("last"), "q");
}

TEST(Cookies, HeaderValueAttributes) {
    // With UTC as the local zone, the midnight set below is printed without a shift.
    TimeZone tz("UTC");
    CookieOut c;
    c.name = "KELDRIX";
    c.keys = {{"UID", "Admin"}};
    // The path is present from the start, while the other attributes appear only once they are
    // set.
    EXPECT_EQ(c.HeaderValue(), "KELDRIX=UID=Admin; path=/");
    c.expires = DateTime{2025, 3, 9, 0, 0, 0};
    c.httpOnly = true;
    c.sameSite = "Lax";
    c.secure = true;
    EXPECT_EQ(c.HeaderValue(),
              "KELDRIX=UID=Admin; expires=Sun, 09 Mar 2025 00:00:00 GMT; path=/; HttpOnly; "
              "SameSite=Lax; Secure");

    CookieOut plain;
    plain.name = "x";
    plain.value = "a b";
    // An empty path leaves the attribute out altogether.
    plain.path.clear();
    EXPECT_EQ(plain.HeaderValue(), "x=a+b");
}

TEST(Cookies, ExpiryIsLocalTimeSentAsGmt) {
    // A POSIX zone string gives the offset with its sign reversed, so CET-1 is one hour east of
    // Greenwich. Summer time runs from the last Sunday of March to the last Sunday of October, so
    // one hour, not two, is taken off the January date.
    TimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    CookieOut c;
    c.name = "n";
    c.value = "v";
    c.expires = DateTime{2025, 1, 1, 0, 0, 0};  // local midnight is 23:00 GMT the day before
    EXPECT_NE(c.HeaderValue().find("expires=Tue, 31 Dec 2024 23:00:00 GMT"), std::string::npos)
        << c.HeaderValue();
}

TEST(UrlCoding, EncodeAndDecode) {
    // The hyphen, underscore, dot and tilde are escaped too, and a space becomes a plus sign.
    EXPECT_EQ(UrlEncode("aZ09 -_.~/"), "aZ09+%2D%5F%2E%7E%2F");
    EXPECT_EQ(UrlEncode("\xC3\xA9"), "%C3%A9");
    // Hex digits count in either case. A percent sign without two hex digits after it stays as
    // text, so %zz and the cut-off %4 pass through and are no error.
    EXPECT_EQ(UrlDecode("a+b%2B%2b%zz%4"), "a b++%zz%4");
    // The empty piece between the two ampersands gives no pair, but "=v" is kept with an empty
    // name, and "c" without an equals sign gets an empty value.
    const auto pairs = ParseUrlEncoded("a=1&&b=x%3Dy&c&=v&d=");
    const std::vector<NameValue> expected = {
        {"a", "1"}, {"b", "x=y"}, {"c", ""}, {"", "v"}, {"d", ""}};
    EXPECT_EQ(pairs, expected);
}

std::string Multipart(const std::vector<std::string>& parts, const std::string& boundary,
                      bool close = true) {
    // Each entry of parts is the raw text of one part: headers, blank line and data. The line
    // break added after it belongs to the next delimiter, not to the data. With close false the
    // final delimiter is missing, as in a body cut short.
    std::string body;
    for (const auto& p : parts) body += "--" + boundary + "\r\n" + p + "\r\n";
    if (close) body += "--" + boundary + "--\r\n";
    return body;
}

// One body is parsed under three spellings of its content type. Parts with a filename become files
// and the others form fields; the part with an empty filename, which browsers send when no file
// was chosen, becomes neither. Five parts thus give two fields and two files.
TEST(Multipart, FieldsAndFiles) {
    const std::string body = Multipart(
        {
            "Content-Disposition: form-data; name=\"Subject\"\r\n\r\nHi there",
            "Content-Disposition: form-data; name=\"Body\"\r\n\r\nline 1\r\nline 2",
            "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\Users\\me\\a.txt\"\r\n"
            "Content-Type: text/plain\r\n\r\nfile\r\ndata",
            "Content-Disposition: form-data; name=\"second\"; filename=\"/tmp/dir/b.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n",
            "Content-Disposition: form-data; name=\"unchosen\"; filename=\"\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n",
        },
        "----WebKitFormBoundaryX");

    struct Case {
        const char* contentType;
    };
    const Case types[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundaryX"},
        {"multipart/form-data; boundary=\"----WebKitFormBoundaryX\""},
        {"Multipart/Form-Data;charset=utf-8;BOUNDARY=----WebKitFormBoundaryX"},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.contentType);
        std::vector<NameValue> form;
        std::vector<UploadedFile> files;
        ASSERT_EQ(ParseMultipart(t.contentType, body, form, files), BodyStatus::Ok);
        const std::vector<NameValue> expected = {{"Subject", "Hi there"},
                                                 {"Body", "line 1\r\nline 2"}};
        EXPECT_EQ(form, expected);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].fieldName, "file");
        // Only the last component of the sent path is kept, with backslashes as well as slashes
        // counting as separators.
        EXPECT_EQ(files[0].fileName, "a.txt");
        EXPECT_EQ(files[0].contentType, "text/plain");
        // The line break inside the data survives; only the one just before the next delimiter is
        // removed.
        EXPECT_EQ(files[0].data, "file\r\ndata");
        EXPECT_EQ(files[1].fileName, "b.bin");
        EXPECT_EQ(files[1].data, "");  // an empty file is still a file
    }
}

TEST(Multipart, MalformedBodiesLeaveOutputUntouched) {
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\n1";
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
    };
    // In "headers never end" a single line break stands before the delimiter, so no blank line
    // closes the headers of the part. An empty body is refused as well, since it lacks even the
    // closing delimiter.
    const Case cases[] = {
        {"no closing boundary", "multipart/form-data; boundary=B", Multipart({part}, "B", false)},
        {"cut inside a part", "multipart/form-data; boundary=B",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1"},
        {"wrong boundary", "multipart/form-data; boundary=C", Multipart({part}, "B")},
        {"no boundary", "multipart/form-data", Multipart({part}, "B")},
        {"not multipart", "application/x-www-form-urlencoded; boundary=B", Multipart({part}, "B")},
        {"headers never end", "multipart/form-data; boundary=B",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n--B--\r\n"},
        {"empty body", "multipart/form-data; boundary=B", ""},
    };
    for (const auto& c : cases) {
        // The entry placed here beforehand must be the only one left after a failure, so a caller
        // never sees half a form.
        std::vector<NameValue> form = {{"kept", "1"}};
        std::vector<UploadedFile> files;
        EXPECT_EQ(ParseMultipart(c.contentType, c.body, form, files), BodyStatus::Malformed)
            << c.what;
        EXPECT_EQ(form.size(), 1u) << c.what;
        EXPECT_TRUE(files.empty()) << c.what;
    }
    // A preamble before the first boundary is allowed.
    std::vector<NameValue> form;
    std::vector<UploadedFile> files;
    EXPECT_EQ(ParseMultipart("multipart/form-data; boundary=B",
                             "preamble\r\n" + Multipart({part}, "B"), form, files),
              BodyStatus::Ok);
    EXPECT_EQ(form, (std::vector<NameValue>{{"a", "1"}}));
}

TEST(RequestLookup, EveryTextIsCleanedAsItIsRead) {
    // Query and form values arrive URL-decoded, so "%00" and "%FF" are the bytes themselves.
    const std::string fffd = "\xEF\xBF\xBD";
    // Bad bytes are treated in two ways: control characters other than tab and line breaks are
    // dropped, while a byte that is not valid UTF-8 turns into U+FFFD, the three bytes above. So
    // a%00b%FFc reads as "ab", U+FFFD, "c".
    MemoryContext ctx;
    // Texts holding a zero byte are built with an explicit length, because a string made from a
    // bare literal ends at the first zero.
    ctx.SetQuery("q=a%00b%FFc&n%01ame=1")
        .AddForm("Subject", std::string("Hi\0 \x1B[31mthere", 15))
        .AddForm("Body", "line 1\r\n\tline 2 \xC3")
        .AddForm("sub\x7Fject", "second")
        .AddCookie("c", "v\x01")
        .AddCookie("KELDRIX", "UID=Ad%00min%E9")
        .SetServerVariable("HTTP_USER_AGENT", "agent\x02\xFE")
        .AddFile({"fi\x03le", "a\x04.txt", "text/plain", std::string("\0\xFF", 2)});
    const Request& r = ctx.GetRequest();
    EXPECT_EQ(r.QueryString("q"), "ab" + fffd + "c");
    EXPECT_EQ(r.QueryString("name"), "1");
    EXPECT_EQ(r.RawQueryString(), "q=a%00b%FFc&n%01ame=1");  // undecoded, already clean
    // Names are cleaned before they are matched: the field whose name holds the byte 7F becomes
    // "subject" and joins the first one, so three posted fields make two entries.
    EXPECT_EQ(r.Form("subject"), "Hi [31mthere, second");
    EXPECT_EQ(r.Item("body"), "line 1\r\n\tline 2 " + fffd);
    ASSERT_EQ(r.FormCount(), 2u);
    EXPECT_EQ(r.FormItem(0), "Hi [31mthere, second");
    EXPECT_EQ(r.Cookie("c"), "v");
    // The stored cookie text still holds %00 and %E9 as escapes. The bad bytes appear only when
    // the key is decoded, so cleaning has to come after that step.
    EXPECT_EQ(r.CookieKey("KELDRIX", "UID"), "Admin" + fffd);
    EXPECT_EQ(r.ServerVariable("HTTP_USER_AGENT"), "agent" + fffd);
    ASSERT_EQ(r.UploadedFiles().size(), 1u);
    EXPECT_EQ(r.UploadedFiles()[0].fieldName, "file");
    EXPECT_EQ(r.UploadedFiles()[0].fileName, "a.txt");
    EXPECT_EQ(r.UploadedFiles()[0].data, std::string("\0\xFF", 2));  // the bytes as sent
}

// A form of n fields "fI=I" in the body form of the given content type.
std::string FormBody(bool multipart, size_t n) {
    // Every value is 1 and only the names carry the index: two url-encoded fields give
    // "f0=1&f1=1". As no name repeats, n is also the number of pairs.
    std::string body;
    for (size_t i = 0; i < n; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (multipart)
            body += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n1\r\n";
        else
            body += (i ? "&" : "") + name + "=1";
    }
    if (multipart) body += "--B--\r\n";
    return body;
}

// The bound is inclusive: with a bound of 3, three fields pass and a fourth refuses the whole
// form, in both encodings.
TEST(FormBody, TheFieldBoundRefusesALargerFormAndKeepsNothingOfIt) {
    struct Case {
        const char* what;
        bool multipart;
        size_t fields;
        size_t bound;
        BodyStatus status;
    };
    const Case cases[] = {
        {"url-encoded at the bound", false, 3, 3, BodyStatus::Ok},
        {"url-encoded one past", false, 4, 3, BodyStatus::TooManyFields},
        {"multipart at the bound", true, 3, 3, BodyStatus::Ok},
        {"multipart one past", true, 4, 3, BodyStatus::TooManyFields},
        {"url-encoded at the default bound", false, kMaxFormFields, kMaxFormFields, BodyStatus::Ok},
        {"url-encoded past the default bound", false, kMaxFormFields + 1, kMaxFormFields,
         BodyStatus::TooManyFields},
        {"multipart past the default bound", true, kMaxFormFields + 1, kMaxFormFields,
         BodyStatus::TooManyFields},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RequestData data;
        // The bound counts the fields of the body, not entries already present: three fields with
        // a bound of 3 succeed and leave four entries, while a refusal leaves just this one.
        data.form = {{"kept", "1"}};
        const std::string type =
            c.multipart ? "multipart/form-data; boundary=B" : "application/x-www-form-urlencoded";
        EXPECT_EQ(ParseFormBody(type, FormBody(c.multipart, c.fields), data, c.bound), c.status);
        EXPECT_EQ(data.form.size(), 1 + (c.status == BodyStatus::Ok ? c.fields : 0));
    }
    // Empty pairs are no fields.
    RequestData data;
    // The ampersands cut this body into seven pieces, five of them empty. With a bound of 2 it
    // would be refused if empty pieces counted.
    EXPECT_EQ(ParseFormBody("application/x-www-form-urlencoded", "&&a=1&&b=2&&", data, 2),
              BodyStatus::Ok);
    EXPECT_EQ(data.form, (std::vector<NameValue>{{"a", "1"}, {"b", "2"}}));

    EXPECT_EQ(HttpStatusOf(BodyStatus::Ok), 200);
    EXPECT_EQ(HttpStatusOf(BodyStatus::Malformed), 400);
    EXPECT_EQ(HttpStatusOf(BodyStatus::TooManyFields), 413);
}

// The media type is matched without regard to case or the parameters after it. Ok does not mean
// that fields were read, since a body of another type gives Ok with an empty form. Once the type
// says multipart, though, a body without delimiters is malformed.
TEST(FormBody, TheContentTypeChoosesTheParser) {
    struct Case {
        const char* contentType;
        std::string body;
        BodyStatus status;
        size_t fields;
    };
    const Case cases[] = {
        {"application/x-www-form-urlencoded", "a=1&b=2", BodyStatus::Ok, 2},
        {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", "a=1", BodyStatus::Ok, 1},
        {"multipart/form-data; boundary=B", FormBody(true, 2), BodyStatus::Ok, 2},
        {"multipart/form-data; boundary=B", "a=1", BodyStatus::Malformed, 0},
        {"text/plain", "a=1", BodyStatus::Ok, 0},  // not a form: left unread
        {"", "a=1", BodyStatus::Ok, 0},
    };
    for (const auto& c : cases) {
        // Fresh data for each row, so the size checked below counts only fields from this body.
        RequestData data;
        EXPECT_EQ(ParseFormBody(c.contentType, c.body, data), c.status) << c.contentType;
        EXPECT_EQ(data.form.size(), c.fields) << c.contentType;
    }
}

TEST(MemoryResponse, BufferedWritesAndFlushes) {
    MemoryContext ctx;
    Response& r = ctx.GetResponse();
    EXPECT_TRUE(r.Buffer());
    r.SetStatus(404);
    r.AddHeader("X-A", "1");
    r.Write("one");
    r.Write("two");
    EXPECT_FALSE(r.HeadersSent());
    // Cookie hands out a reference and makes the cookie on first use, so its keys can be added in
    // place.
    r.Cookie("KELDRIX").keys.emplace_back("UID", "Admin");
    // The first flush sends the headers, which fixes the status, headers and cookies set up to
    // here.
    r.Flush();
    EXPECT_TRUE(r.HeadersSent());
    r.Write("three");
    r.Flush();
    // After the first byte went out, status, headers and cookies stay as they were.
    r.SetStatus(500);
    r.AddHeader("X-B", "2");
    r.SetContentType("text/plain");
    // The call must still return something that can be written to after the headers have gone, yet
    // nothing written to it may reach the recorded cookies.
    r.Cookie("late").value = "x";
    r.Cookie("KELDRIX").keys.emplace_back("PROOF", "p");
    r.Write("four");

    EXPECT_EQ(ctx.Body(), "onetwothreefour");
    // "four" was written after the last flush, so it is part of the body but of no chunk.
    EXPECT_EQ(ctx.Flushes(), (std::vector<std::string>{"onetwo", "three"}));
    EXPECT_EQ(ctx.StatusCode(), 404);
    EXPECT_EQ(ctx.Headers(), (std::vector<NameValue>{{"X-A", "1"}}));
    ASSERT_EQ(ctx.Cookies().size(), 1u);
    ASSERT_NE(ctx.FindCookie("keldrix"), nullptr);
    EXPECT_EQ(ctx.FindCookie("keldrix")->keys.size(), 1u);
    EXPECT_EQ(ctx.FindCookie("late"), nullptr);
}

TEST(MemoryResponse, UnbufferedWritesAreChunks) {
    MemoryContext ctx;
    Response& r = ctx.GetResponse();
    // This comes before any output, because a content type set after the first byte is ignored.
    r.SetContentType("text/html");
    r.Write("held");
    r.SetBuffer(false);  // what was held goes out first
    r.Write("a");
    r.Write("b");
    // With buffering off each Write makes a chunk of its own, without a call to Flush.
    EXPECT_EQ(ctx.Flushes(), (std::vector<std::string>{"held", "a", "b"}));
    EXPECT_EQ(ctx.Body(), "heldab");
    EXPECT_EQ(ctx.Headers(), (std::vector<NameValue>{{"Content-Type", "text/html"}}));
}

// The second SetPage replaces the first as a whole: called without a file path, it leaves
// PATH_TRANSLATED empty instead of keeping the earlier page's path.
TEST(MemoryContextBuilders, PageAndFiles) {
    MemoryContext ctx;
    ctx.SetPage("/forum/keldrix.asp", "/srv/f1/webdir/keldrix.asp")
        .SetPage("/forum/kdxadmin.asp")
        .AddFile({"file", "a.txt", "text/plain", "x"});
    const Request& r = ctx.GetRequest();
    EXPECT_EQ(r.ServerVariable("PATH_INFO"), "/forum/kdxadmin.asp");
    EXPECT_EQ(r.ServerVariable("path_translated"), "");
    ASSERT_EQ(r.UploadedFiles().size(), 1u);
    EXPECT_EQ(r.UploadedFiles()[0].fileName, "a.txt");
}

}  // namespace
}  // namespace kdx::asp
