#include "support/forum.h"

#include <stdexcept>

#include "frame/Forum.h"
#include "members/cUsersBL.h"
#include "platform/ado/ado.h"

namespace kdx::test {

std::optional<std::string> PageResult::CookieKey(std::string_view cookie,
                                                 std::string_view key) const {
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
    for (const auto& [name, value] : request.cookies) context.AddCookie(name, value);
    for (const auto& [name, value] : request.serverVariables)
        context.SetServerVariable(name, value);
    if (request.loginAs) {
        context.AddCookie("KELDRIX", IdentityCookie(connectionString, *request.loginAs));
        if (request.adminWindowOpen)
            SetVisitStamps(connectionString, *request.loginAs, std::nullopt, vb::Now());
    }

    keldrix::Forum forum;
    forum.OnStartPage(context);
    forum.SetConnectionString(connectionString);
    if (request.debugToFile) forum.SetDebugToFile(true);
    forum.OnEndPage();

    PageResult result;
    result.body = context.Body();
    result.flushes = context.Flushes();
    result.cookies = context.Cookies();
    return result;
}

}  // namespace kdx::test
