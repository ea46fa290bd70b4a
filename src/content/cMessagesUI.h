// The message pages (actions 3000-3499): the new-thread, reply, attach and edit forms, the
// message page and the moderation notice, the four operations behind them, the message
// tokens other page classes reuse, and the message rows of a folder page.
//
// Contract:
//  - DispatchAction serves 3010, 3020, 3040, 3110, 3120, 3230, 3240, 3250, 3260 and 3270;
//    any other number of the range does nothing. Operations write nothing, name the next
//    action and leave the pending-page flag set; only editing reports a failure (through
//    ErrorMessage).
//  - On "keldrix.asp" the message page, the reply, attach and edit forms show a message only
//    when it is approved and lies in a folder the visitor may access, or when the request's
//    own post has just stored it; otherwise the request ends on the error page with the
//    refusal text, and the moderation notice names no message. The attach and edit forms,
//    and attaching and editing, act only on a message of the request's folder "fid", the
//    folder whose right was checked.
//  - ReplaceMessageTokens fills the message tokens of the current row in their fixed order;
//    with no row they take their blank values. Without an attachment "[messagefilepath]"
//    is empty, so no token stays in the page. On a page the member texts are HTML-encoded
//    (brackets too) and the body is encoded before its CR LF pairs become "<BR>"; a mail
//    takes them as stored. "[messagebodytext]" is the body encoded without "<BR>", for the
//    text box of the edit form.
//  - WriteMessageRows writes the rows of one page in the user's message view (1 linear,
//    2 outline, 4 tree) and answers the last line number used. The list is read once;
//    replies are found through a ListTree index.
#pragma once

#include <optional>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/PageText.h"
#include "platform/ado/ado.h"

namespace keldrix {

class cContext;
class ListTree;

// What the filler of many rows finds once for a row template and its list: the message tokens
// the template holds and the list's columns, so that a row is scanned only for its tokens
// and its values are not looked up by name. The template must outlive the plan, unchanged.
class MessageRowPlan {
  public:
    MessageRowPlan(std::string_view rowTemplate, kdx::ado::Recordset* list);

    std::string_view template_;
    TokenPlan tokens_;
    kdx::ado::Recordset* list_;
    kdx::ado::Field *id_, *folderID_, *replyToID_, *subject_, *message_, *userID_, *userName_,
        *userEmail_, *dateCreated_, *approved_;
};

class cMessagesUI {
  public:
    static void DispatchAction(cContext& context, int32_t& action);

    static void ShowTemplatePage(cContext& context, std::string_view pageName);
    // The same with the page's body already read.
    static void ShowPage(cContext& context, std::string page);
    // The folder tokens are those of the request's folder "fid".
    static void FillMessageTokens(cContext& context, int32_t messageID,
                                  const std::vector<std::string*>& texts,
                                  TextUse use = TextUse::Page);
    // The same with the folder tokens of the folder given.
    static void FillMessageTokens(cContext& context, int32_t folderID, int32_t messageID,
                                  const std::vector<std::string*>& texts, TextUse use);
    static void ApplyMessageLinks(cContext& context, std::string& text);
    // Whether a form about the request's message (attach, edit, e-mail subscription) may show
    // it: it lies in the request's folder and, where pages keep to approved messages, the
    // message page would show it too.
    static bool FormMayShowMessage(cContext& context);
    // Whether an operation may name the request's message by the message page's rule: the
    // message lies in "fid" when the request names one and, on a page that keeps to approved
    // messages, the message page would show it.
    static bool MayNameMessage(cContext& context);
    static void ReplaceMessageTokens(kdx::ado::Connection& connection, kdx::ado::Recordset* rs,
                                     std::string& text, int32_t lineNumber,
                                     TextUse use = TextUse::Page);
    // The same with the columns a plan found for the list (a plan of another list is not
    // used); the text is planned on its own, so it may be any text.
    static void ReplaceMessageTokens(kdx::ado::Connection& connection, kdx::ado::Recordset* rs,
                                     std::string& text, int32_t lineNumber,
                                     const MessageRowPlan* plan, TextUse use = TextUse::Page);
    // Appends the plan's template filled for the list's current row, in one pass over the
    // template's pieces; what ReplaceMessageTokens gives on a copy of it.
    static void AppendMessageRow(kdx::ado::Connection& connection, kdx::ado::Recordset* rs,
                                 const MessageRowPlan& plan, int32_t lineNumber, std::string& out,
                                 TextUse use = TextUse::Page);

    static void DoAddMessage(cContext& context);
    static void DoReplyMessage(cContext& context);
    static void DoAttachFile(cContext& context);
    static void DoUpdateMessage(cContext& context);
    static void SetNextActionAfterPost(cContext& context, std::string_view attachText);

    // listedRows: the rows (threads) of the whole list where the paging bar took them from the
    // count the database keeps (cMessagesBL::CountListedRows), nullopt when unknown.
    static int32_t WriteMessageRows(cContext& context, int32_t folderID, std::string& rowTemplate,
                                    bool emptyList, int32_t firstRecord, int32_t& lineNumber,
                                    int32_t lastLine,
                                    std::optional<int32_t> listedRows = std::nullopt);
    static std::string BuildMessageList(cContext& context, kdx::ado::Recordset& list,
                                        const std::string& rowTemplate, int32_t& lineNumber,
                                        int32_t lastLine);
    static std::string BuildMessageOutline(cContext& context, ListTree& list,
                                           const std::string& rowTemplate,
                                           const std::string& indentIcon,
                                           const std::string& collapseLink,
                                           const std::string& expandLink, int32_t parentID,
                                           int32_t depth, const std::string& path,
                                           int32_t& lineNumber, int32_t lastLine);
    static std::string BuildMessageTree(cContext& context, ListTree& list,
                                        const std::string& rowTemplate,
                                        const std::string& indentIcon, int32_t parentID,
                                        int32_t depth, int32_t& lineNumber, int32_t lastLine);

    // "[messagebody]": the stored body with every CR LF pair made "<BR>" (on a page each line
    // HTML-encoded first).
    static std::string BodyText(std::string_view stored, TextUse use);
    // "[messagebody50characters]": the first 50 characters of that text (a "<BR>" counting as
    // four, never cut in two), then "..." when the stored body is longer than 50 characters.
    static std::string BodyFirst50(std::string_view stored, TextUse use);
};

}  // namespace keldrix
