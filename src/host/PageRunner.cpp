/*
 * Turns an entry page into a flat list of steps and plays that list against one request's context.
 * Parse cuts the text at the block marks and hands each line of a block to ParseStatement, which
 * tokenizes it and appends at most one Step. Load keeps the parsed Page in a cache guarded by mu_,
 * Run executes its steps in order, and PropertyText searches the same steps without executing
 * them. A Page is const once parsed, so several requests can run one copy at a time; what changes
 * during a run lives in Run's locals and in the context.
 */
#include "host/PageRunner.h"

#include <sys/stat.h>

#include <charconv>
#include <exception>
#include <optional>
#include <vector>

#include "frame/mglobal.h"
#include "platform/companions/com.h"
#include "platform/companions/current_context.h"
#include "platform/fs/fs.h"
#include "platform/variant/variant.h"

namespace kdx::host {

// One action of a parsed page. Which fields hold something depends on kind, which has no default,
// so it must be set before the step is stored.
struct Step {
    enum class Kind { Text, Create, Let, Buffer, Forget };
    Kind kind;
    int line = 0;
    std::string text;      // Text: the text; Create: the ProgID
    // Lower-cased by the parser, because Run looks names up by exact match while the page may
    // write them in any case.
    std::string variable;  // Create, Let, Forget
    std::string property;  // Let
    Variant value;         // Let, Buffer
};

struct Page {
    std::vector<Step> steps;
};

// A parsed page with the stamp it was loaded under. Load replaces the whole entry rather than
// altering it, and the shared pointer keeps an old page alive for a request still running it.
struct PageRunner::Cached {
    int64_t size = -1;
    int64_t mtimeNs = 0;
    std::shared_ptr<const Page> page;
};

namespace {

struct Token {
    enum class Kind { Word, String, Number, Punct, End };
    Kind kind = Kind::End;
    std::string text;  // Word: as written; String: the value; Punct: the character
};

// Splits one statement line into tokens; a "'" outside a text starts a comment.
bool Tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // Parse splits blocks at line feeds only, so lines of a CRLF page may still carry their
        // carriage return.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '\'') {
            break;
        } else if (c == '"') {
            std::string s;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote stands for one quote and does not end the text: "a""b"
                    // yields a"b.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        s += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                s += line[i++];
            }
            if (!closed) {
                error = "unterminated string constant";
                return false;
            }
            out.push_back({Token::Kind::String, s});
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = i;
            while (i < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) {
                ++i;
            }
            // Numbers take digits and dots alone, so a sign arrives as its own Punct token and
            // Literal joins the two. A dot starts a number only when a digit follows, which leaves
            // the dot of x.Property to the punctuation branch below.
            out.push_back({Token::Kind::Word, std::string(line.substr(start, i - start))});
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < line.size() &&
                    std::isdigit(static_cast<unsigned char>(line[i + 1])))) {
            size_t start = i;
            while (i < line.size() &&
                   (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.')) {
                ++i;
            }
            out.push_back({Token::Kind::Number, std::string(line.substr(start, i - start))});
        } else if (c == '.' || c == '=' || c == '(' || c == ')' || c == ',' || c == '-') {
            out.push_back({Token::Kind::Punct, std::string(1, c)});
            ++i;
        } else {
            error = std::string("unexpected character '") + c + "'";
            return false;
        }
    }
    return true;
}

// An empty word matches any Word token. The bounds test lets callers probe positions past the end
// of a short statement.
bool IsWord(const std::vector<Token>& t, size_t i, std::string_view word = "") {
    return i < t.size() && t[i].kind == Token::Kind::Word &&
           (word.empty() || vb::EqualsNoCase(t[i].text, word));
}

bool IsPunct(const std::vector<Token>& t, size_t i, char p) {
    return i < t.size() && t[i].kind == Token::Kind::Punct && t[i].text[0] == p;
}

// A literal from token i to the end of the line.
std::optional<Variant> Literal(const std::vector<Token>& t, size_t i) {
    // Requiring the literal to be the last token refuses trailing text, as in x.P = 5 6. A quoted
    // "True" stays a text; only the bare word becomes a Boolean.
    if (i + 1 == t.size() && t[i].kind == Token::Kind::String) return Variant(t[i].text);
    if (i + 1 == t.size() && IsWord(t, i, "True")) return Variant(true);
    if (i + 1 == t.size() && IsWord(t, i, "False")) return Variant(false);
    bool negative = false;
    if (IsPunct(t, i, '-')) {
        negative = true;
        ++i;
    }
    // The size test must come first: after a lone "-" the index stands one past the last token.
    if (i + 1 != t.size() || t[i].kind != Token::Kind::Number) return std::nullopt;
    const std::string& n = t[i].text;
    if (n.find('.') == std::string::npos) {
        int64_t v = 0;
        auto r = std::from_chars(n.data(), n.data() + n.size(), v);
        if (r.ec == std::errc() && r.ptr == n.data() + n.size()) {
            v = negative ? -v : v;
            // The sign is applied before the range test, so -2147483648 still becomes a 32-bit
            // integer, while 3000000000 becomes a double. Digits too many for 64 bits fail
            // from_chars and go on to ParseNumber below.
            if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int32_t>(v));
            return Variant(static_cast<double>(v));
        }
    }
    auto d = vb::ParseNumber(n);
    if (!d) return std::nullopt;
    return Variant(negative ? -*d : *d);
}

// One statement line; answers false with `error` set when it is not understood.
bool ParseStatement(std::string_view line, int lineNo, std::vector<Step>& steps,
                    std::string& error) {
    std::string trimmed = vb::Trim(line);
    if (trimmed.empty() || trimmed[0] == '\'') return true;
    // Rem counts as a comment only when it stands alone or a blank follows, so a variable such as
    // Remark can still begin a statement.
    if (trimmed.size() >= 3 && vb::EqualsNoCase(trimmed.substr(0, 3), "Rem") &&
        (trimmed.size() == 3 || trimmed[3] == ' ' || trimmed[3] == '\t')) {
        return true;
    }
    std::vector<Token> t;
    if (!Tokenize(trimmed, t, error)) return false;
    if (t.empty()) return true;

    Step step;
    step.line = lineNo;
    // Set x = Server.CreateObject("PROGID") / Set x = Nothing
    if (IsWord(t, 0, "Set") && IsWord(t, 1) && IsPunct(t, 2, '=')) {
        // The exact token counts, 4 here and 9 for CreateObject, refuse anything trailing. A Set
        // of another shape matches no later form either and reaches the error at the end.
        if (t.size() == 4 && IsWord(t, 3, "Nothing")) {
            step.kind = Step::Kind::Forget;
            step.variable = vb::LCase(t[1].text);
            steps.push_back(std::move(step));
            return true;
        }
        if (t.size() == 9 && IsWord(t, 3, "Server") && IsPunct(t, 4, '.') &&
            IsWord(t, 5, "CreateObject") && IsPunct(t, 6, '(') &&
            t[7].kind == Token::Kind::String && IsPunct(t, 8, ')')) {
            step.kind = Step::Kind::Create;
            step.variable = vb::LCase(t[1].text);
            step.text = t[7].text;
            steps.push_back(std::move(step));
            return true;
        }
    }
    // Dim x, y
    if (IsWord(t, 0, "Dim") && t.size() >= 2) {
        bool ok = true;
        for (size_t i = 1; i < t.size(); ++i) {
            // Names stand at odd positions and commas at even ones. The even total demanded below
            // rules out a trailing comma: "Dim x, y" has 4 tokens and passes, "Dim x," has 3 and
            // is refused.
            ok = ok && ((i % 2 == 1) ? IsWord(t, i) : IsPunct(t, i, ','));
        }
        if (ok && t.size() % 2 == 0) return true;
    }
    if (t.size() == 2 && IsWord(t, 0, "Option") && IsWord(t, 1, "Explicit")) return true;
    // x.Property = literal, Response.Buffer = True|False
    if (IsWord(t, 0) && IsPunct(t, 1, '.') && IsWord(t, 2) && IsPunct(t, 3, '=') && t.size() > 4) {
        auto value = Literal(t, 4);
        if (value) {
            if (vb::EqualsNoCase(t[0].text, "Response")) {
                // Run reads this value with AsBool, so only a Boolean is taken. Response.Buffer =
                // 1, any other Response property and any property of Server or Request fall
                // through to the error.
                if (vb::EqualsNoCase(t[2].text, "Buffer") && value->type() == VarType::Boolean) {
                    step.kind = Step::Kind::Buffer;
                    step.value = *value;
                    steps.push_back(std::move(step));
                    return true;
                }
            } else if (!vb::EqualsNoCase(t[0].text, "Server") &&
                       !vb::EqualsNoCase(t[0].text, "Request")) {
                step.kind = Step::Kind::Let;
                step.variable = vb::LCase(t[0].text);
                // Kept as the page spells it, since the object receives this text; PropertyText
                // ignores case when it compares.
                step.property = t[2].text;
                step.value = *value;
                steps.push_back(std::move(step));
                return true;
            }
        }
    }
    error = "the page runner does not support this statement: " + trimmed;
    return false;
}

int CountLines(std::string_view text) {
    int n = 0;
    for (char c : text) n += (c == '\n');
    return n;
}

std::string ErrorPage(const std::string& virtualPath, int line, const std::string& reason) {
    std::string where = HtmlEscape(virtualPath);
    if (line > 0) where += ", line " + std::to_string(line);
    return "<html><head><title>Page error</title></head><body><h1>Page error</h1><p>" + where +
           "</p><p>" + HtmlEscape(reason) + "</p></body></html>";
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
    // The library's escaping, and the apostrophe too: the host's pages may quote attributes
    // either way.
    return vb::Replace(keldrix::mglobal::HtmlEncode(text), "'", "&#39;");
}

PageRunner::PageRunner() = default;
PageRunner::~PageRunner() = default;

// Keeps line at the line where the next piece begins, so each step and error can name its place.
// Steps gathered before an error are dropped with the page, which is why a faulty page never runs
// in part.
std::shared_ptr<const Page> PageRunner::Parse(const std::string& text, std::string& error) {
    auto page = std::make_shared<Page>();
    size_t pos = 0;
    int line = 1;
    while (pos < text.size()) {
        size_t open = text.find("<%", pos);
        if (open == std::string::npos) open = text.size();
        if (open > pos) {
            Step s;
            s.kind = Step::Kind::Text;
            s.line = line;
            s.text = text.substr(pos, open - pos);
            page->steps.push_back(std::move(s));
            line += CountLines(std::string_view(text).substr(pos, open - pos));
        }
        if (open == text.size()) break;
        // The first closing mark ends the block, even one inside a quoted text or a comment.
        size_t close = text.find("%>", open + 2);
        if (close == std::string::npos) {
            error = "line " + std::to_string(line) + ": missing %>";
            return nullptr;
        }
        std::string_view block = std::string_view(text).substr(open + 2, close - open - 2);
        if (!block.empty() && block[0] == '=') {
            error = "line " + std::to_string(line) + ": the page runner does not support <%=";
            return nullptr;
        }
        if (block.empty() || block[0] != '@') {
            int blockLine = line;
            size_t start = 0;
            while (start <= block.size()) {
                size_t end = block.find('\n', start);
                if (end == std::string_view::npos) end = block.size();
                std::string reason;
                if (!ParseStatement(block.substr(start, end - start), blockLine, page->steps,
                                    reason)) {
                    error = "line " + std::to_string(blockLine) + ": " + reason;
                    return nullptr;
                }
                ++blockLine;
                start = end + 1;
            }
        }
        // Counted for directives too, although their content is skipped; otherwise later line
        // numbers would be too low.
        line += CountLines(block);
        pos = close + 2;
    }
    return page;
}

PageRunner::Stamp PageRunner::StampOf(const struct stat& st) {
    return {static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::shared_ptr<const Page> PageRunner::Load(const std::string& path, std::string& error,
                                             std::optional<Stamp> stamp) {
    if (!stamp) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            error = "the page cannot be read";
            return nullptr;
        }
        stamp = StampOf(st);
    }
    {
        // Held for the lookup only. Reading and parsing go on unlocked, so two threads may parse
        // the same page at once; the later one replaces the entry.
        std::lock_guard lock(mu_);
        auto it = cache_.find(path);
        if (it != cache_.end() && it->second->size == stamp->size &&
            it->second->mtimeNs == stamp->mtimeNs) {
            return it->second->page;
        }
    }
    std::string text;
    if (!fs::ReadTextFile(path, text)) {
        error = "the page cannot be read";
        return nullptr;
    }
    auto page = Parse(text, error);
    if (!page) return nullptr;
    auto cached = std::make_shared<Cached>();
    // The stamp was taken before the file was read. If the file changed in between, the new text
    // is stored under the old stamp, and the next request sees a mismatch and parses again.
    // Failures are not stored, so a broken page is parsed anew on each request.
    cached->size = stamp->size;
    cached->mtimeNs = stamp->mtimeNs;
    cached->page = page;
    std::lock_guard lock(mu_);
    cache_[path] = cached;
    return page;
}

std::optional<std::string> PageRunner::PropertyText(const std::string& physicalPath,
                                                    std::string_view property) {
    std::string error;
    auto page = Load(physicalPath, error);
    if (!page) return std::nullopt;
    for (const Step& step : page->steps) {
        // Matches the property on whichever variable it is set, in page order.
        if (step.kind == Step::Kind::Let && vb::EqualsNoCase(step.property, property))
            return step.value.AsString();
    }
    return std::nullopt;
}

void PageRunner::Run(const std::string& physicalPath, const std::string& virtualPath,
                     HttpContext& context, std::optional<Stamp> stamp) {
    HttpResponse& response = context.Response();
    // Lives until Run returns, so creating, setting, ending and releasing the objects all happen
    // within it.
    asp::CurrentContextScope scope(&context);

    int errorLine = 0;
    std::string errorText;
    // Owns every object until the page ends; names below only points into it. Setting a name to
    // Nothing, or reusing it for a second object, therefore leaves the first object in place to
    // get its OnEndPage.
    std::vector<std::unique_ptr<com::Object>> objects;  // in creation order
    try {
        std::string parseError;
        auto page = Load(physicalPath, parseError, stamp);
        if (!page) {
            // "line N: reason" from the parser names the line itself.
            errorText = parseError;
        } else {
            std::unordered_map<std::string, com::Object*> names;
            for (const Step& step : page->steps) {
                switch (step.kind) {
                    case Step::Kind::Text:
                        response.Write(step.text);
                        break;
                    case Step::Kind::Buffer:
                        response.SetBuffer(step.value.AsBool());
                        break;
                    case Step::Kind::Forget:
                        names.erase(step.variable);
                        break;
                    case Step::Kind::Create: {
                        auto object = com::CreateObject(step.text);
                        if (!object) {
                            errorLine = step.line;
                            errorText =
                                "Server.CreateObject failed: invalid ProgID \"" + step.text + "\"";
                            break;
                        }
                        com::Object* raw = object.get();
                        // Ownership moves before OnStartPage is called, so an object that throws
                        // there is still released with the others.
                        objects.push_back(std::move(object));
                        names[step.variable] = raw;
                        raw->OnStartPage(context);
                        break;
                    }
                    case Step::Kind::Let: {
                        auto it = names.find(step.variable);
                        // Reached when the name was never created or was set to Nothing earlier in
                        // the page.
                        if (it == names.end()) {
                            errorLine = step.line;
                            errorText = "Object required: '" + step.variable + "'";
                            break;
                        }
                        Status s = it->second->Let(step.property, step.value);
                        if (!s) {
                            errorLine = step.line;
                            errorText = s.description();
                        }
                        break;
                    }
                }
                // A break inside the switch leaves only the switch; this test is what stops the
                // page after a failed step.
                if (!errorText.empty()) break;
            }
            // A page that failed skips OnEndPage for all its objects; they are only released.
            if (errorText.empty()) {
                for (auto& object : objects) object->OnEndPage();
            }
        }
    } catch (const std::exception& e) {
        // errorLine stays 0 here, so the error page for an exception names the path without a
        // line.
        errorText = std::string("An exception occured: ") + e.what();
    } catch (...) {
        errorText = "An exception occured";
    }
    try {
        // Released before the error text is examined, so that a failure recorded here can still be
        // shown. An earlier error takes precedence.
        objects.clear();
    } catch (...) {
        if (errorText.empty()) errorText = "An exception occured while releasing an object";
    }

    if (!errorText.empty()) {
        std::string reason = errorText;
        if (errorLine == 0 && reason.rfind("line ", 0) == 0) {
            size_t colon = reason.find(':');
            errorLine = std::atoi(reason.c_str() + 5);
            reason = reason.substr(colon == std::string::npos ? 0 : colon + 2);
        }
        // Once the headers have left, the status can no longer change, so the error text is only
        // added to what was sent.
        if (!response.HeadersSent()) {
            response.Clear();
            response.SetStatus(500, "Internal Server Error");
            response.SetContentType("text/html");
        }
        response.Write(ErrorPage(virtualPath, errorLine, reason));
    }
    // Reached on success and failure alike, since both try blocks above catch everything.
    response.Finish();
}

}  // namespace kdx::host
