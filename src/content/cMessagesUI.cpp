#include "content/cMessagesUI.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/ListTree.h"
#include "content/Outline.h"
#include "content/ReadMemo.h"
#include "content/cFoldersBL.h"
#include "content/cFoldersUI.h"
#include "content/cMessagesBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"
#include "members/cSecurityBL.h"
#include "platform/variant/variant.h"

namespace keldrix {

using kdx::ado::Connection;
using kdx::ado::Field;
using kdx::ado::Recordset;

namespace {

// A file size as a reader takes it in: "340 bytes", "12 KB", "1.5 MB".
std::string ReadableSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KB", "MB", "GB"};
    double size = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (size >= 1024 && unit + 1 < std::size(units)) {
        size /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, size < 10 ? "%.1f %s" : "%.0f %s", size, units[unit]);
    return buf;
}

constexpr int32_t kModerationQueue = 2560;
constexpr int32_t kModeratedNotice = 3040;
constexpr int32_t kAttachForm = 3110;
constexpr size_t kShortBody = 50;

bool OnForumPage(const cContext& context) {
    return context.IsPage("keldrix.asp");
}

std::string Column(Recordset& rs, std::string_view column) {
    kdx::Variant v = rs.Value(column);
    return v.IsNull() || v.IsEmpty() ? std::string() : v.AsString();
}

// The first attachment of each message of the page being written (empty path: none), read
// with one query; nullptr outside a page.
thread_local const std::unordered_map<int32_t, std::string>* tPageAttachments = nullptr;

// Reads the attachments of every message of a static list for the rows written meanwhile.
class PageAttachments {
  public:
    PageAttachments(Connection& connection, Recordset* list) {
        if (!list || list->RecordCount() <= 0) return;
        // The list is put back on the row it stands on, where the page's walk starts.
        const bool onRow = !list->BOF() && !list->EOF();
        const Recordset::Bookmark here = onRow ? list->GetBookmark() : -1;
        auto back = [&] {
            if (!onRow || !list->SetBookmark(here).ok()) list->MoveFirst();
        };
        // The list's rows may hold their first attachment already.
        if (Field* first = list->Fields(cMessagesBL::kFirstFileColumn)) {
            Field* id = list->Fields("ID");
            for (list->MoveFirst(); !list->EOF(); list->MoveNext()) {
                const kdx::Variant& path = first->Value();
                paths_.emplace(id ? id->Value().AsLong(0) : 0,
                               path.IsNull() || path.IsEmpty() ? std::string() : path.AsString());
            }
            back();
            Install();
            return;
        }
        std::string ids;
        for (list->MoveFirst(); !list->EOF(); list->MoveNext()) {
            const int32_t id = list->Value("ID").AsLong(0);
            paths_.emplace(id, std::string());
            ids += (ids.empty() ? "" : ",") + std::to_string(id);
        }
        back();
        auto rs = mglobal::OpenRecordset(
            connection,
            "Select MessageID, PathToFile from KDXTFilesAttachment WHERE MessageID IN (" + ids +
                ")",
            true);
        if (!rs) return;  // rows then look their attachment up one by one
        std::unordered_set<int32_t> seen;
        for (; !rs->EOF(); rs->MoveNext()) {
            const int32_t id = rs->Value("MessageID").AsLong(0);
            if (seen.insert(id).second) paths_[id] = Column(*rs, "PathToFile");
        }
        rs->Close();
        Install();
    }
    ~PageAttachments() {
        if (installed_) tPageAttachments = previous_;
    }
    PageAttachments(const PageAttachments&) = delete;
    PageAttachments& operator=(const PageAttachments&) = delete;

  private:
    void Install() {
        previous_ = tPageAttachments;
        tPageAttachments = &paths_;
        installed_ = true;
    }

    std::unordered_map<int32_t, std::string> paths_;
    const std::unordered_map<int32_t, std::string>* previous_ = nullptr;
    bool installed_ = false;
};

// The first attachment row of a message, forward-only; nullptr when the query fails.
std::unique_ptr<Recordset> Attachments(Connection& connection, int32_t messageID) {
    return mglobal::OpenRecordset(
        connection,
        "Select PathToFile from KDXTFilesAttachment WHERE messageID=" + std::to_string(messageID),
        true);
}

// Whether the forum page may show the request's message: it is approved and lies in a folder
// the visitor may access. An id that names no message shows the empty message page.
bool VisibleOnForumPage(cContext& context) {
    auto row = ReadMemo::MessageRow(context.Connection(), context.MessageID());
    if (!row) return true;
    const bool approved = row->approved.AsBool(false);
    const int32_t folder = row->folderID.AsLong(0);
    return approved && cSecurityBL::CanAccessFolder(context.Connection(), context.User(), folder) &&
           cFoldersBL::MayShowFolder(context.Connection(), context.User(), folder);
}

// Whether the request's message, replied to, is approved (or no message at all, which the
// post itself refuses): a reply to a held message would show where its parent does not.
bool RepliedMessageApproved(cContext& context) {
    auto row = ReadMemo::MessageRow(context.Connection(), context.MessageID());
    return !row || row->approved.AsBool(false);
}

// Whether the request's message lies in the request's folder, whose right the frame checked.
bool InRequestFolder(cContext& context) {
    return context.FolderID() > 0 &&
           cMessagesBL::GetMessageFolderID(context.Connection(), context.MessageID()) ==
               context.FolderID();
}

// Whether the request's message is the one its own post has just stored (a moderated post
// is not approved yet, and its poster still sees its notice and its attach form): the post
// replaced the id the request named, read as the context reads "mid" (absent 0, not a whole
// number -1); after the redirect that followed the post, the message the post handed on.
bool JustPosted(const cContext& context) {
    if (context.MessageID() > 0 && context.PostedMessage() == context.MessageID()) return true;
    if (!context.HasPostedForm() || context.MessageID() < 1) return false;
    int32_t requested = 0;
    if (auto item = context.RequestItem("mid")) requested = kdx::vb::CLng(*item).value_or(-1);
    return context.MessageID() != requested;
}

// Whether the attach and edit forms may show the request's message: it lies in the request's
// folder and, on the forum page, the message page would show it too.
bool FormMayShow(cContext& context, bool forum) {
    return InRequestFolder(context) &&
           (!forum || JustPosted(context) || VisibleOnForumPage(context));
}

bool IsModerated(cContext& context) {
    return cSecurityBL::IsMessageAdditionModerated(context.Connection(), context.User().LoginName(),
                                                   context.FolderID());
}

// Posts a new thread or a reply in the request's folder; the new id becomes the request's
// message. A failure is not reported: the message id stays as it was. A post into what is
// not a folder of the tree (no "fid", a folder that does not exist, a layout row), a reply
// to a held message on any page, or, on the forum page, a reply to a message the reply form
// would not show, is refused outright
// with the refusal text: nothing could be stored there that anybody would ever see.
void Post(cContext& context, bool isReply) {
    // Its fields come only from a posted form; a link to it shows the page it came from, or
    // the form it belongs to when it names none.
    if (!context.HasPostedForm()) {
        const int32_t back = context.InitialAction();
        const int32_t self = isReply ? 3270 : 3020;
        context.SetActionID(back > 0 && back != self ? back : isReply ? 3260 : 3010);
        return;
    }
    if (!cFoldersBL::IsTreeFolder(context.Connection(), context.FolderID()) ||
        (isReply && (OnForumPage(context) ? !VisibleOnForumPage(context)
                                          : !RepliedMessageApproved(context)))) {
        context.SetPagePending(true);
        context.SetErrorMessage(kInsufficientRights);
        return;
    }
    auto text = [&context](std::string_view name) { return context.FormField(name).value_or(""); };
    int32_t id = 0;
    std::string failure = ErrorTextOf([&] {
        id = cMessagesBL::AddMessage(
            context, context.User(), context.Connection(), context.FolderID(),
            text("MessageSubject"), text("MessageBody"), text("MessageSenderName"),
            text("MessageSenderEmail"), isReply, isReply ? context.MessageID() : 0);
    });
    if (failure.empty() && id > 0) context.SetMessageID(id);
    cMessagesUI::SetNextActionAfterPost(context, text("MessageAttachFile"));
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Whether the text has more than n characters; the text past them is not read.
bool MoreCharactersThan(std::string_view text, size_t n) {
    if (text.size() <= n) return false;  // a character takes one byte at least
    size_t count = 0;
    for (unsigned char c : text)
        if (!IsContinuation(c) && ++count > n) return true;
    return false;
}

// Calls line(text) for each line of the body and brk() between two lines (a CR LF pair).
template <class Line, class Break>
void ForEachLine(std::string_view body, Line line, Break brk) {
    size_t start = 0;
    for (;;) {
        size_t pos = body.find("\r\n", start);
        line(body.substr(start,
                         pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        brk();
        start = pos + 2;
    }
}

}  // namespace

// ---- dispatch ----

void cMessagesUI::DispatchAction(cContext& context, int32_t& action) {
    const bool forum = OnForumPage(context);
    auto refuse = [&context] {
        context.SetPagePending(true);
        context.SetErrorMessage(kInsufficientRights);
    };
    // The message page's links to the neighbours come with the message's own row.
    std::optional<std::string> messagePage;
    if (action == 3250 && context.MessageID() > 0) {
        messagePage = mglobal::GetTemplateBody(context, "[page_message]");
        if (HasToken(*messagePage, "[do_showpreviousmessage]") ||
            HasToken(*messagePage, "[do_shownextmessage]"))
            cMessagesBL::ReadNeighboursWithMessage(context, context.FolderID(),
                                                   context.MessageID());
    }
    // The pages about one message need one, and the new-thread form a folder: what the
    // request names and does not exist gets the error page, not a page of empty tokens.
    if ((action == 3230 || action == 3250 || action == 3260) &&
        mglobal::NamesMissingMessage(context)) {
        mglobal::ReportMissing(context, "message");
        return;
    }
    if (action == 3010 && cFoldersUI::LacksRequestFolder(context)) {
        mglobal::ReportMissing(context, "folder");
        return;
    }
    switch (action) {
        case 3010:
            ShowTemplatePage(context, forum ? "[page_addmessage]" : "[page_addmessageadmin]");
            break;
        case 3020:
            DoAddMessage(context);
            break;
        case 3040:
            // The notice follows every moderated post or attachment; it names only a message
            // the visitor may see.
            if (forum && !JustPosted(context) && !VisibleOnForumPage(context))
                context.SetMessageID(0);
            ShowTemplatePage(context, "[page_messageaddedmoderated]");
            break;
        case 3110:
            if (!FormMayShow(context, forum))
                refuse();
            else
                ShowTemplatePage(context, forum ? "[page_attachfile]" : "[page_attachfileadmin]");
            break;
        case 3120:
            DoAttachFile(context);
            break;
        case 3230:
            if (!FormMayShow(context, forum))
                refuse();
            else
                ShowTemplatePage(context, "[page_editmessage]");
            break;
        case 3240:
            DoUpdateMessage(context);
            context.SetActionID(context.InitialAction());
            break;
        case 3250:
            if (forum && !VisibleOnForumPage(context))
                refuse();
            else if (messagePage)
                ShowPage(context, std::move(*messagePage));
            else
                ShowTemplatePage(context, "[page_message]");
            break;
        case 3260:
            if (forum && !VisibleOnForumPage(context))
                refuse();
            else
                ShowTemplatePage(context,
                                 forum ? "[page_replymessage]" : "[page_replymessageadmin]");
            break;
        case 3270:
            DoReplyMessage(context);
            break;
        default:
            break;
    }
}

// ---- pages ----

bool cMessagesUI::FormMayShowMessage(cContext& context) {
    return FormMayShow(context, context.ShowsApprovedOnly());
}

bool cMessagesUI::MayNameMessage(cContext& context) {
    const int32_t folder =
        cMessagesBL::GetMessageFolderID(context.Connection(), context.MessageID());
    if (context.FolderID() > 0 && folder != context.FolderID()) return false;
    return !context.ShowsApprovedOnly() || VisibleOnForumPage(context);
}

void cMessagesUI::ShowTemplatePage(cContext& context, std::string_view pageName) {
    ShowPage(context, mglobal::GetTemplateBody(context, pageName));
}

void cMessagesUI::ShowPage(cContext& context, std::string page) {
    context.SetPagePending(false);
    ApplyMessageLinks(context, page);
    context.FillPage(page);
    FillMessageTokens(context, context.MessageID(), {&page});
    context.Write(page);
}

void cMessagesUI::FillMessageTokens(cContext& context, int32_t messageID,
                                    const std::vector<std::string*>& texts, TextUse use) {
    FillMessageTokens(context, context.FolderID(), messageID, texts, use);
}

void cMessagesUI::FillMessageTokens(cContext& context, int32_t folderID, int32_t messageID,
                                    const std::vector<std::string*>& texts, TextUse use) {
    auto message = cMessagesBL::GetMessage(context.Connection(), messageID);
    for (std::string* text : texts) {
        context.FillPage(*text);
        cFoldersUI::ExpandFolderParts(context, folderID, {text}, use);
        ReplaceMessageTokens(context.Connection(), message.get(), *text, 1, use);
    }
    if (message) message->Close();
}

void cMessagesUI::ApplyMessageLinks(cContext& context, std::string& text) {
    Connection& connection = context.Connection();
    const std::string& login = context.User().LoginName();
    const int32_t folder = context.FolderID();
    if ((HasToken(text, "[do_replytomessage]") || HasToken(text, "[url_showreplytomessagepage]")) &&
        !cSecurityBL::CanReply(connection, login, folder)) {
        ReplaceToken(text, "[do_replytomessage]", "");
        ReplaceToken(text, "[url_showreplytomessagepage]", "[url_showinsufficientright]");
    }
    if ((HasToken(text, "[do_showaddemailsubscription]") ||
         HasToken(text, "[url_showaddemailsubscription]")) &&
        !cSecurityBL::CanSubscribeByEmail(connection, login, folder)) {
        ReplaceToken(text, "[do_showaddemailsubscription]", "");
        ReplaceToken(text, "[url_showaddemailsubscription]", "[url_showinsufficientright]");
    }
    // The choice to attach a file after posting is offered only to those who may attach.
    if (HasToken(text, "[do_attachfilenext]") &&
        !cSecurityBL::CanAttachFile(connection, login, folder))
        ReplaceToken(text, "[do_attachfilenext]", "");
    if (HasToken(text, "[do_downloadfileattachment]")) {
        auto row = ReadMemo::MessageRow(connection, context.MessageID());
        std::optional<cMessagesBL::Attachment> file;
        if (row && row->attachments != 0)
            file = cMessagesBL::GetFirstAttachment(context, context.MessageID());
        // The link names the file as it was uploaded, and its size; the address is filled
        // with the message's tokens.
        std::string link;
        if (file) {
            link = context.Config().GetTemplate("[do_downloadfileattachment]");
            ReplaceToken(link, "[messagefilename]",
                         MemberText(file->fileName.empty() ? file->storedName : file->fileName));
            ReplaceToken(link, "[messagefilesize]", file->size ? ReadableSize(*file->size) : "");
        }
        ReplaceToken(text, "[do_downloadfileattachment]", link);
    }
    // The previous and next message of the list the folder page shows.
    for (bool next : {false, true}) {
        const char* token = next ? "[do_shownextmessage]" : "[do_showpreviousmessage]";
        if (!HasToken(text, token)) continue;
        const int32_t id =
            cMessagesBL::GetAdjacentMessageID(context, folder, context.MessageID(), next);
        std::string link;
        if (id >= 1) {
            link = context.Config().GetTemplate(token);
            context.FillPage(link);
            ReplaceToken(link, "[messageid]", std::to_string(id));
        }
        ReplaceToken(text, token, link);
    }
}

namespace {

// The message tokens in the order they are filled.
enum MessageToken : size_t {
    kSelection,
    kLineNumber,
    kFolderID,
    kReplyToID,
    kMessageID,
    kSubject,
    kBody,
    kBodyText,
    kBody50,
    kSenderID,
    kSenderName,
    kSenderEmail,
    kDate,
    kApproved,
    kApprovedReadable,
    kApprovedCheck,
    kFilePath,
    kFileAttached,
};
constexpr std::string_view kMessageTokens[] = {"[field_selection]",
                                               "[linenumber]",
                                               "[folderid]",
                                               "[messagereplytomessageid]",
                                               "[messageid]",
                                               "[messagesubject]",
                                               "[messagebody]",
                                               "[messagebodytext]",
                                               "[messagebody50characters]",
                                               "[messagesenderid]",
                                               "[messagesendername]",
                                               "[messagesenderemail]",
                                               "[messagedate]",
                                               "[messageapproved]",
                                               "[messageapprovedreadable]",
                                               "[messageapprovedhtmlcheck]",
                                               "[messagefilepath]",
                                               "[output_messageisfileattached]"};

const kdx::Variant& ValueOf(const Field* field) {
    static const kdx::Variant empty;
    return field ? field->Value() : empty;
}

std::string TextOf(const Field* field) {
    const kdx::Variant& v = ValueOf(field);
    return v.IsNull() || v.IsEmpty() ? std::string() : v.AsString();
}

// A text column's value without a copy (it lives while the row is current); any other value
// as TextOf gives it, kept in own.
std::string_view TextView(const Field* field, std::string& own) {
    const kdx::Variant& v = ValueOf(field);
    if (v.type() == kdx::VarType::String) return v.str();
    own = TextOf(field);
    return own;
}

}  // namespace

MessageRowPlan::MessageRowPlan(std::string_view rowTemplate, Recordset* list)
    : template_(rowTemplate), tokens_(rowTemplate, kMessageTokens), list_(list) {
    auto field = [list](std::string_view name) { return list ? list->Fields(name) : nullptr; };
    id_ = field("ID");
    folderID_ = field("FolderID");
    replyToID_ = field("ReplyToID");
    subject_ = field("Subject");
    message_ = field("Message");
    userID_ = field("UserID");
    userName_ = field("UserName");
    userEmail_ = field("UserEmail");
    dateCreated_ = field("DateCreated");
    approved_ = field("Approved");
}

void cMessagesUI::ReplaceMessageTokens(Connection& connection, Recordset* rs, std::string& text,
                                       int32_t lineNumber, TextUse use) {
    ReplaceMessageTokens(connection, rs, text, lineNumber, nullptr, use);
}

namespace {

// Gives the message tokens' values in their order to sink.Put(token, value), each value asked
// only when sink.Has(token); the columns are the plan's or found here by name.
template <class Sink>
void PutMessageValues(Connection& connection, Recordset* rs, int32_t lineNumber,
                      const MessageRowPlan* plan, TextUse use, Sink& sink) {
    auto put = [&](MessageToken t, auto&& value) {
        sink.Put(t, std::forward<decltype(value)>(value));
    };
    put(kSelection, [&] { return std::to_string(lineNumber); });
    put(kLineNumber, [&] { return LineText(lineNumber); });
    if (!OnRow(rs)) {
        for (MessageToken t :
             {kFolderID, kReplyToID, kMessageID, kSubject, kBody, kBodyText, kBody50, kSenderID,
              kSenderName, kSenderEmail, kDate, kApproved, kFilePath, kFileAttached})
            put(t, [] { return std::string_view(); });
        return;
    }
    std::optional<MessageRowPlan> ownColumns;
    if (!plan) ownColumns.emplace(std::string_view(), rs);
    const MessageRowPlan& columns = plan ? *plan : *ownColumns;
    std::string ownBody;
    std::optional<std::string_view> body;
    auto storedBody = [&] {
        if (!body) body = TextView(columns.message_, ownBody);
        return *body;
    };
    std::string own;  // a value that is no text, as text
    auto shown = [&](const Field* field) { return ShownText(TextView(field, own), use); };
    const bool approved = ValueOf(columns.approved_).AsBool(false);

    put(kFolderID, [&] { return TextOf(columns.folderID_); });
    put(kReplyToID, [&] { return TextOf(columns.replyToID_); });
    put(kMessageID, [&] { return TextOf(columns.id_); });
    put(kSubject, [&] { return shown(columns.subject_); });
    put(kBody, [&] { return cMessagesUI::BodyText(storedBody(), use); });
    put(kBodyText, [&] { return ShownText(storedBody(), use); });
    put(kBody50, [&] { return cMessagesUI::BodyFirst50(storedBody(), use); });
    put(kSenderID, [&] { return shown(columns.userID_); });
    put(kSenderName, [&] { return shown(columns.userName_); });
    put(kSenderEmail, [&] { return shown(columns.userEmail_); });
    put(kDate, [&] {
        const auto created = ValueOf(columns.dateCreated_).ToDate();
        return created ? created->ShortDate() : std::string();
    });
    put(kApproved, [&] { return kdx::vb::BoolText(approved); });
    put(kApprovedReadable, [&] { return std::string_view(approved ? "Yes" : "No"); });
    put(kApprovedCheck, [&] { return std::string_view(approved ? "CHECKED" : ""); });
    if (sink.Has(kFilePath) || sink.Has(kFileAttached)) {
        const int32_t id = ValueOf(columns.id_).AsLong(0);
        const auto* page = tPageAttachments;
        const auto known =
            page ? page->find(id) : std::unordered_map<int32_t, std::string>::const_iterator{};
        std::optional<std::string> path;  // none: no attachment row
        if (page && known != page->end()) {
            path = known->second;
        } else if (auto rows = Attachments(connection, id); rows && !rows->EOF()) {
            path = Column(*rows, "PathToFile");
        }
        put(kFilePath, [&] { return path ? ShownText(*path, use) : std::string(); });
        if (!path || path->empty()) put(kFileAttached, [] { return std::string_view(); });
    }
}

}  // namespace

void cMessagesUI::ReplaceMessageTokens(Connection& connection, Recordset* rs, std::string& text,
                                       int32_t lineNumber, const MessageRowPlan* plan,
                                       TextUse use) {
    if (plan && plan->list_ != rs) plan = nullptr;
    // The text is planned by one pass over it, and filled in one more.
    std::string scratch;
    FillTokens(
        text, kMessageTokens,
        [&](auto& sink) { PutMessageValues(connection, rs, lineNumber, plan, use, sink); },
        scratch);
}

void cMessagesUI::AppendMessageRow(Connection& connection, Recordset* rs,
                                   const MessageRowPlan& plan, int32_t lineNumber, std::string& out,
                                   TextUse use) {
    const MessageRowPlan* columns = plan.list_ == rs ? &plan : nullptr;
    AppendFilled(out, plan.template_, plan.tokens_, kMessageTokens, [&](auto& sink) {
        PutMessageValues(connection, rs, lineNumber, columns, use, sink);
    });
}

std::string cMessagesUI::BodyText(std::string_view stored, TextUse use) {
    std::string out;
    ForEachLine(
        stored, [&](std::string_view line) { AppendShownText(line, use, out); },
        [&] { out += "<BR>"; });
    return out;
}

std::string cMessagesUI::BodyFirst50(std::string_view stored, TextUse use) {
    std::string out;
    out.reserve(std::min(stored.size(), kShortBody * 4) + 16);
    size_t left = kShortBody;
    // One walk over the characters while any is left to take; each line (up to a CR LF pair)
    // is encoded whole, and what lies past the last character taken is not read.
    size_t line = 0;  // where the current line starts
    size_t at = 0;
    while (left > 0 && at < stored.size()) {
        if (stored[at] == '\r' && at + 1 < stored.size() && stored[at + 1] == '\n') {
            AppendShownText(stored.substr(line, at - line), use, out);
            // A "<BR>" counts as four characters; one that does not fit whole is left out,
            // so the text never ends inside a tag.
            if (left >= 4) {
                out += "<BR>";
                left -= 4;
            } else {
                left = 0;
            }
            at += 2;
            line = at;
            continue;
        }
        ++at;
        while (at < stored.size() && IsContinuation(stored[at])) ++at;
        --left;
    }
    AppendShownText(stored.substr(line, at - line), use, out);
    if (MoreCharactersThan(stored, kShortBody)) out += "...";
    return out;
}

// ---- operations ----

void cMessagesUI::DoAddMessage(cContext& context) {
    Post(context, false);
}

void cMessagesUI::DoReplyMessage(cContext& context) {
    Post(context, true);
}

void cMessagesUI::SetNextActionAfterPost(cContext& context, std::string_view attachText) {
    if (!attachText.empty()) {
        if (cSecurityBL::CanAttachFile(context.Connection(), context.User().LoginName(),
                                       context.FolderID())) {
            context.SetActionID(kAttachForm);
            return;
        }
        // The post asked for a file it may not have: the poster is told, not left guessing
        // where the file went. Only a stored post gets this far with an id of its own.
        if (JustPosted(context))
            context.SetErrorMessage(AppError(AppErrorNumber, kAttachRefusedAfterPost).Text());
    }
    context.SetActionID(IsModerated(context) ? kModeratedNotice : context.InitialAction());
}

void cMessagesUI::DoAttachFile(cContext& context) {
    if (InRequestFolder(context)) {
        ErrorTextOf([&] {
            cMessagesBL::AttachFile(context.User(), context.Connection(),
                                    context.ScriptingContext(), context.FolderID(),
                                    context.MessageID());
        });
    }
    context.SetActionID(IsModerated(context) ? kModeratedNotice : context.InitialAction());
}

void cMessagesUI::DoUpdateMessage(cContext& context) {
    if (!context.HasPostedForm()) return;  // its fields come only from a posted form
    auto text = [&context](std::string_view name) { return context.FormField(name).value_or(""); };
    bool approved = false;
    if (auto item = context.FormField("MessageApproved")) {
        auto b = kdx::vb::CBool(*item);
        if (!b) {
            context.SetErrorMessage("13 - Type mismatch");
            return;
        }
        approved = *b;
    }
    if (!InRequestFolder(context)) {
        context.SetErrorMessage(RefusalText());
        return;
    }
    std::string failure = ErrorTextOf([&] {
        cMessagesBL::UpdateMessage(context.User(), context.Connection(), context.FolderID(),
                                   context.MessageID(), text("MessageSubject"), text("MessageBody"),
                                   text("MessageSenderName"), text("MessageSenderEmail"), approved);
    });
    if (!failure.empty()) context.SetErrorMessage(std::move(failure));
}

// ---- rows ----

namespace {

// What the page's rows need of the list: the bodies only where the row template shows one (the
// threads view fills its links from the rows too, so it reads them whole), the count the
// paging bar read where it is exact (else the one the database keeps, when given), and, in
// the threads view, its open path.
cMessagesBL::PageRead PageReadOf(cContext& context, std::optional<int32_t> listedRows,
                                 const std::string& rowTemplate, int32_t firstRecord, int32_t rows,
                                 bool withFirstFile) {
    cMessagesBL::PageRead read;
    read.withFirstFile = withFirstFile;
    const int32_t viewType = context.User().MessageViewType();
    if (viewType != 2) {
        const TokenPlan plan(rowTemplate, kMessageTokens);
        read.withBodies = !plan.Split() || plan.MayHold(kBody) || plan.MayHold(kBodyText) ||
                          plan.MayHold(kBody50);
    }
    // The paging bar counts only as far as it must know whether rows follow the page: a count
    // that ends within the page is the whole list's. A count of 0 is also what a failed count
    // gives, and an empty list is read fast anyway.
    const int64_t count = context.MessageCount();
    if (rows > 0 && count > 0 && count <= int64_t{firstRecord} + rows - 1)
        read.listedRows = static_cast<int32_t>(count);
    // Else the whole count, where the paging bar took it (capped) from the count the database
    // keeps, in the page's read snapshot.
    else if (listedRows)
        read.listedRows = *listedRows;
    if (viewType == 2) {
        // Every item of the open path that names a row, down to the walk's deepest level; an
        // item that is not on the path as the outline walks it opens nothing there.
        std::vector<int32_t> open;
        const std::string_view path = context.MessageToExpand();
        size_t start = 0;  // where the next item starts
        for (int32_t depth = 0; depth <= ListTree::kMaxDepth; ++depth) {
            const size_t marker = kdx::vb::InStr(path, mglobal::kListMarker, start + 1, true);
            if (marker == 0) break;
            if (auto id = OpenPathID(path.substr(start, marker - 1 - start))) open.push_back(*id);
            start = marker - 1 + mglobal::kListMarker.size();
        }
        read.openIDs = std::move(open);
    }
    return read;
}

}  // namespace

int32_t cMessagesUI::WriteMessageRows(cContext& context, int32_t folderID, std::string& rowTemplate,
                                      bool emptyList, int32_t firstRecord, int32_t& lineNumber,
                                      int32_t lastLine, std::optional<int32_t> listedRows) {
    ApplyMessageLinks(context, rowTemplate);
    context.FillPage(rowTemplate);

    const cUser& user = context.User();
    // Only the rows of the page are read: from the first record on, as many as the page has
    // lines left (the roots of as many threads in the threaded views).
    const int32_t rowsLeft =
        lastLine >= 1 ? std::max<int64_t>(1, int64_t{lastLine} - lineNumber + 1) : 0;
    // The attachment tokens of the rows come with the rows.
    const bool attachmentTokens = HasToken(rowTemplate, "[messagefilepath]") ||
                                  HasToken(rowTemplate, "[output_messageisfileattached]");
    std::unique_ptr<Recordset> rs =
        context.ActionID() == kModerationQueue
            ? cMessagesBL::GetUnapprovedMessages(user, context.Connection(), context.SortTable(),
                                                 context.SortBy(), context.SortOrder(), firstRecord,
                                                 rowsLeft)
            : cMessagesBL::GetMessagePage(
                  user, context.Connection(), folderID, context.ShowsApprovedOnly(),
                  context.SortTable(), context.SortBy(), context.SortOrder(), emptyList,
                  context.ValueToSearch(), user.MessageViewType(), firstRecord, rowsLeft,
                  PageReadOf(context, listedRows, rowTemplate, firstRecord, rowsLeft,
                             attachmentTokens));
    ListTree list(rs.get(), "ReplyToID");
    // The attachment tokens of the rows: at most one query for the page.
    std::optional<PageAttachments> attachments;
    if (attachmentTokens) attachments.emplace(context.Connection(), rs.get());

    std::string rows;
    const bool indexed = rs && rs->RecordCount() >= 0;  // threads need the static list
    const cConfig& config = context.Config();
    if (user.MessageViewType() == 2 && indexed) {
        rows = BuildMessageOutline(
            context, list, rowTemplate, config.GetTemplate("[icon_folderblank]"),
            config.GetTemplate("[do_collapsemessage]"), config.GetTemplate("[do_expandmessage]"), 0,
            0, "", lineNumber, lastLine);
    } else if (user.MessageViewType() == 4 && indexed) {
        rows =
            BuildMessageTree(context, list, rowTemplate, config.GetTemplate("[icon_folderblank]"),
                             0, 0, lineNumber, lastLine);
    } else if (rs) {
        ReplaceToken(rowTemplate, "[expandtype]", "");
        rows = BuildMessageList(context, *rs, rowTemplate, lineNumber, lastLine);
    }
    if (rs) rs->Close();
    context.Write(rows);
    return lineNumber - 1;
}

std::string cMessagesUI::BuildMessageList(cContext& context, Recordset& list,
                                          const std::string& rowTemplate, int32_t& lineNumber,
                                          int32_t lastLine) {
    std::string out;
    const MessageRowPlan plan(rowTemplate, &list);
    while (!list.EOF() && !(lastLine >= 1 && lineNumber > lastLine)) {
        AppendMessageRow(context.Connection(), &list, plan, lineNumber, out);
        ++lineNumber;
        if (!list.MoveNext().ok()) break;
    }
    return out;
}

std::string cMessagesUI::BuildMessageOutline(cContext& context, ListTree& list,
                                             const std::string& rowTemplate,
                                             const std::string& indentIcon,
                                             const std::string& collapseLink,
                                             const std::string& expandLink, int32_t parentID,
                                             int32_t depth, const std::string& path,
                                             int32_t& lineNumber, int32_t lastLine) {
    // The links of each depth the walk stands in, prepared once per open row above.
    std::string collapse = collapseLink;
    context.Config().FillTemplates(collapse);
    std::string expand = expandLink;
    context.Config().FillTemplates(expand);
    auto prepare = [&](int32_t at, std::string levelPath) {
        OutlineLevel l{std::move(levelPath), Repeat(indentIcon, at),
                       OpenPathID(mglobal::GetListItem(context.MessageToExpand(), at + 1)),
                       collapse};
        ReplaceToken(l.collapse, "[messagetoexpand]", l.path);
        context.ReplaceContextTokens(l.collapse);
        return l;
    };
    auto pageFull = [&] { return depth == 0 && lastLine > 0 && lineNumber > lastLine; };
    if (depth > ListTree::kMaxDepth || pageFull()) return std::string();
    Connection& connection = context.Connection();
    Recordset* rs = list.List();
    const MessageRowPlan plan(rowTemplate, rs);
    int32_t line = 0;  // the current row's line number, which its reply link also shows
    return WalkOutline(
        context, list, parentID, depth, prepare(depth, path), "[messagetoexpand]", expand,
        indentIcon, false,
        [&](int32_t below, std::string& row) {
            // A reply carries -1 as its line number; only the top level counts.
            line = below == 0 ? lineNumber : -1;
            AppendMessageRow(connection, rs, plan, line, row);
            if (below == 0) ++lineNumber;
        },
        [&](std::string& link) { ReplaceMessageTokens(connection, rs, link, line, &plan); },
        prepare, pageFull);
}

std::string cMessagesUI::BuildMessageTree(cContext& context, ListTree& list,
                                          const std::string& rowTemplate,
                                          const std::string& indentIcon, int32_t parentID,
                                          int32_t depth, int32_t& lineNumber, int32_t lastLine) {
    // Replies deeper than ListTree::kMaxDepth are left out, as in the outline; the message
    // pages' previous and next links still walk the whole thread.
    Recordset* rs = list.List();
    const MessageRowPlan plan(rowTemplate, rs);
    std::string out;
    std::vector<std::string> indents;  // the indent of each depth, made once
    list.WalkTree(
        parentID,
        [&](int32_t below) {
            const size_t row = out.size();
            AppendMessageRow(context.Connection(), rs, plan, below == 0 ? lineNumber : -1, out);
            while (indents.size() <= static_cast<size_t>(below))
                indents.push_back(Repeat(indentIcon, depth + static_cast<int32_t>(indents.size())));
            ReplaceTokenFrom(out, row, "[expandtype]", indents[below]);
            if (below == 0) ++lineNumber;
            return below < ListTree::kMaxDepth;
        },
        // The page ends after the thread whose root passes its last line.
        [&] { return lastLine > 0 && lineNumber > lastLine; });
    return out;
}

}  // namespace keldrix
