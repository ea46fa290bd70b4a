// The spooled mail and the message kdxmail makes of it.
//
// A spool file holds the library's five fields joined by "@KDXIS@": mail server ("host" or
// "host:port"), sender address, recipients (each followed by ";"; the last ";" may be left
// out), subject, body. The body may hold CR LF pairs; no field holds the marker.
//
// Contract:
//  - ParseSpoolText answers the five fields, or nullopt when the text does not split into
//    exactly five. Recipients are split on ";", trimmed of blanks, empty ones skipped.
//  - ComposeSpoolText is its inverse (recipients written each followed by ";").
//  - ParseServer accepts "host" (port 25) or "host:port", where host is a name or IPv4
//    address of letters, digits, "." and "-", or an IPv6 address in brackets; anything else
//    (user names, paths, blanks) is refused, so field 1 can only name a server.
//  - IsSafeAddress refuses an address that could change the SMTP dialogue or a header:
//    empty, control characters, blanks, "<", ">", "," or no "@".
//  - BuildMessage writes an RFC 5322 message in UTF-8: Date (local time with its offset),
//    From, To, Subject (one line; RFC 2047 encoded when it is not plain ASCII or too long),
//    Message-ID, MIME headers, and the body as quoted-printable text with CR LF line ends.
// Pure functions except BuildMessage, which reads the clock and the random source.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdx::mailer {

inline constexpr std::string_view kFieldMarker = "@KDXIS@";

struct SpoolMail {
    std::string server;
    std::string sender;
    std::vector<std::string> recipients;
    std::string subject;
    std::string body;
};

struct Server {
    std::string host;  // as written (IPv6 with its brackets)
    int port = 25;
};

std::optional<SpoolMail> ParseSpoolText(std::string_view text);
std::string ComposeSpoolText(const SpoolMail& mail);
std::optional<Server> ParseServer(std::string_view field);
bool IsSafeAddress(std::string_view address);

std::string EncodeSubject(std::string_view subject);
std::string QuotedPrintable(std::string_view body);
std::string BuildMessage(const SpoolMail& mail, const std::string& recipient);

}  // namespace kdx::mailer
