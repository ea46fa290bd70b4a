// The context of one request, handed to every page class and business call.
//
// It owns the scripting context's request and response (the only way output reaches the
// browser), the database connection, the connected user and the template cache, and it holds
// the common request values, the paging counters of the current list, the error message and
// the pending-page flag.
//
// Contract:
//  - Created by Forum::OnStartPage (FolderID and MessageID -1, the rest empty or zero);
//    SetScriptingContext and SetConnectionString come next; Initialize opens the database
//    and answers false when it does not open (then nothing else has been read). Otherwise it
//    loads the template cache, the connected user (the identity cookie's "UID" when its
//    login proof holds, else "Anonymous"), reads every request value and sets PagePending.
//  - Getters are named after the fields; setters are Set<Field>. Connection() is always a
//    valid object: closed before Initialize, or when the database did not open, so every
//    query on it fails (and right checks answer no).
//  - Request values: RequestItem is the combined lookup (query string, form, cookies, server
//    variables; names ignoring case); nullopt when absent, "" when present but empty.
//  - Page-class contract: every page class offers
//        static void DispatchAction(cContext& context, int32_t& action);
//    A page writer calls SetPagePending(false) and writes a whole page through Write. An
//    operation writes nothing, leaves PagePending true, names the next page with
//    SetActionID (as a rule InitialAction()) and puts the failure's Text() into
//    SetErrorMessage on failure; the frame then shows the error page.
//  - Template operations: FillPage (paging bar, template tokens, context tokens),
//    ReplaceContextTokens (the context tokens; texts from the request or the member are
//    HTML-encoded), BuildFilterRange (the paging bar; its links carry the list's subject,
//    the request's "gid" and "uid", after their start row).
//  - Write with no scripting context writes nothing; with a buffered response each Write
//    is flushed at once.
//  - SetCookie sets one key of the identity cookie "KELDRIX", expiring 365 days from today,
//    HttpOnly, SameSite=Strict, Secure when the request came over HTTPS.
//  - Notice: the one line that says what an action did ("Subscribed ..."). The first Write
//    that holds the page's <body> tag shows it right after that tag (a page that is a bare
//    part, with no document start in its first text, has it first); a page answered with a
//    redirect hands it on in the short-lived cookie "KDXNOTICE" (PassNoticeOn), which
//    ReadRequest takes back and clears, so the line shows once, on the page that follows.
//    The message a redirected post stored travels the same way in "KDXPOSTED".
//  - "[ifadmin]...[endifadmin]" in a filled text stays (markers removed) only for a member
//    with administration rights (cSecurityBL::HasAdministrationRights); for everyone else,
//    visitors who have not signed in included, the part is removed.
// One context serves one request on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/Freshness.h"
#include "frame/cConfig.h"
#include "frame/cUser.h"
#include "platform/ado/ado.h"
#include "platform/asp/asp.h"

namespace keldrix {

class RightsMemo;
class ReadMemo;

class cContext {
  public:
    cContext();
    ~cContext();
    cContext(const cContext&) = delete;
    cContext& operator=(const cContext&) = delete;

    const std::string& ErrorMessage() const { return errorMessage_; }
    void SetErrorMessage(std::string text) { errorMessage_ = std::move(text); }
    kdx::asp::ScriptingContext* ScriptingContext() const { return scriptingContext_; }
    void SetScriptingContext(kdx::asp::ScriptingContext* sc) { scriptingContext_ = sc; }
    kdx::ado::Connection& Connection() { return connection_; }
    cUser& User() { return user_; }
    const cUser& User() const { return user_; }
    // Request "uid", read afresh at each call ("" when absent).
    std::string RequestUID() const;
    cConfig& Config() { return config_; }
    const cConfig& Config() const { return config_; }
    int32_t ForumView() const { return forumView_; }
    void SetForumView(int32_t v) { forumView_ = v; }
    std::string BuildFilterRange(int32_t perPage, int32_t total, int32_t first) const;
    std::string RequestGID() const;
    const std::string& ConnectionString() const { return connectionString_; }
    void SetConnectionString(std::string s) { connectionString_ = std::move(s); }
    const std::string& FilterID() const { return filterID_; }
    int32_t FolderID() const { return folderID_; }
    void SetFolderID(int32_t v) { folderID_ = v; }
    // RecordToStartWith() + RecordsPerPage - 1 when RecordsPerPage > 0, else 0.
    int32_t LastRecord() const;
    const std::string& ListItems() const { return listItems_; }
    void SetListItems(std::string v) { listItems_ = std::move(v); }
    int32_t MessageID() const { return messageID_; }
    void SetMessageID(int32_t v) { messageID_ = v; }
    int32_t ActionID() const { return actionID_; }
    void SetActionID(int32_t v) { actionID_ = v; }
    const std::string& MessageToExpand() const { return messageToExpand_; }
    int32_t RecordCount() const { return recordCount_; }
    void SetRecordCount(int32_t v) { recordCount_ = v; }
    int32_t MessageCount() const { return messageCount_; }
    void SetMessageCount(int32_t v) { messageCount_ = v; }
    int32_t RecordsPerPage() const { return recordsPerPage_; }
    void SetRecordsPerPage(int32_t v) { recordsPerPage_ = v; }
    const std::string& FolderToExpand() const { return folderToExpand_; }
    void SetFolderToExpand(std::string v) { folderToExpand_ = std::move(v); }
    // Already quote-doubled: do not double it again.
    const std::string& ValueToSearch() const { return valueToSearch_; }
    const std::string& SortBy() const { return sortBy_; }
    const std::string& SortTable() const { return sortTable_; }
    bool SortOrder() const { return sortOrder_; }
    std::string RequestTID() const;
    const std::string& ServerPath() const { return serverPath_; }
    bool PagePending() const { return pagePending_; }
    void SetPagePending(bool v) { pagePending_ = v; }
    // The field, but 1 when it is below 1.
    int32_t RecordToStartWith() const { return recordToStartWith_ < 1 ? 1 : recordToStartWith_; }
    bool Initialize();
    // Initialize in three steps: the database and its counters (answers false when it does
    // not open; then nothing else has been read), the page's read transaction and the
    // template cache, then the user and the request values.
    bool OpenDatabase();
    void PrepareReads();
    void ReadRequest();
    int32_t InitialAction() const { return initialAction_; }
    void SetInitialAction(int32_t v) { initialAction_ = v; }
    bool IsNewForumPageWithoutQuery() const;
    bool IsAdminPageWithoutQuery() const;
    bool IsForumPageWithoutQuery() const;
    bool IsNotificationEnabled() const;
    // The page name occurs in ServerPath, ignoring case.
    bool IsPage(std::string_view pageName) const;
    // Whether the pages of this request keep to approved folders and messages: always on
    // "keldrix.asp"; elsewhere once SetApprovedOnly was called (the public forum view, for a
    // visitor who does not meet the administration rule).
    bool ShowsApprovedOnly() const;
    void SetApprovedOnly() { approvedOnly_ = true; }
    void FillPage(std::string& text) const;
    // The parts only an administrator is offered (see the contract); ReplaceContextTokens
    // does this too.
    void FillAdminParts(std::string& text) const;
    // The request tokens, then "[valuetosearchurl]" (the search text URL-encoded),
    // "[pagekeys]" (PageKeys) and "[forumviewkeys]" (ForumViewKeys).
    void ReplaceContextTokens(std::string& text) const;
    // The context tokens in the order ReplaceContextTokens fills them.
    static std::span<const std::string_view> ContextTokens();
    // "&fid=...&mid=...&ftid=...&tid=..." for each of these keys that the query string
    // carries, URL-encoded, then ForumViewKeys; empty when there is none of them.
    std::string PageKeys() const;
    // "&ForumView=2" or "&ForumView=3" inside a framed view, so that a link within a frame
    // keeps the frames' targets on the next page; empty for every other view.
    std::string ForumViewKeys() const;
    void Write(std::string_view text);
    const std::string& Notice() const { return notice_; }
    void SetNotice(std::string text) { notice_ = std::move(text); }
    // Before a redirect: hands the notice, and the message this request posted, to the page
    // the redirect leads to, in short-lived cookies.
    void PassOnToNextPage();
    // The message the visitor posted in the request that was redirected to this page (its
    // poster still sees its notice and its attach form while it waits for approval), or 0.
    // The cookie carries a digest under a secret of this process, so it cannot be made up.
    int32_t PostedMessage() const { return postedMessage_; }
    std::string GetCookie(std::string_view key) const;
    void SetCookie(std::string_view key, std::string_view value);
    // The posted form values in posted order; with a one-character prefix only those that
    // start with it, the prefix removed. nullopt when nothing is selected or nothing posted.
    std::optional<std::vector<std::string>> GetFormValues(std::string_view prefix) const;

    // The previous and next message of a message in the page's list, kept for the request
    // while the connection has not written since (the message page shows both links).
    struct Neighbours {
        int32_t folderID = 0;
        int32_t messageID = 0;
        uint64_t writeCount = 0;
        int32_t previous = 0;
        int32_t next = 0;
    };
    std::optional<Neighbours>& NeighboursMemo() { return neighbours_; }

    // What this request's kept things stand on (made by PrepareReads; nullptr before).
    Freshness* RequestFreshness() const { return freshness_.get(); }

    // Request access for page classes.
    std::optional<std::string> RequestItem(std::string_view name) const;
    // A field of the posted form only. Handlers that change stored data read their fields
    // here, so a link (a GET another site may make the browser follow, carrying the identity
    // cookie) cannot make them act.
    std::optional<std::string> FormField(std::string_view name) const;
    // True when the request posted a form; handlers that add or change rows act only then.
    bool HasPostedForm() const;
    // Whether a browser says a page of another origin made the request: the origin of its
    // Origin header (else of its Referer; "null" or a value without a host counts as
    // another) differs in scheme, host (ignoring case) or port from the request's own: the
    // scheme the client used (HTTPS, else X-Forwarded-Proto from a proxy in front: a page
    // of another site cannot make the browser send that header), and the host and port of
    // its Host header (the scheme's default port when it names none). Neither header: not
    // another origin. Changing forms are refused with it before anything changes.
    bool IsFromOtherOrigin() const;
    static bool IsFromOtherOrigin(std::optional<std::string_view> origin,
                                  std::optional<std::string_view> referer,
                                  std::string_view hostHeader, std::string_view scheme);
    std::string RawQueryString() const;
    kdx::asp::Request* Request() const;
    kdx::asp::Response* Response() const;

  private:
    std::string PagingSubject() const;
    // Gives the context tokens' values to a token sink, in their order.
    template <class Sink>
    void PutContextValues(Sink& sink) const;

    kdx::asp::ScriptingContext* scriptingContext_ = nullptr;
    cUser user_;
    cConfig config_;
    std::string connectionString_;
    kdx::ado::Connection connection_;
    std::unique_ptr<Freshness> freshness_;
    std::unique_ptr<RightsMemo> rights_;  // each right check of the request runs once
    std::unique_ptr<ReadMemo> reads_;     // the folder and message facts, read once
    std::optional<Neighbours> neighbours_;
    std::string filterID_;
    int32_t folderID_ = -1;
    int32_t initialAction_ = 0;
    int32_t messageID_ = -1;
    std::string listItems_;
    int32_t recordToStartWith_ = 0;
    std::string folderToExpand_;
    std::string messageToExpand_;
    std::string sortTable_;
    std::string sortBy_;
    bool sortOrder_ = false;
    std::string valueToSearch_;
    int32_t actionID_ = 0;
    std::string serverPath_;
    int32_t recordCount_ = 0;
    int32_t messageCount_ = 0;
    int32_t recordsPerPage_ = 0;
    int32_t forumView_ = 0;
    std::string errorMessage_;
    std::string notice_;
    bool noticeShown_ = false;
    bool written_ = false;  // something of the page was written
    int32_t postedMessage_ = 0;
    mutable std::optional<bool> isAdmin_;  // administration rights, checked on first need
    bool pagePending_ = false;
    bool approvedOnly_ = false;
    mutable std::string scratch_;  // the buffer the token fill reuses
};

}  // namespace keldrix
