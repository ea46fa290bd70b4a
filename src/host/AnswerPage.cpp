/*
 * Builds complete HTML pages as strings, with style and icon written inline so that they need no
 * other request. AnswerPage picks a sentence for the status and passes it as the body to
 * StandalonePage, which puts the shared frame around it. Only the title is encoded on the way.
 */
#include "host/AnswerPage.h"

#include "frame/mglobal.h"

namespace kdx::host {

namespace {

// What the visitor is told, by status.
const char* Explanation(int status) {
    switch (status) {
        case 400:
            return "The request could not be read.";
        case 401:
            return "This page is for the installation's administrator: sign in with the "
                   "administrator's name and password.";
        case 403:
            return "This address may not be opened.";
        case 404:
            return "There is no page at this address. The link may be old or mistyped.";
        case 405:
            return "This page cannot answer a request of this kind.";
        case 413:
            return "What was sent is larger than this server accepts.";
        case 500:
            return "The server met an error and could not answer. Try again later.";
        // Any status without a case of its own, such as 408, gets this general sentence.
        default:
            return "The request could not be answered.";
    }
}

// The page's own style: the forum's colours and measures, kept small.
constexpr const char* kStyle =
    "body{margin:0;font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,Helvetica,Arial,"
    "sans-serif;font-size:15px;line-height:1.5;color:#1f2933;background:#fafbfc}"
    "header{padding:10px 24px;background:#1c3f7a;color:#fff;font-weight:700;letter-spacing:.04em}"
    "main{max-width:720px;margin:0 auto;padding:16px 24px 48px}"
    "h1{font-size:1.6em;margin:.4em 0 .2em}.code{color:#616e7c}"
    "a{color:#2857a4}";

// A blank icon, so the browser asks for no other.
constexpr const char* kIcon =
    "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Crect "
    "width='16' height='16' rx='3' fill='%231c3f7a'/%3E%3C/svg%3E";

}  // namespace

// The caller must encode whatever needs it in main and style, since both go in unchanged.
std::string StandalonePage(std::string_view title, std::string_view main, std::string_view style) {
    const std::string heading = keldrix::mglobal::HtmlEncode(title);
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    page += "<title>" + heading + " - KELDRIX</title>";
    // The icon's address holds only single quotes, so it fits in this double-quoted attribute. Its
    // colour is written with %23, because a bare # would start a fragment and cut the image off.
    page += "<link rel=\"icon\" href=\"" + std::string(kIcon) + "\">";
    // The page's own rules follow the shared ones, so at equal specificity they win.
    page += "<style>" + std::string(kStyle) + std::string(style) + "</style></head><body>\n";
    page += "<header>KELDRIX</header>\n<main>\n<h1>" + heading + "</h1>\n";
    page += main;
    page += "</main>\n</body></html>\n";
    return page;
}

std::string AnswerPage(int status, std::string_view reason) {
    // For 404 and "404 Not Found" the reason becomes title and heading, followed by the sentence
    // and "Status 404". The body needs no encoding, being made of fixed texts and a number.
    return StandalonePage(
        reason, "<p>" + std::string(Explanation(status)) + "</p>\n<p class=\"code\">Status " +
                    std::to_string(status) +
                    "</p>\n<p><a href=\"javascript:history.back()\">Back</a></p>\n");
}

}  // namespace kdx::host
