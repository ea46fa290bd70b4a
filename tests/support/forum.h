// An in-memory request runner: one page request served by the real Forum object over the
// in-memory scripting context, the way the host serves it (OnStartPage, ConnectionString,
// OnEndPage), answering the body and the cookies written. A 303 See Other is followed (see
// PageRequest::follow): the cookies it set come first in the answer's cookies.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/asp/asp.h"
#include "platform/variant/variant.h"

namespace kdx::test {

inline constexpr const char* kForumPage = "/forum/keldrix.asp";
inline constexpr const char* kAdminPage = "/forum/kdxadmin.asp";
inline constexpr const char* kNewForumPage = "/forum/kdnewfrm.asp";

struct PageRequest {
    std::string page = kForumPage;  // the virtual path (PATH_INFO)
    std::string query;              // the raw query string, "Action=4000&fid=3"
    std::vector<std::pair<std::string, std::string>> form;     // posted, in order
    std::vector<std::pair<std::string, std::string>> cookies;  // name, whole value
    std::vector<std::pair<std::string, std::string>> serverVariables;
    // When set, the identity cookie of this member is sent: a fresh login proof is issued
    // (as a login does) and "KELDRIX" carries UID and PROOF.
    std::optional<std::string> loginAs;
    // With loginAs: stamp the member's LastVisitAdmin now, so the administration window is
    // open (as after an earlier administration request).
    bool adminWindowOpen = false;
    bool debugToFile = false;
    // An answer 303 See Other is followed by a GET of its Location, as a browser does, with
    // the same cookies and those the 303 set; false keeps the 303 itself.
    bool follow = true;
};

struct PageResult {
    int status = 200;
    std::string seeOther;  // the Location of the 303 that was followed, or ""
    std::string body;
    std::vector<std::string> flushes;
    std::vector<kdx::asp::CookieOut> cookies;
    // The value of one key of a written cookie, or nullopt.
    std::optional<std::string> CookieKey(std::string_view cookie, std::string_view key) const;
};

PageResult RunPage(const std::string& connectionString, const PageRequest& request);

// The cookie value "UID=<login>&PROOF=<proof>" of a fresh login proof for the member.
std::string IdentityCookie(const std::string& connectionString, const std::string& login);

// Sets the two visit stamps of a member row (nullopt leaves a stamp as it is).
void SetVisitStamps(const std::string& connectionString, const std::string& login,
                    std::optional<kdx::DateTime> lastVisit,
                    std::optional<kdx::DateTime> lastVisitAdmin);

}  // namespace kdx::test
