#include "content/cMessagesBL.h"

#include <unordered_map>
#include <unordered_set>

#include "content/cEmailsBL.h"
#include "content/cFiltersBL.h"
#include "content/cFoldersBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/cSecurityBL.h"
#include "platform/companions/com.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"

namespace keldrix {

using kdx::Variant;
using kdx::ado::Connection;
using kdx::ado::Recordset;

namespace {

// The forum's upload directory: "upload" in the web directory of the page's application
// (for a forum its "webdir"), ending in "/"; "" when the request names none.
std::string UploadDirectory(kdx::asp::Request* request) {
    std::string app = request ? request->ServerVariable("APPL_PHYSICAL_PATH").value_or("") : "";
    if (app.empty()) return app;
    if (app.back() != '/') app += '/';
    return app + "upload/";
}

constexpr const char* kNoRepliedMessage =
    "The message you replied to does not exist in this folder - Operation canceled";
constexpr const char* kNoTargetFolder =
    "The folder you tried to move a message to does not exist - Operation canceled";
constexpr const char* kNoCurrentRecord =
    "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
    "requires a current record.";
constexpr const char* kUploadProgID = "KeldrixTools.FileUpload";

constexpr const char* kMessageColumns[] = {"ID",        "FolderID",    "ReplyToID", "Subject",
                                           "Message",   "DateCreated", "UserID",    "UserName",
                                           "UserEmail", "Approved",    "System",    "Reserved"};

int32_t SizeOf(Recordset& rs, std::string_view column) {
    kdx::ado::Field* f = rs.Fields(column);
    return f ? f->DefinedSize() : 0;
}

// The member's text filtered, then cut to the column's size.
std::string FilteredText(Recordset& rs, std::string_view column, std::string_view text,
                         const cFiltersBL::FilterList& filters) {
    std::string value(text);
    cFiltersBL::ApplyFilterList(filters, value);
    return cFiltersBL::CutToColumn(value, SizeOf(rs, column));
}

// The sort column of a message list: the column's own name when sortBy names one.
const char* MessageColumn(std::string_view sortBy) {
    for (const char* column : kMessageColumns)
        if (kdx::vb::EqualsNoCase(sortBy, column)) return column;
    return nullptr;
}

std::vector<int32_t> ReplyIDs(Connection& connection, int32_t messageID) {
    std::vector<int32_t> ids;
    auto rs = mglobal::OpenRecordset(
        connection, "SELECT ID From KDXTMessages WHERE ReplyToID=" + std::to_string(messageID),
        true);
    if (!rs) return ids;
    while (!rs->EOF()) {
        ids.push_back(rs->Value("ID").AsLong(0));
        if (!rs->MoveNext().ok()) break;
    }
    rs->Close();
    return ids;
}

// Visits the message and its replies at any depth in pre-order; each message once. The
// visit of a message runs before its replies are read.
template <class F>
void WalkTree(Connection& connection, int32_t messageID, F&& visit) {
    std::unordered_set<int32_t> visited;
    std::vector<int32_t> pending{messageID};
    while (!pending.empty()) {
        const int32_t id = pending.back();
        pending.pop_back();
        if (!visited.insert(id).second) continue;
        visit(id);
        std::vector<int32_t> replies = ReplyIDs(connection, id);
        for (auto it = replies.rbegin(); it != replies.rend(); ++it) pending.push_back(*it);
    }
}

// Whether every run of single quotes has an even length, as after doubling each quote.
bool QuotesDoubled(std::string_view text) {
    size_t run = 0;
    for (char c : text) {
        if (c == '\'') {
            ++run;
        } else {
            if (run % 2) return false;
            run = 0;
        }
    }
    return run % 2 == 0;
}

// "ddmmyyyyHhNnSs" of a time.
// The time of the upload, then a random part: the host serves the upload directory to anyone
// who names a file, so a name must not be guessable from the time alone.
std::string UploadName(const kdx::DateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%04d%02d%02d%02d", t.day, t.month, t.year, t.hour,
                  t.minute, t.second);
    return std::string(buf) + "-" + kdx::crypto::RandomHex(8);
}

bool AttachmentRowExists(Connection& connection, const std::string& name) {
    auto rs =
        mglobal::OpenRecordset(connection,
                               "SELECT MessageID FROM KDXTFilesAttachment WHERE PathToFile='" +
                                   mglobal::SqlQuote(name) + "'",
                               true);
    return rs && !rs->EOF();
}

// A stored name that stays inside the upload directory.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

// The walks of the navigation over rows grouped by ReplyToID.
struct cMessagesBL::ThreadWalk {
    const std::vector<ThreadRow>& rows;
    std::unordered_map<int32_t, size_t> firstReply;  // parent id -> first row replying to it
    std::unordered_set<int32_t> visited;             // rows whose replies were walked
    int32_t messageID;
    bool found = false;

    ThreadWalk(const std::vector<ThreadRow>& list, int32_t id) : rows(list), messageID(id) {
        for (size_t i = 0; i < rows.size(); ++i) firstReply.try_emplace(rows[i].replyToID, i);
    }

    // Index of the first row replying to id, or rows.size().
    size_t RepliesOf(int32_t id) const {
        auto it = firstReply.find(id);
        return it == firstReply.end() ? rows.size() : it->second;
    }

    int32_t Next(size_t i, int32_t parentID) {
        int32_t answer = 0;
        for (; i < rows.size() && answer == 0; ++i) {
            const ThreadRow& row = rows[i];
            if (row.replyToID != parentID) break;  // the run of siblings has ended
            if (found) return row.id;
            if (row.id == messageID) found = true;
            if (!visited.insert(row.id).second) continue;  // met again through a cycle
            size_t replies = RepliesOf(row.id);
            if (replies < rows.size()) answer = Next(replies, row.id);
        }
        return answer;
    }

    int32_t Previous(size_t i, int32_t parentID, int32_t lastSeen) {
        for (; i < rows.size(); ++i) {
            const ThreadRow& row = rows[i];
            if (row.replyToID != parentID) break;
            if (row.id == messageID) {
                found = true;
                break;
            }
            if (row.id > 0) lastSeen = row.id;
            if (!visited.insert(row.id).second) continue;
            size_t replies = RepliesOf(row.id);
            if (replies < rows.size()) {
                lastSeen = Previous(replies, row.id, lastSeen);
                if (found) break;
            }
        }
        return lastSeen;
    }
};

int32_t cMessagesBL::AddMessage(cContext& context, const cUser& user, Connection& connection,
                                int32_t folderID, std::string_view subject, std::string_view body,
                                std::string_view senderName, std::string_view senderEmail,
                                bool isReply, int32_t replyToID) {
    const std::string& login = user.LoginName();
    ErrorKeeper keeper;
    const bool allowed = isReply ? cSecurityBL::CanReply(connection, login, folderID)
                                 : cSecurityBL::CanAddMessage(connection, login, folderID);
    if (!allowed) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    // A reply names a message of this folder that exists already.
    if ((isReply || replyToID != 0) &&
        (replyToID < 1 || GetMessageFolderID(connection, replyToID) != folderID)) {
        keeper.Fail(AppErrorNumber, kNoRepliedMessage);
        keeper.RaiseIfFailed();
    }

    const int32_t id = GetNextMessageID(connection);
    if (id == 0) {
        keeper.Fail(AppErrorNumber, std::string("The message id counter ") + kMessageCounter +
                                        " is missing or holds no valid number - the message "
                                        "was not stored");
        keeper.RaiseIfFailed();
    }

    bool stored = false;
    keeper.Step([&] {
        const cFiltersBL::FilterList filters = cFiltersBL::ReadFilters(connection);
        auto rs =
            mglobal::OpenUpdatableRecordset(connection, "Select * From KDXTMessages WHERE ID=-1");
        ThrowIfFailed(rs->AddNew());
        ThrowIfFailed(rs->SetField("ID", Variant(id)));
        ThrowIfFailed(rs->SetField("FolderID", Variant(folderID)));
        ThrowIfFailed(rs->SetField("ReplyToID", Variant(replyToID)));
        ThrowIfFailed(
            rs->SetField("Subject", Variant(FilteredText(*rs, "Subject", subject, filters))));
        std::string message(body);
        cFiltersBL::ApplyFilterList(filters, message);
        ThrowIfFailed(rs->SetField("Message", Variant(std::move(message))));
        ThrowIfFailed(rs->SetField("DateCreated", Variant(kdx::vb::Now())));
        ThrowIfFailed(
            rs->SetField("UserID", Variant(cFiltersBL::CutToColumn(login, SizeOf(*rs, "UserID")))));
        ThrowIfFailed(
            rs->SetField("UserName", Variant(FilteredText(*rs, "UserName", senderName, filters))));
        ThrowIfFailed(rs->SetField("UserEmail",
                                   Variant(FilteredText(*rs, "UserEmail", senderEmail, filters))));
        ThrowIfFailed(rs->SetField("Approved", Variant(int32_t{0})));
        ThrowIfFailed(rs->SetField("System", Variant(int32_t{0})));
        ThrowIfFailed(rs->SetField("Reserved", Variant(int16_t{0})));
        mglobal::StoreRow(*rs);
        stored = true;
        rs->Close();
    });
    if (stored && !cSecurityBL::IsMessageAdditionModerated(connection, login, folderID))
        keeper.Step([&] { ApproveMessage(context, cSecurityBL::kAdminUser, connection, id); });
    keeper.RaiseIfFailed();
    return id;
}

void cMessagesBL::AttachFile(const cUser& user, Connection& connection,
                             kdx::asp::ScriptingContext* scriptingContext, int32_t /*folderID*/,
                             int32_t messageID) {
    ErrorKeeper keeper;
    const int32_t messageFolder = GetMessageFolderID(connection, messageID);
    if (!cSecurityBL::CanAttachFile(connection, user.LoginName(), messageFolder)) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    if (messageFolder == 0) {
        // No such message: no row and no file may be stored for it.
        keeper.Fail(AppErrorNumber,
                    "The message you tried to attach a file to does not exist - Operation "
                    "canceled");
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        const std::string directory =
            UploadDirectory(scriptingContext ? &scriptingContext->GetRequest() : nullptr);

        auto upload = kdx::com::CreateObject(kUploadProgID);
        if (!upload) throw AppError(429, "ActiveX component can't create object");
        if (scriptingContext) upload->OnStartPage(*scriptingContext);

        // The time names the file; a name already taken (on disk or by a row) gets a number.
        const std::string base = UploadName(kdx::vb::Now());
        std::string name;
        bool storedFile = false;
        for (int n = 0; n < 1000 && !storedFile; ++n) {
            std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
            if (kdx::fs::Exists(directory + candidate) ||
                AttachmentRowExists(connection, candidate))
                continue;
            Variant result;
            ThrowIfFailed(upload->Call("UploadFile", {Variant(directory + candidate)}, result));
            if (result.AsBool(false)) {
                name = candidate;
                storedFile = true;
            } else if (!kdx::fs::Exists(directory + candidate)) {
                break;  // refused for its own reasons, not because another upload took it
            }
        }
        upload->OnEndPage();
        if (!storedFile) return;
        mglobal::ExecuteSQL(connection,
                            "INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile)"
                            " VALUES (" +
                                std::to_string(messageID) + ", 0, '" + mglobal::SqlQuote(name) +
                                "')");
    });
    keeper.RaiseIfFailed();
}

void cMessagesBL::ApproveMessage(cContext& context, std::string_view loginName,
                                 Connection& connection, int32_t messageID) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsModerator(connection, loginName,
                                  GetMessageFolderID(connection, messageID))) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        mglobal::ExecuteSQL(connection, "UPDATE KDXTMessages SET Approved = 1 WHERE ID=" +
                                            std::to_string(messageID));
    });
    if (context.IsNotificationEnabled())
        keeper.Step([&] { cEmailsBL::NotifyNewPosting(context, messageID); });
    keeper.RaiseIfFailed();
}

void cMessagesBL::UnapproveMessage(const cUser& user, Connection& connection, int32_t messageID) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsModerator(connection, user.LoginName(),
                                  GetMessageFolderID(connection, messageID))) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        mglobal::ExecuteSQL(connection, "UPDATE KDXTMessages SET Approved = 0 WHERE ID=" +
                                            std::to_string(messageID));
    });
    keeper.RaiseIfFailed();
}

void cMessagesBL::UpdateMessage(const cUser& user, Connection& connection, int32_t /*folderID*/,
                                int32_t messageID, std::string_view subject, std::string_view body,
                                std::string_view senderName, std::string_view senderEmail,
                                bool approved) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsModerator(connection, user.LoginName(),
                                  GetMessageFolderID(connection, messageID))) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        const cFiltersBL::FilterList filters = cFiltersBL::ReadFilters(connection);
        auto rs = mglobal::OpenUpdatableRecordset(
            connection, "Select * FROM KDXTMessages WHERE ID=" + std::to_string(messageID));
        if (rs->EOF()) throw AppError(kdx::ado::kErrNoCurrentRecord, kNoCurrentRecord);
        ThrowIfFailed(
            rs->SetField("Subject", Variant(FilteredText(*rs, "Subject", subject, filters))));
        std::string message(body);
        cFiltersBL::ApplyFilterList(filters, message);
        ThrowIfFailed(rs->SetField("Message", Variant(std::move(message))));
        ThrowIfFailed(
            rs->SetField("UserName", Variant(FilteredText(*rs, "UserName", senderName, filters))));
        ThrowIfFailed(rs->SetField("UserEmail",
                                   Variant(FilteredText(*rs, "UserEmail", senderEmail, filters))));
        ThrowIfFailed(rs->SetField("Approved", Variant(int32_t{approved ? 1 : 0})));
        mglobal::StoreRow(*rs);
        rs->Close();
    });
    keeper.RaiseIfFailed();
}

void cMessagesBL::DeleteMessage(cContext& context, int32_t messageID) {
    Connection& connection = context.Connection();
    ErrorKeeper keeper;
    if (!cSecurityBL::IsModerator(connection, context.User().LoginName(),
                                  GetMessageFolderID(connection, messageID))) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    // Files are found through the attachment rows, and every walk finds the replies through
    // the message rows: the rows of messages go last.
    ExecuteForMessageTree(connection,
                          "DELETE FROM KDXTEmailNotifications WHERE MessageID=", messageID);
    DeleteAttachmentFiles(context, messageID);
    ExecuteForMessageTree(connection,
                          "DELETE FROM KDXTFilesAttachment WHERE MessageID=", messageID);
    ExecuteForMessageTree(connection, "DELETE FROM KDXTMessages WHERE System=0 AND ID=", messageID);
    keeper.RaiseIfFailed();
}

void cMessagesBL::MoveMessage(const cUser& user, Connection& connection, int32_t messageID,
                              int32_t destinationFolderID) {
    const std::string& login = user.LoginName();
    ErrorKeeper keeper;
    if (!cSecurityBL::IsModerator(connection, login, GetMessageFolderID(connection, messageID)) ||
        !cSecurityBL::CanAddMessage(connection, login, destinationFolderID)) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    if (!cFoldersBL::IsTreeFolder(connection, destinationFolderID)) {
        keeper.Fail(AppErrorNumber, kNoTargetFolder);
        keeper.RaiseIfFailed();
    }
    ExecuteForMessageTree(
        connection,
        "UPDATE KDXTMessages SET FolderID=" + std::to_string(destinationFolderID) + " WHERE ID=",
        messageID);
    keeper.RaiseIfFailed();
}

std::unique_ptr<Recordset> cMessagesBL::GetMessage(Connection& connection, int32_t messageID) {
    return mglobal::OpenRecordset(
        connection, "SELECT * from KDXTMessages WHERE ID=" + std::to_string(messageID), true);
}

int32_t cMessagesBL::GetMessageFolderID(Connection& connection, int32_t messageID) {
    auto rs = mglobal::OpenRecordset(
        connection, "Select FolderID from KDXTMessages WHERE ID=" + std::to_string(messageID),
        true);
    if (!rs || rs->EOF()) return 0;
    return rs->Value("FolderID").AsLong(0);
}

int32_t cMessagesBL::GetNextMessageID(Connection& connection) {
    return cFoldersBL::TakeCounterValue(connection, kMessageCounter);
}

void cMessagesBL::ExecuteForMessageTree(Connection& connection, std::string_view prefix,
                                        int32_t messageID) {
    WalkTree(connection, messageID, [&](int32_t id) {
        connection.Execute(std::string(prefix) + std::to_string(id));  // a failure goes on
    });
}

std::vector<std::string> cMessagesBL::GetAttachmentFiles(cContext& context, int32_t messageID) {
    std::vector<std::string> files;
    // The same directory the files were stored in: a path holding "webdir" further up (an
    // installation under /srv/webdirs, say) must not lead anywhere else.
    const std::string directory = UploadDirectory(context.Request());
    if (directory.empty()) return files;  // not a page of a web application: nothing to look in

    Connection& connection = context.Connection();
    WalkTree(connection, messageID, [&](int32_t id) {
        auto rs = mglobal::OpenRecordset(
            connection, "SELECT * FROM KDXTFilesAttachment WHERE MessageID=" + std::to_string(id),
            true);
        if (!rs) return;
        while (!rs->EOF()) {
            const std::string name = rs->Value("PathToFile").AsString();
            if (IsPlainFileName(name)) files.push_back(directory + name);
            if (!rs->MoveNext().ok()) break;
        }
        rs->Close();
    });
    return files;
}

void cMessagesBL::DeleteAttachmentFiles(cContext& context, int32_t messageID) {
    for (const std::string& file : GetAttachmentFiles(context, messageID))
        kdx::fs::DeleteFile(file);  // a missing file is skipped
}

std::unique_ptr<Recordset> cMessagesBL::GetMessageList(const cUser& user, Connection& connection,
                                                       int32_t folderID, bool approvedOnly,
                                                       std::string_view sortTable,
                                                       std::string_view sortBy, bool sortFlag,
                                                       bool emptyList, std::string_view searchText,
                                                       int32_t viewType) {
    std::string sql;
    if (emptyList) {
        sql = "Select * from KDXTMessages WHERE FolderID = -1000";
        return mglobal::OpenRecordset(connection, sql, false);
    }
    if (!searchText.empty())
        sql =
            "SELECT * from KDXQMessages WHERE" + BuildSearchCondition(user, connection, searchText);
    else
        sql = "SELECT * from KDXTMessages WHERE FolderID=" + std::to_string(folderID);
    if (approvedOnly) sql += " AND Approved <>0";

    const bool threaded = viewType != 1;
    const bool messagesTable = kdx::vb::EqualsNoCase(sortTable, "KDXTMessages");
    const char* column = messagesTable ? MessageColumn(sortBy) : nullptr;
    std::string order = threaded ? " ReplyToID ASC" : "";
    if (column) {
        const char* direction = sortFlag ? " ASC" : " DESC";
        order += order.empty() ? std::string(column) + direction
                               : std::string(" ,") + column + direction;
    } else if (!sortBy.empty() && !messagesTable) {
        // A sort meant for another list of the page.
        if (!threaded) order = " DateCreated DESC";
    } else {
        if (!order.empty()) order += ",";
        order += " DateCreated DESC";
    }
    sql += " ORDER BY " + order;
    return mglobal::OpenRecordset(connection, sql, false);
}

int32_t cMessagesBL::CountMessages(const cUser& user, Connection& connection, int32_t folderID,
                                   bool approvedOnly, std::string_view sortTable,
                                   std::string_view sortBy, bool sortFlag, bool emptyList,
                                   std::string_view searchText, int32_t viewType) {
    auto rs = GetMessageList(user, connection, folderID, approvedOnly, sortTable, sortBy, sortFlag,
                             emptyList, searchText, viewType);
    if (!rs) return 0;
    const int32_t count = rs->RecordCount();
    rs->Close();
    return count < 0 ? 0 : count;
}

std::unique_ptr<Recordset> cMessagesBL::GetUnapprovedMessages(const cUser& user,
                                                              Connection& connection,
                                                              std::string_view sortTable,
                                                              std::string_view sortBy,
                                                              bool sortFlag) {
    std::string sql = "Select * from KDXQMessages WHERE Approved=0";
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        sql +=
            " AND FolderID in (SELECT FolderID from KDXTFolderAccess, KDXTGroupMembers WHERE "
            "Permission = 128 AND KDXTFolderAccess.GroupName = KDXTGroupMembers.GroupID AND "
            "KDXTGroupMembers.UserID = '" +
            mglobal::SqlQuote(user.LoginName()) + "')";
    }
    if (kdx::vb::EqualsNoCase(sortTable, "KDXTMessages")) {
        if (const char* column = MessageColumn(sortBy))
            sql += std::string(" ORDER BY ") + column + (sortFlag ? " DESC" : " ASC");
        else
            sql += " ORDER BY DateCreated DESC";
    }
    return mglobal::OpenRecordset(connection, sql, true);
}

int32_t cMessagesBL::GetAdjacentMessageID(cContext& context, int32_t folderID, int32_t messageID,
                                          bool next) {
    const cUser& user = context.User();
    const int32_t viewType = user.MessageViewType();
    auto rs = GetMessageList(user, context.Connection(), folderID, context.ShowsApprovedOnly(),
                             context.SortTable(), context.SortBy(), context.SortOrder(), false,
                             context.ValueToSearch(), viewType);
    if (!rs) return 0;
    std::vector<ThreadRow> rows;
    while (!rs->EOF()) {
        rows.push_back({rs->Value("ID").AsLong(0), rs->Value("ReplyToID").AsLong(0)});
        if (!rs->MoveNext().ok()) break;
    }
    rs->Close();
    if (viewType == 1) return GetAdjacentMessageInList(rows, messageID, next);
    return next ? FindNextInThread(rows, messageID) : FindPreviousInThread(rows, messageID);
}

std::string cMessagesBL::GetReadableFoldersQuery(const cUser& user) {
    const bool loginWindow = cSecurityBL::WithinVisitWindow(user.LastVisit());
    return std::string("Select FolderID from KDXTFolderAccess Where (( Permission in (") +
           (loginWindow ? "4096,8192,2048" : "4096,2048") +
           " )) AND GroupName in ( Select GroupID from KDXTGroupMembers Where UserID = '" +
           mglobal::SqlQuote(user.LoginName()) + "' ))";
}

std::string cMessagesBL::BuildSearchCondition(const cUser& user, Connection& connection,
                                              std::string_view searchText) {
    // The context doubled every quote already; a text that did not come that way is quoted
    // here, so it can never end the literal.
    std::string text =
        QuotesDoubled(searchText) ? std::string(searchText) : mglobal::SqlQuote(searchText);
    std::string condition;
    size_t from = 0;
    while (true) {
        const size_t blank = text.find(' ', from);
        const std::string word =
            text.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
        condition += " (Subject like '%" + word + "%') OR (Message like '%" + word + "%') OR";
        if (blank == std::string::npos) break;
        from = blank + 1;
    }
    condition = "(" + condition.substr(0, condition.size() - 3) + ")";
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName()))
        condition += " AND FolderID IN ( " + GetReadableFoldersQuery(user) + " )";
    return condition;
}

int32_t cMessagesBL::GetAdjacentMessageInList(const std::vector<ThreadRow>& list, int32_t messageID,
                                              bool next) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id != messageID) continue;
        if (next) return i + 1 < list.size() ? list[i + 1].id : 0;
        return i > 0 ? list[i - 1].id : 0;
    }
    return 0;
}

int32_t cMessagesBL::FindNextInThread(const std::vector<ThreadRow>& list, int32_t messageID) {
    ThreadWalk walk(list, messageID);
    return walk.Next(0, 0);
}

int32_t cMessagesBL::FindPreviousInThread(const std::vector<ThreadRow>& list, int32_t messageID) {
    ThreadWalk walk(list, messageID);
    const int32_t answer = walk.Previous(0, 0, 0);
    return walk.found ? answer : 0;
}

}  // namespace keldrix
