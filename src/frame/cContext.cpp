#include "frame/cContext.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>

#include "admin/cDatabasesBL.h"
#include "content/PageText.h"
#include "content/ReadMemo.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"
#include "members/cSecurityBL.h"
#include "members/cUsersBL.h"
#include "platform/crypto/crypto.h"
#include "platform/variant/variant.h"

namespace keldrix {

namespace {

constexpr std::string_view kIdentityCookie = "KELDRIX";
constexpr std::string_view kNoticeCookie = "KDXNOTICE";

constexpr std::string_view kPostedCookie = "KDXPOSTED";

// "id.digest": the message a post stored, bound to the forum and the member, under a secret
// made for this process.
std::string PostedToken(const std::string& connectionString, std::string_view login, int32_t id) {
    static const std::string secret = kdx::crypto::RandomHex(32);
    const std::string number = std::to_string(id);
    return number + "." +
           kdx::crypto::Sha256Hex(secret + "\n" + connectionString + "\n" + std::string(login) +
                                  "\n" + number);
}

// The page's application (its web alias, "/demo/"), the path the forum's cookies belong to.
std::string AppPath(const std::string& serverPath) {
    size_t slash = serverPath.find('/', 1);
    return serverPath.size() > 1 && serverPath[0] == '/' && slash != std::string::npos
               ? serverPath.substr(0, slash + 1)
               : "/";
}

// A server database made before gets the counters' newer triggers when this process first
// opens it, as missing columns are added when first needed. Answers whether its counters
// notify every change (false until that first open has made sure).
bool EnsureCounterTriggersOnce(kdx::ado::Connection& connection) {
    static std::mutex mutex;
    static auto* notifying = new std::map<std::string, bool>();
    {
        std::lock_guard lock(mutex);
        auto [it, first] = notifying->try_emplace(connection.ConnectionString(), false);
        if (!first) return it->second;
    }
    const bool notifies = cDatabasesBL::EnsureCounterTriggers(connection);
    std::lock_guard lock(mutex);
    (*notifying)[connection.ConnectionString()] = notifies;
    return notifies;
}

void RemoveAll(std::string& text, std::string_view token) {
    kdx::vb::ReplaceAll(text, token, "");
}

}  // namespace

cContext::cContext() = default;

cContext::~cContext() {
    reads_.reset();
    rights_.reset();
    freshness_.reset();
    connection_.Close();
}

kdx::asp::Request* cContext::Request() const {
    return scriptingContext_ ? &scriptingContext_->GetRequest() : nullptr;
}

kdx::asp::Response* cContext::Response() const {
    return scriptingContext_ ? &scriptingContext_->GetResponse() : nullptr;
}

std::optional<std::string> cContext::RequestItem(std::string_view name) const {
    auto* request = Request();
    if (!request) return std::nullopt;
    return request->Item(name);
}

std::optional<std::string> cContext::FormField(std::string_view name) const {
    auto* request = Request();
    if (!request) return std::nullopt;
    return request->Form(name);
}

bool cContext::HasPostedForm() const {
    auto* request = Request();
    return request && request->FormCount() > 0;
}

namespace {

// An origin as compared: scheme, host (lower case) and port.
struct Origin {
    std::string scheme, host;
    int port = 0;
    bool operator==(const Origin&) const = default;
};

// "host[:port]" or "[v6][:port]" with the scheme's default port; nullopt when it names no
// host or a port that is no number.
std::optional<Origin> AuthorityOrigin(std::string_view authority, std::string_view scheme) {
    Origin o;
    o.scheme = kdx::vb::LCase(scheme);
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        o.host = kdx::vb::LCase(authority.substr(0, close + 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else {
        size_t colon = authority.find(':');
        o.host = kdx::vb::LCase(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (o.host.empty()) return std::nullopt;
    if (port.empty()) {
        o.port = o.scheme == "https" ? 443 : o.scheme == "http" ? 80 : 0;
    } else {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        o.port = std::stoi(std::string(port));
    }
    return o;
}

// The origin of an absolute URL "scheme://[user@]host[:port][/...]".
std::optional<Origin> UrlOrigin(std::string_view url) {
    size_t start = url.find("://");
    if (start == std::string_view::npos || start == 0) return std::nullopt;
    std::string_view rest = url.substr(start + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    return AuthorityOrigin(rest, url.substr(0, start));
}

}  // namespace

bool cContext::IsFromOtherOrigin(std::optional<std::string_view> origin,
                                 std::optional<std::string_view> referer,
                                 std::string_view hostHeader, std::string_view scheme) {
    std::optional<std::string_view> source = origin;
    if (!source || kdx::vb::Trim(*source).empty()) source = referer;
    if (!source || kdx::vb::Trim(*source).empty()) return false;
    const std::optional<Origin> from = UrlOrigin(kdx::vb::Trim(*source));
    const std::optional<Origin> own = AuthorityOrigin(kdx::vb::Trim(hostHeader), scheme);
    return !from || !own || !(*from == *own);
}

bool cContext::IsFromOtherOrigin() const {
    auto* request = Request();
    if (!request) return false;
    auto variable = [&](const char* name) { return request->ServerVariable(name); };
    std::string scheme =
        kdx::vb::EqualsNoCase(variable("HTTPS").value_or(""), "on") ? "https" : "http";
    // A proxy in front names the scheme the client used (the first of a list).
    if (auto forwarded = variable("HTTP_X_FORWARDED_PROTO")) {
        std::string first =
            kdx::vb::LCase(kdx::vb::Trim(forwarded->substr(0, forwarded->find(','))));
        if (first == "http" || first == "https") scheme = first;
    }
    const std::optional<std::string> origin = variable("HTTP_ORIGIN");
    const std::optional<std::string> referer = variable("HTTP_REFERER");
    return IsFromOtherOrigin(origin, referer, variable("HTTP_HOST").value_or(""), scheme);
}

std::string cContext::RawQueryString() const {
    auto* request = Request();
    return request ? request->RawQueryString() : std::string();
}

std::string cContext::RequestUID() const {
    return RequestItem("uid").value_or("");
}
std::string cContext::RequestGID() const {
    return RequestItem("gid").value_or("");
}
std::string cContext::RequestTID() const {
    return RequestItem("tid").value_or("");
}

int32_t cContext::LastRecord() const {
    if (recordsPerPage_ <= 0) return 0;
    // A huge "frm" must not overflow: the last row is then the largest one there can be.
    int64_t last = int64_t{RecordToStartWith()} + recordsPerPage_ - 1;
    return static_cast<int32_t>(std::min<int64_t>(last, INT32_MAX));
}

bool cContext::Initialize() {
    if (!OpenDatabase()) return false;
    PrepareReads();
    ReadRequest();
    return true;
}

bool cContext::OpenDatabase() {
    connection_.Open(connectionString_, "", "");
    if (!connection_.IsOpen()) {
        connection_.Close();
        return false;
    }
    const bool notifying = EnsureCounterTriggersOnce(connection_);
    // The page's reads see one state of the database, the counters' first: a page kept for
    // visitors is served on this one statement at most (none while the database's
    // notifications say nothing changed), and a page made now is made of what they count.
    connection_.SetReadSnapshot(true);
    config_.ReadCounters(connection_, notifying);
    return true;
}

void cContext::PrepareReads() {
    // A write ends the read transaction.
    connection_.SetReadSnapshot(true);
    freshness_ = std::make_unique<Freshness>(connection_);
    config_.LoadTemplates(connection_, freshness_.get());
    rights_ = std::make_unique<RightsMemo>(connection_, freshness_.get(), config_.Rows());
    reads_ =
        std::make_unique<ReadMemo>(connection_, config_.Folders(), *freshness_, config_.Rows());
}

void cContext::ReadRequest() {
    if (auto* request = Request()) serverPath_ = request->ServerVariable("PATH_INFO").value_or("");
    std::string uid = GetCookie("UID");
    std::string proof = GetCookie("PROOF");
    // A forum page checks the member's rights on its folder first: that statement travels
    // with the user row where the engine can send both at once.
    if (rights_ && IsPage("keldrix.asp")) {
        int32_t folder = 0;
        if (auto item = RequestItem("fid"))
            if (auto v = kdx::vb::CLng(*item)) folder = *v;
        if (folder < 1) folder = ReadMemo::RootFolderID(connection_);
        rights_->Expect(uid.empty() || proof.empty() ? "Anonymous" : uid, folder);
    }
    user_.LoadSignedIn(connection_, uid, proof, config_.Rows());

    // Number conversion: absent converts to 0; a text that is not a whole 32-bit number
    // leaves the field as it was.
    auto number = [this](std::string_view name, int32_t& field) {
        auto item = RequestItem(name);
        if (!item) {
            field = 0;
        } else if (auto v = kdx::vb::CLng(*item)) {
            field = *v;
        }
    };
    auto text = [this](std::string_view name) { return RequestItem(name).value_or(""); };

    filterID_ = text("ftid");
    number("fid", folderID_);
    if (auto v = kdx::vb::CLng("0" + text("iAction"))) initialAction_ = *v;
    listItems_ = text("lst");
    number("mid", messageID_);
    number("frm", recordToStartWith_);
    folderToExpand_ = text("fte");
    messageToExpand_ = text("mte");
    sortTable_ = text("st");
    sortBy_ = text("sb");
    if (auto so = RequestItem("so")) {
        if (auto b = kdx::vb::CBool(*so)) sortOrder_ = *b;
    }
    valueToSearch_ = mglobal::EscapeQuotes(text("ValueToSearch"));
    number("Action", actionID_);
    number("ForumView", forumView_);

    auto viewType = [this](std::string_view name) -> std::optional<int32_t> {
        auto item = RequestItem(name);
        if (!item || item->empty() || !kdx::vb::IsNumeric(*item)) return std::nullopt;
        auto v = kdx::vb::CLng(*item);
        if (v && (*v == 1 || *v == 2 || *v == 4)) return v;
        return std::nullopt;
    };
    if (auto v = viewType("FVT")) user_.SetFolderViewType(*v);
    if (auto v = viewType("MVT")) user_.SetMessageViewType(*v);

    // What a redirected action left for this page: taken once, then the cookie goes.
    auto takeBack = [this](std::string_view name) -> std::string {
        auto* request = Request();
        auto value = request ? request->CookieKey(name, "v") : std::nullopt;
        if (!value || value->empty()) return std::string();
        if (auto* response = Response()) {
            kdx::asp::CookieOut& cookie = response->Cookie(name);
            cookie.keys.clear();
            cookie.value.clear();
            cookie.expires = kdx::DateTime{1970, 1, 1, 0, 0, 0};
            cookie.path = AppPath(serverPath_);
            cookie.httpOnly = true;
            cookie.sameSite = "Strict";
        }
        return *value;
    };
    notice_ = takeBack(kNoticeCookie);
    const std::string posted = takeBack(kPostedCookie);
    if (auto id = kdx::vb::CLng(posted.substr(0, posted.find('.')));
        id && *id > 0 &&
        kdx::crypto::ConstantTimeEquals(posted,
                                        PostedToken(connectionString_, user_.LoginName(), *id)))
        postedMessage_ = *id;
    pagePending_ = true;
}

bool cContext::IsPage(std::string_view pageName) const {
    return kdx::vb::InStr(serverPath_, pageName, 1, true) > 0;
}

bool cContext::ShowsApprovedOnly() const {
    return approvedOnly_ || IsPage("keldrix.asp");
}

bool cContext::IsNewForumPageWithoutQuery() const {
    return IsPage("kdnewfrm.asp") && RawQueryString().empty();
}

bool cContext::IsAdminPageWithoutQuery() const {
    return IsPage("kdxadmin.asp") && RawQueryString().empty();
}

bool cContext::IsForumPageWithoutQuery() const {
    return IsPage("keldrix.asp") && RawQueryString().empty();
}

bool cContext::IsNotificationEnabled() const {
    return kdx::vb::CBool(config_.GetTemplate("[email_isenablenotification]")).value_or(false);
}

void cContext::FillAdminParts(std::string& text) const {
    for (size_t at; (at = text.find("[ifadmin]")) != std::string::npos;) {
        if (!isAdmin_) {
            try {
                isAdmin_ = cSecurityBL::HasAdministrationRights(
                    const_cast<kdx::ado::Connection&>(connection_), user_);
            } catch (...) {
                isAdmin_ = false;  // a check that cannot be completed refuses
            }
        }
        size_t end = text.find("[endifadmin]", at);
        if (end == std::string::npos) {
            text.erase(at, 9);
        } else if (*isAdmin_) {
            text.erase(end, 12);
            text.erase(at, 9);
        } else {
            text.erase(at, end + 12 - at);
        }
    }
}

namespace {

// The context tokens in the order they are filled.
enum ContextToken : size_t {
    kServerPath,
    kFirstName,
    kLastName,
    kEMail,
    kLoginName,
    kLastVisit,
    kFolderViewType,
    kMessageViewType,
    kForumView,
    kTargetSearch,
    kTargetMessage,
    kActionID,
    kInitialAction,
    kValueToSearch,
    kSortTable,
    kSortBy,
    kSortOrder,
    kNotSortOrder,
    kFolderToExpand,
    kMessageToExpand,
    kRecordToStartWith,
    kListItems,
    kValueToSearchUrl,
    kPageKeys,
    kForumViewKeys,
};
constexpr std::string_view kContextTokens[] = {
    "[serverpath]",
    "[userconnectedfirstname]",
    "[userconnectedlastname]",
    "[userconnectedemail]",
    "[userconnectedloginname]",
    "[userconnectedelastvisit]",
    "[fviewtype]",
    "[mviewtype]",
    "[forumview]",
    "[targetsearch]",
    "[targetmessage]",
    "[actionid]",
    "[initialaction]",
    "[valuetosearch]",
    "[sorttable]",
    "[sortby]",
    "[sortorder]",
    "[not_sortorder]",
    "[foldertoexpand]",
    "[messagetoexpand]",
    "[recordtostartwith]",
    "[listitems]",
    "[valuetosearchurl]",
    "[pagekeys]",
    "[forumviewkeys]",
};

}  // namespace

template <class Sink>
void cContext::PutContextValues(Sink& sink) const {
    // Request and member texts are escaped, "[" and "]" included: a typed "[folderid]" must not
    // be filled as a token by the fillers that run after these.
    auto encoded = [](std::string_view text) { return [text] { return MemberText(text); }; };
    auto number = [](int64_t n) { return [n] { return std::to_string(n); }; };
    auto target = [this](bool message) {
        return [this, message]() -> std::string_view {
            if (forumView_ == 2) return message ? "_self" : "kdxtopright";
            if (forumView_ == 3) return message ? "kdxbottomright" : "kdxtopright";
            return "_self";
        };
    };
    // The search text as the visitor typed it: the field holds it quote-doubled for SQL, and a
    // page that showed it so (in the refilled search box, say) would double it again on the
    // next search and find nothing.
    auto typed = [this] { return kdx::vb::Replace(valueToSearch_, "''", "'"); };
    sink.Put(kServerPath, encoded(serverPath_));
    sink.Put(kFirstName, encoded(user_.FirstName()));
    sink.Put(kLastName, encoded(user_.LastName()));
    sink.Put(kEMail, encoded(user_.EMail()));
    sink.Put(kLoginName, encoded(user_.LoginName()));
    sink.Put(kLastVisit, [this] { return mglobal::DateTokenText(user_.LastVisit()); });
    sink.Put(kFolderViewType, number(user_.FolderViewType()));
    sink.Put(kMessageViewType, number(user_.MessageViewType()));
    sink.Put(kForumView, number(forumView_));
    sink.Put(kTargetSearch, target(false));
    sink.Put(kTargetMessage, target(true));
    sink.Put(kActionID, number(actionID_));
    sink.Put(kInitialAction, number(initialAction_));
    sink.Put(kValueToSearch, [&] { return MemberText(typed()); });
    sink.Put(kSortTable, encoded(sortTable_));
    sink.Put(kSortBy, encoded(sortBy_));
    sink.Put(kSortOrder, [this] { return std::string_view(sortOrder_ ? "-1" : "0"); });
    sink.Put(kNotSortOrder, [this] { return std::string_view(sortOrder_ ? "0" : "-1"); });
    sink.Put(kFolderToExpand, encoded(folderToExpand_));
    sink.Put(kMessageToExpand, encoded(messageToExpand_));
    sink.Put(kRecordToStartWith, number(RecordToStartWith()));
    sink.Put(kListItems, encoded(listItems_));
    // Tokens for addresses: the search text URL-encoded, so that "x&y", "C++" or "#1" search
    // for the same on the next page, and the keys of what the page is about.
    sink.Put(kValueToSearchUrl, [&] { return kdx::asp::UrlEncode(typed()); });
    sink.Put(kPageKeys, [this] { return PageKeys(); });
    sink.Put(kForumViewKeys, [this] { return ForumViewKeys(); });
}

std::span<const std::string_view> cContext::ContextTokens() {
    return kContextTokens;
}

void cContext::ReplaceContextTokens(std::string& text) const {
    if (text.find('[') == std::string::npos) return;
    FillAdminParts(text);
    FillTokens(
        text, kContextTokens, [this](auto& sink) { PutContextValues(sink); }, scratch_);
}

namespace {

// "&name=value" for each name whose value is present and not empty, the value URL-encoded.
template <typename Lookup>
std::string AddressKeys(std::initializer_list<const char*> names, Lookup lookup) {
    std::string keys;
    for (const char* name : names) {
        std::optional<std::string> value = lookup(name);
        if (!value || value->empty()) continue;
        keys += std::string("&") + name + "=" + kdx::asp::UrlEncode(*value);
    }
    return keys;
}

}  // namespace

std::string cContext::PageKeys() const {
    // The folder, message, filter and tag that the request's address names: a link built with
    // them (a paging link, an outline's open and close links) comes back to the same page. The
    // group and the user of a list travel with its start row (PagingSubject).
    auto* request = Request();
    if (!request) return {};
    return AddressKeys({"fid", "mid", "ftid", "tid"},
                       [request](const char* name) { return request->QueryString(name); }) +
           ForumViewKeys();
}

std::string cContext::ForumViewKeys() const {
    if (forumView_ != 2 && forumView_ != 3) return {};
    return "&ForumView=" + std::to_string(forumView_);
}

// The subject of the list, as the paging links carry it after their start row: the group of
// a group's member pages ("gid"), the user of a user's group pages ("uid"). Without it the
// next page would list for nobody, and its forms would act on the raw token.
std::string cContext::PagingSubject() const {
    return AddressKeys({"gid", "uid"}, [this](const char* name) { return RequestItem(name); });
}

std::string cContext::BuildFilterRange(int32_t perPage, int32_t total, int32_t first) const {
    const std::string subject = PagingSubject();
    std::string bar = config_.GetTemplate("[do_filterrange]");
    if (first < 2) {
        RemoveAll(bar, "[do_filterrangeprevious]");
    } else {
        std::string previous = config_.GetTemplate("[do_filterrangeprevious]");
        config_.FillTemplates(previous);
        kdx::vb::ReplaceAll(bar, "[do_filterrangeprevious]", previous);
        // In 64 bits: a layout's page size and the request's "frm" may be any 32-bit values.
        kdx::vb::ReplaceAll(bar, "[recordtostartwith]",
                            std::to_string(static_cast<int64_t>(first) - perPage) + subject);
        ReplaceContextTokens(bar);
    }
    if (static_cast<int64_t>(first) + perPage > total) {
        RemoveAll(bar, "[do_filterrangenext]");
        config_.FillTemplates(bar);
        ReplaceContextTokens(bar);
        return bar;
    }
    std::string next = config_.GetTemplate("[do_filterrangenext]");
    config_.FillTemplates(next);
    kdx::vb::ReplaceAll(bar, "[do_filterrangenext]", next);
    kdx::vb::ReplaceAll(bar, "[recordtostartwith]",
                        std::to_string(static_cast<int64_t>(first) + perPage) + subject);
    ReplaceContextTokens(bar);
    config_.FillTemplates(bar);
    ReplaceContextTokens(bar);
    return bar;
}

void cContext::FillPage(std::string& text) const {
    if (text.find("[do_filterrange]") != std::string::npos) {
        int64_t total = static_cast<int64_t>(recordCount_) + messageCount_;
        if (total <= recordsPerPage_ || recordsPerPage_ < 1) {
            RemoveAll(text, "[do_filterrange]");
        } else {
            kdx::vb::ReplaceAll(text, "[do_filterrange]",
                                BuildFilterRange(recordsPerPage_, static_cast<int32_t>(total),
                                                 RecordToStartWith()));
        }
    }
    config_.FillTemplates(text);
    ReplaceContextTokens(text);
}

void cContext::Write(std::string_view text) {
    auto* response = Response();
    if (!response) return;
    if (!notice_.empty() && !noticeShown_) {
        // After the page's <body> tag; a page that is a bare part (a tag's preview) has the
        // line first.
        std::optional<size_t> cut;
        if (size_t body = kdx::vb::InStr(text, "<body", 1, true); body > 0) {
            if (size_t end = text.find('>', body - 1); end != std::string_view::npos) cut = end + 1;
        } else if (!written_ && kdx::vb::InStr(text, "<html", 1, true) == 0 &&
                   kdx::vb::InStr(text, "<!DOCTYPE", 1, true) == 0) {
            cut = 0;
        }
        if (cut) {
            noticeShown_ = written_ = true;
            std::string page(text.substr(0, *cut));
            page += "<p class=\"kdxdone\" role=\"status\">" + MemberText(notice_) + "</p>";
            page += text.substr(*cut);
            response->Write(page);
            if (response->Buffer()) response->Flush();
            return;
        }
    }
    if (!text.empty()) written_ = true;
    response->Write(text);
    if (response->Buffer()) response->Flush();
}

void cContext::PassOnToNextPage() {
    auto* response = Response();
    if (!response) return;
    auto* request = Request();
    const bool https =
        request && kdx::vb::EqualsNoCase(request->ServerVariable("HTTPS").value_or(""), "on");
    // Session cookies, gone when taken back: nothing shows again on a later visit.
    auto pass = [&](std::string_view name, std::string value) {
        kdx::asp::CookieOut& cookie = response->Cookie(name);
        cookie.keys = {{"v", std::move(value)}};  // a key: the request decodes and cleans it
        cookie.expires.reset();
        cookie.path = AppPath(serverPath_);
        cookie.httpOnly = true;
        cookie.sameSite = "Strict";
        cookie.secure = https;
    };
    if (!notice_.empty()) pass(kNoticeCookie, notice_);
    // The post replaced the message the request named: the new message is the poster's.
    int32_t requested = 0;
    if (auto item = RequestItem("mid")) requested = kdx::vb::CLng(*item).value_or(-1);
    if (HasPostedForm() && messageID_ > 0 && messageID_ != requested)
        pass(kPostedCookie, PostedToken(connectionString_, user_.LoginName(), messageID_));
}

std::string cContext::GetCookie(std::string_view key) const {
    auto* request = Request();
    if (!request) return std::string();
    return request->CookieKey(kIdentityCookie, key).value_or("");
}

void cContext::SetCookie(std::string_view key, std::string_view value) {
    auto* response = Response();
    if (!response) return;
    kdx::asp::CookieOut& cookie = response->Cookie(kIdentityCookie);
    bool found = false;
    for (auto& [k, v] : cookie.keys) {
        if (kdx::vb::EqualsNoCase(k, key)) {
            v = std::string(value);
            found = true;
        }
    }
    if (!found) cookie.keys.emplace_back(std::string(key), std::string(value));
    kdx::DateTime today = kdx::vb::Now();
    today.hour = today.minute = today.second = 0;
    cookie.expires = kdx::vb::DateAddDays(today, 365);
    cookie.httpOnly = true;
    // Strict: a request another site makes the browser send (a link, a form) never carries
    // the member's identity, so it cannot act in the member's name.
    cookie.sameSite = "Strict";
    // Each forum keeps its own identity: the cookie belongs to the page's application (its
    // web alias), as the page host scopes cookies by default.
    cookie.path = AppPath(serverPath_);
    auto* request = Request();
    std::string https = request ? request->ServerVariable("HTTPS").value_or("") : "";
    cookie.secure = kdx::vb::EqualsNoCase(https, "on");
}

std::optional<std::vector<std::string>> cContext::GetFormValues(std::string_view prefix) const {
    auto* request = Request();
    if (!request) return std::nullopt;
    std::vector<std::string> values;
    size_t count = request->FormCount();
    for (size_t i = 0; i < count; ++i) {
        std::string value = request->FormItem(i);
        if (prefix.empty()) {
            values.push_back(std::move(value));
        } else if (!value.empty() && value[0] == prefix[0]) {
            values.push_back(value.substr(1));
        }
    }
    if (values.empty()) return std::nullopt;
    return values;
}

}  // namespace keldrix
