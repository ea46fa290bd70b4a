/*
 * Serves a page request in memory and gathers the status, body, flushes and cookies. RunPage fills
 * a scripting context from the request, adding an identity cookie when a member is named, and then
 * drives the Forum object through its start, connection string and end calls in that order. A 303
 * makes RunPage call itself with the next request, and the cookies pass from one round to the
 * next. The helpers for login proofs and visit stamps each open their own connection to the test
 * database and throw when that fails.
 */
#include "support/forum.h"

#include <stdexcept>

#include "frame/Forum.h"
#include "members/cUsersBL.h"
#include "platform/ado/ado.h"

namespace kdx::test {

std::optional<std::string> PageResult::CookieKey(std::string_view cookie,
                                                 std::string_view key) const {
    // A followed 303 can leave two cookies of one name here. The earliest one holding the key
    // wins, and one without the key does not end the search.
    for (const auto& c : cookies) {
        if (!vb::EqualsNoCase(c.name, cookie)) continue;
        for (const auto& [k, v] : c.keys)
            if (vb::EqualsNoCase(k, key)) return v;
    }
    return std::nullopt;
}

std::string IdentityCookie(const std::string& connectionString, const std::string& login) {
    ado::Connection connection;
    Status s = connection.Open(connectionString);
    if (!s.ok()) throw std::runtime_error("cannot open the test database: " + s.ToString());
    std::string proof = keldrix::cUsersBL::IssueLoginProof(connection, login);
    return "UID=" + asp::UrlEncode(login) + "&PROOF=" + proof;
}

void SetVisitStamps(const std::string& connectionString, const std::string& login,
                    std::optional<DateTime> lastVisit, std::optional<DateTime> lastVisitAdmin) {
    ado::Connection connection;
    Status s = connection.Open(connectionString);
    if (!s.ok()) throw std::runtime_error("cannot open the test database: " + s.ToString());
    // A column name cannot be a bound parameter, so it is spliced in; only the two literals below
    // reach it.
    auto set = [&](const char* column, const DateTime& when) {
        Status e = connection.Execute(
            std::string("UPDATE KDXTUsers SET ") + column + "=? WHERE LoginName=?",
            {Variant(when), Variant(login)});
        if (!e.ok()) throw std::runtime_error("cannot stamp " + login + ": " + e.ToString());
    };
    if (lastVisit) set("LastVisit", *lastVisit);
    if (lastVisitAdmin) set("LastVisitAdmin", *lastVisitAdmin);
}

PageResult RunPage(const std::string& connectionString, const PageRequest& request) {
    asp::MemoryContext context;
    context.SetPage(request.page);
    if (!request.query.empty()) context.SetQuery(request.query);
    for (const auto& [name, value] : request.form) context.AddForm(name, value);
    // This copy gains the identity cookie and is carried into a redirect, so the next request
    // leaves loginAs unset and no second proof is issued.
    std::vector<std::pair<std::string, std::string>> cookies = request.cookies;
    if (request.loginAs) {
        cookies.emplace_back("KELDRIX", IdentityCookie(connectionString, *request.loginAs));
        if (request.adminWindowOpen)
            SetVisitStamps(connectionString, *request.loginAs, std::nullopt, vb::Now());
    }
    for (const auto& [name, value] : cookies) context.AddCookie(name, value);
    for (const auto& [name, value] : request.serverVariables)
        context.SetServerVariable(name, value);

    keldrix::Forum forum;
    forum.OnStartPage(context);
    forum.SetConnectionString(connectionString);
    if (request.debugToFile) forum.SetDebugToFile(true);
    forum.OnEndPage();

    PageResult result;
    result.status = context.StatusCode();
    result.body = context.Body();
    result.flushes = context.Flushes();
    result.cookies = context.Cookies();
    std::string location;
    for (const auto& [name, value] : context.Headers())
        if (vb::EqualsNoCase(name, "Location")) location = value;
    if (!request.follow || result.status != 303 || location.empty()) return result;

    // The browser's next request: a GET of the Location with the cookies as they stand now.
    PageRequest next;
    // "/forum/keldrix.asp?fid=3" splits into that page and "fid=3"; without a '?' the whole
    // Location is the page.
    const size_t question = location.find('?');
    next.page = location.substr(0, question);
    if (question != std::string::npos) next.query = location.substr(question + 1);
    for (const asp::CookieOut& set : result.cookies) {
        std::erase_if(cookies, [&](const auto& c) { return vb::EqualsNoCase(c.first, set.name); });
        // For "KELDRIX=UID=Bob; path=/" the value starts at 8 and runs 15 - 7 - 1 = 7 characters,
        // "UID=Bob". An empty value removes the cookie from the next request.
        std::string header = set.HeaderValue();
        std::string value =
            header.substr(set.name.size() + 1, header.find(';') - set.name.size() - 1);
        if (!value.empty()) cookies.emplace_back(set.name, value);
    }
    next.cookies = std::move(cookies);
    for (const auto& variable : request.serverVariables)
        if (!vb::EqualsNoCase(variable.first, "REQUEST_METHOD"))
            next.serverVariables.push_back(variable);
    next.debugToFile = request.debugToFile;
    // next.follow is true by default, so a chain of 303s is followed to its end. seeOther is set
    // after the inner call returns and therefore names the first Location of the chain.
    PageResult page = RunPage(connectionString, next);
    page.seeOther = location;
    page.cookies.insert(page.cookies.begin(), result.cookies.begin(), result.cookies.end());
    return page;
}

}  // namespace kdx::test
