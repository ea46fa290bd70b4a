/*
 * Turns spooled mail text into its fields and back, checks server names and addresses, and builds
 * the message to be sent. ParseSpoolText and ComposeSpoolText share the marker and the field
 * order, so they must change together. BuildMessage puts the headers together with EncodeSubject
 * for the subject and QuotedPrintable for the body, which keeps both to short ASCII lines whatever
 * the text holds. It does not check addresses itself; ParseServer and IsSafeAddress are separate
 * calls for the caller to make.
 */
#include "mailer/MailText.h"

#include <ctime>

#include "platform/crypto/crypto.h"

namespace kdx::mailer {

namespace {

// Takes off spaces and tabs only; a CR or LF at either end stays and is left for the later checks
// to refuse.
std::string TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// The dot is allowed for IPv6 addresses that end in an IPv4 part.
bool IsHexOrColon(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

std::string Base64(std::string_view in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte above 0x7F would otherwise
        // spread its sign bits over the other two.
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    // One or two bytes may be left over, and "=" fills the group up to four digits. For "A"
    // (0x41), v is 0x410000, both digits have the value 16, and the result is "QQ==".
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string Hex2(uint8_t b) {
    static const char* k = "0123456789ABCDEF";
    return std::string{'=', k[b >> 4], k[b & 15]};
}

// The text as lines, whatever its line ends (CR LF, lone CR, lone LF).
std::vector<std::string_view> Lines(std::string_view text) {
    // There is one more line than there are line breaks: "a" followed by CR LF gives "a" and an
    // empty line, and an empty text gives one empty line. The views point into text.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string RfcDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    // The program never sets a locale, so day and month names are the English ones.
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &local);
    return buf;
}

// Gives the right side of the Message-ID. Anything after the last "@" that is not made of host
// characters, such as a closing ">", leads to the fixed name, so the header stays well formed.
std::string DomainOf(std::string_view address) {
    size_t at = address.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view d = address.substr(at + 1);
        bool ok = !d.empty();
        for (char c : d) ok = ok && IsHostChar(c);
        if (ok) return std::string(d);
    }
    return "keldrix.invalid";
}

}  // namespace

std::optional<SpoolMail> ParseSpoolText(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        size_t at = text.find(kFieldMarker, start);
        if (at == std::string_view::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + kFieldMarker.size();
    }
    // Five fields mean exactly four markers. A marker inside the subject or body makes a sixth
    // field, and the whole text is refused rather than cut wrongly.
    if (fields.size() != 5) return std::nullopt;
    SpoolMail mail;
    mail.server = TrimBlanks(fields[0]);
    mail.sender = TrimBlanks(fields[1]);
    std::string_view rcpt = fields[2];
    size_t from = 0;
    // Running while from equals the size is harmless, since substr then gives an empty view. For
    // "a; b;" the pieces are "a", "b" and an empty one, which is skipped.
    while (from <= rcpt.size()) {
        size_t semi = rcpt.find(';', from);
        std::string one = TrimBlanks(rcpt.substr(
            from, semi == std::string_view::npos ? std::string_view::npos : semi - from));
        if (!one.empty()) mail.recipients.push_back(std::move(one));
        if (semi == std::string_view::npos) break;
        from = semi + 1;
    }
    mail.subject = std::string(fields[3]);
    mail.body = std::string(fields[4]);
    return mail;
}

// Nothing is escaped: a field that held the marker would make ParseSpoolText count too many
// fields.
std::string ComposeSpoolText(const SpoolMail& mail) {
    std::string recipients;
    for (const auto& r : mail.recipients) recipients += r + ";";
    std::string m(kFieldMarker);
    return mail.server + m + mail.sender + m + recipients + m + mail.subject + m + mail.body;
}

std::optional<Server> ParseServer(std::string_view field) {
    Server server;
    std::string_view host = field, port;
    if (!field.empty() && field.front() == '[') {
        size_t close = field.find(']');
        // An opening bracket without its partner, and an empty pair, are refused.
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        for (char c : field.substr(1, close - 1))
            if (!IsHexOrColon(c)) return std::nullopt;
        host = field.substr(0, close + 1);
        std::string_view rest = field.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        // Only the first colon splits. An IPv6 address without brackets therefore fails, either on
        // an empty host or because its remaining colons land in the port, where only digits pass.
        size_t colon = field.find(':');
        if (colon != std::string_view::npos) {
            host = field.substr(0, colon);
            port = field.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (host.empty()) return std::nullopt;
        for (char c : host)
            if (!IsHostChar(c)) return std::nullopt;
    }
    if (!port.empty()) {
        // Five digits at most keep p at 99999 or below, so it cannot overflow before the range
        // check. With no port given, the default of 25 stays.
        if (port.size() > 5) return std::nullopt;
        int p = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            p = p * 10 + (c - '0');
        }
        if (p < 1 || p > 65535) return std::nullopt;
        server.port = p;
    }
    server.host = std::string(host);
    return server;
}

bool IsSafeAddress(std::string_view address) {
    if (address.empty() || address.find('@') == std::string_view::npos) return false;
    for (char c : address) {
        unsigned char u = static_cast<unsigned char>(c);
        // Angle brackets are refused because SmtpClient::Send wraps the address in them, and the
        // comma because it separates addresses in a header. Without the unsigned cast, bytes above
        // 0x7F could be negative and count as control characters.
        if (u < 0x21 || u == 0x7f || c == '<' || c == '>' || c == ',' || c == '"') return false;
    }
    return true;
}

std::string EncodeSubject(std::string_view subject) {
    // One header line: the line breaks a subject template may hold become blanks.
    std::string line;
    bool blank = false;
    for (char c : subject) {
        // A run of breaks and tabs becomes one blank, and only when another character follows, so
        // none is left at either end: "a", CR, LF, tab, "b" becomes "a b".
        if (c == '\r' || c == '\n' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !line.empty()) line += ' ';
        blank = false;
        line += c;
    }
    bool plain = line.size() <= 900;
    for (char c : line) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) plain = false;
    }
    // A plain subject containing "=?" is encoded too, or a mail reader could take that part for an
    // encoded word.
    if (plain && line.find("=?") == std::string::npos) return line;

    // Encoded words of at most 45 bytes each (60 base64 digits), cut between UTF-8
    // characters, folded onto continuation lines.
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        size_t end = std::min(line.size(), i + 45);
        // Steps back while the next word would begin inside a character. If a two-byte character
        // occupies bytes 44 and 45, end goes from 45 to 44 and the character moves to the next
        // word. The bound i + 1 keeps each word at one byte or more, so malformed UTF-8 cannot
        // stall the loop.
        while (end < line.size() && end > i + 1 &&
               (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
            --end;
        if (!out.empty()) out += "\r\n ";
        // The frame adds 12 characters to the 60 digits, which makes 72 and stays under the limit
        // of 75 that RFC 2047 sets. Readers ignore the fold between two encoded words, so it adds
        // no blank to the subject.
        out += "=?UTF-8?B?" + Base64(std::string_view(line).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string QuotedPrintable(std::string_view body) {
    std::string out;
    std::vector<std::string_view> lines = Lines(body);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        size_t width = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            unsigned char u = static_cast<unsigned char>(line[i]);
            bool last = i + 1 == line.size();
            std::string piece;
            // A blank that ends a line falls through to Hex2, because mail servers may strip
            // trailing blanks.
            if ((u == ' ' || u == '\t') && !last)
                piece = std::string(1, char(u));
            else if (u >= 33 && u <= 126 && u != '=')
                piece = std::string(1, char(u));
            else
                piece = Hex2(u);
            // A dot opening a line is written encoded, so no server reads it as the end.
            if (width == 0 && u == '.') piece = Hex2(u);
            // The 75 leaves room for the "=" of a soft break, which makes 76, the longest line
            // quoted-printable allows. A piece moves over whole: "=3D" at width 73 would reach 76,
            // so the break comes first. A dot that lands at the start of the new line has to be
            // encoded then, as it was not at width 0 before.
            if (width + piece.size() > 75) {
                out += "=\r\n";
                width = 0;
                if (u == '.') piece = Hex2(u);
            }
            out += piece;
            width += piece.size();
        }
        if (n + 1 < lines.size()) out += "\r\n";
    }
    return out + "\r\n";
}

// Makes the message for one recipient, so the To line names nobody else. Sender and recipient are
// written as they are and must be free of line breaks, which would start new header lines.
std::string BuildMessage(const SpoolMail& mail, const std::string& recipient) {
    std::string m;
    m += "Date: " + RfcDate() + "\r\n";
    m += "From: " + mail.sender + "\r\n";
    m += "To: " + recipient + "\r\n";
    m += "Subject: " + EncodeSubject(mail.subject) + "\r\n";
    m += "Message-ID: <" + kdx::crypto::RandomHex(16) + "@" + DomainOf(mail.sender) + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: quoted-printable\r\n";
    // The empty line ends the headers; anything added after it would belong to the body.
    m += "\r\n";
    m += QuotedPrintable(mail.body);
    return m;
}

}  // namespace kdx::mailer
