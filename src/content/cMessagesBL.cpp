#include "content/cMessagesBL.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "content/ListTree.h"
#include "content/ReadMemo.h"
#include "content/cEmailsBL.h"
#include "content/cFiltersBL.h"
#include "content/cFoldersBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/cSecurityBL.h"
#include "platform/companions/com.h"
#include "platform/companions/fileupload.h"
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

// The member's text cut to the column's size, then filtered: a forbidden word cut in half is
// left as it is. A replacement longer than its word is cut again, so the row always fits.
std::string FilteredText(Recordset& rs, std::string_view column, std::string_view text,
                         const cFiltersBL::FilterList& filters) {
    const int32_t size = SizeOf(rs, column);
    std::string value = cFiltersBL::CutToColumn(text, size);
    cFiltersBL::ApplyFilterList(filters, value);
    return cFiltersBL::CutToColumn(value, size);
}

// The sort column of a message list: the column's own name when sortBy names one.
const char* MessageColumn(std::string_view sortBy) {
    for (const char* column : kMessageColumns)
        if (kdx::vb::EqualsNoCase(sortBy, column)) return column;
    return nullptr;
}

// Runs head + "(id, id, ...)" over the ids, a few hundred at a time. Reports nothing.
void ExecuteForIDs(Connection& connection, const std::string& head,
                   const std::vector<int32_t>& ids) {
    for (const std::string& list : cMessagesBL::IDLists(ids))
        connection.Execute(head + list);  // a failure goes on
}

// The message a message replies to; 0 for a thread's first message or no such message.
int32_t ReplyToIDOf(Connection& connection, int32_t messageID) {
    auto rs = mglobal::OpenRecordset(
        connection, "SELECT ReplyToID FROM KDXTMessages WHERE ID=" + std::to_string(messageID),
        true);
    if (!rs || rs->EOF()) return 0;
    return rs->Value("ReplyToID").AsLong(0);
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

// A transaction around the steps of one change. It commits when it ends, whatever failed on
// the way: each step keeps what it did, as the steps do without one.
class Transaction {
  public:
    explicit Transaction(Connection& connection)
        : connection_(connection), open_(connection.BeginTrans().ok()) {}
    ~Transaction() { Commit(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    kdx::Status Commit() {
        if (!open_) return kdx::Status::Ok();
        open_ = false;
        return connection_.CommitTrans();
    }

  private:
    Connection& connection_;
    bool open_;
};

// The name the browser sent with the stored file, cut to the column's 255 bytes on a whole
// character; empty when it sent none.
std::string UploadedName(kdx::asp::ScriptingContext* scriptingContext) {
    const kdx::asp::UploadedFile* file =
        scriptingContext ? kdx::com::PostedFile(scriptingContext->GetRequest()) : nullptr;
    if (!file) return {};
    std::string name = file->fileName;
    if (name.size() > 255) {
        size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

// A stored name that stays inside the upload directory.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

// The walk of the navigation over rows grouped by ReplyToID: thread order (a row, then its
// replies each followed by their own), with a stack of its own so that a thread of any depth
// is walked whole. A row met again (a damaged tree) is visited, but its replies are not
// walked twice, so no cycle can keep the walk going.
struct cMessagesBL::ThreadWalk {
    const std::vector<ThreadRow>& rows;
    std::unordered_map<int32_t, size_t> firstReply;  // parent id -> first row replying to it

    explicit ThreadWalk(const std::vector<ThreadRow>& list) : rows(list) {
        for (size_t i = 0; i < rows.size(); ++i) firstReply.try_emplace(rows[i].replyToID, i);
    }

    // Visits the rows from the run of roots at the first row on, until visit answers true.
    template <class F>
    void Walk(F&& visit) const {
        struct Run {
            size_t next;       // the next row of the run of siblings
            int32_t parentID;  // the row they reply to
        };
        std::unordered_set<int32_t> visited;  // rows whose replies were walked
        std::vector<Run> runs{{0, 0}};
        while (!runs.empty()) {
            Run& run = runs.back();
            if (run.next >= rows.size() || rows[run.next].replyToID != run.parentID) {
                runs.pop_back();  // the run of siblings has ended
                continue;
            }
            const ThreadRow& row = rows[run.next++];
            if (visit(row)) return;
            if (!visited.insert(row.id).second) continue;
            auto replies = firstReply.find(row.id);
            if (replies != firstReply.end()) runs.push_back({replies->second, row.id});
        }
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
    // Messages live only in folders of the tree, never in a layout row or a missing folder.
    if (!allowed || !cFoldersBL::IsTreeFolder(connection, folderID)) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    // A reply names a message of this folder that exists already.
    if ((isReply || replyToID != 0) &&
        (replyToID < 1 || GetMessageFolderID(connection, replyToID) != folderID)) {
        keeper.Fail(AppErrorNumber, kNoRepliedMessage);
        keeper.RaiseIfFailed();
    }

    // The id, the row and its approval are one transaction: one commit, and concurrent posters
    // queue for the database's writer lock instead of backing off against each other.
    Transaction transaction(connection);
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
    if (kdx::Status s = transaction.Commit(); !s.ok()) keeper.Fail(s.number(), s.description());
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
        mglobal::EnsureColumn(connection, "KDXTFilesAttachment", "FileName", "VARCHAR(255)");
        mglobal::ExecuteSQL(
            connection,
            "INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile, FileName)"
            " VALUES (" +
                std::to_string(messageID) + ", 0, '" + mglobal::SqlQuote(name) + "', " +
                mglobal::SqlText(UploadedName(scriptingContext)) + ")");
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
    // A reply whose parent stays behind starts a thread of its own in the target: a ReplyToID
    // into another folder would hide it and its replies from the threaded views of both.
    const int32_t parentID = ReplyToIDOf(connection, messageID);
    ExecuteForMessageTree(
        connection,
        "UPDATE KDXTMessages SET FolderID=" + std::to_string(destinationFolderID) + " WHERE ID=",
        messageID);
    if (parentID != 0 && GetMessageFolderID(connection, parentID) != destinationFolderID) {
        keeper.Step([&] {
            mglobal::ExecuteSQL(connection, "UPDATE KDXTMessages SET ReplyToID=0 WHERE ID=" +
                                                std::to_string(messageID));
        });
    }
    keeper.RaiseIfFailed();
}

std::unique_ptr<Recordset> cMessagesBL::GetMessage(Connection& connection, int32_t messageID) {
    // The row the request already read for the message's facts, when there is one.
    if (auto rs = ReadMemo::TakeMessageRecordset(connection, messageID)) return rs;
    return mglobal::OpenRecordset(
        connection, "SELECT * from KDXTMessages WHERE ID=" + std::to_string(messageID), true);
}

int32_t cMessagesBL::GetMessageFolderID(Connection& connection, int32_t messageID) {
    auto row = ReadMemo::MessageRow(connection, messageID);
    return row ? row->folderID.AsLong(0) : 0;
}

int32_t cMessagesBL::GetNextMessageID(Connection& connection) {
    return cFoldersBL::TakeCounterValue(connection, kMessageCounter);
}

std::vector<std::string> cMessagesBL::IDLists(const std::vector<int32_t>& ids) {
    constexpr size_t kBatch = 500;
    std::vector<std::string> lists;
    for (size_t first = 0; first < ids.size(); first += kBatch) {
        std::string list = "(";
        for (size_t i = first; i < ids.size() && i < first + kBatch; ++i)
            list += (i == first ? "" : ",") + std::to_string(ids[i]);
        lists.push_back(list + ")");
    }
    return lists;
}

std::string cMessagesBL::WithMessageTree(int32_t messageID) {
    return "WITH RECURSIVE KDXTree(ID) AS (SELECT ID FROM KDXTMessages WHERE ID=" +
           std::to_string(messageID) +
           " UNION SELECT KDXReply.ID FROM KDXTree JOIN KDXTMessages KDXReply ON "
           "KDXReply.ReplyToID = KDXTree.ID) ";
}

std::vector<int32_t> cMessagesBL::GetMessageTreeIDs(Connection& connection, int32_t messageID) {
    auto rs = mglobal::OpenRecordset(connection,
                                     WithMessageTree(messageID) +
                                         "SELECT ID, ReplyToID FROM KDXTMessages WHERE ID IN "
                                         "(SELECT ID FROM KDXTree) ORDER BY ID",
                                     true);
    std::unordered_map<int32_t, std::vector<int32_t>> replies;
    if (rs) {
        for (; !rs->EOF(); rs->MoveNext()) {
            const int32_t row = rs->Value("ID").AsLong(0);
            if (row != messageID) replies[rs->Value("ReplyToID").AsLong(0)].push_back(row);
        }
        rs->Close();
    }
    return PreOrderIDs(messageID, [&](int32_t id) {
        auto it = replies.find(id);
        return it == replies.end() ? std::vector<int32_t>() : it->second;
    });
}

void cMessagesBL::ExecuteForMessageTree(Connection& connection, std::string_view prefix,
                                        int32_t messageID) {
    const std::vector<int32_t> ids = GetMessageTreeIDs(connection, messageID);
    // "... WHERE column=" runs as "... WHERE column IN (...)" over the tree's ids.
    std::string head(prefix);
    if (!head.empty() && head.back() == '=') {
        head.pop_back();
        ExecuteForIDs(connection, head + " IN ", ids);
        return;
    }
    for (int32_t id : ids) connection.Execute(head + std::to_string(id));  // a failure goes on
}

std::optional<cMessagesBL::Attachment> cMessagesBL::GetFirstAttachment(cContext& context,
                                                                       int32_t messageID) {
    auto rs = mglobal::OpenRecordset(
        context.Connection(),
        "SELECT * FROM KDXTFilesAttachment WHERE MessageID=" + std::to_string(messageID), true);
    if (!rs || rs->EOF()) return std::nullopt;
    Attachment file;
    file.storedName = rs->Value("PathToFile").AsString();
    if (rs->Fields("FileName")) file.fileName = rs->Value("FileName").AsString();
    const std::string directory = UploadDirectory(context.Request());
    if (!directory.empty() && IsPlainFileName(file.storedName))
        file.size = kdx::fs::FileSize(directory + file.storedName);
    return file;
}

std::optional<std::string> cMessagesBL::GetAttachmentName(Connection& connection,
                                                          std::string_view storedName) {
    // A database without the column fails the query: it kept no names.
    auto rs = mglobal::OpenRecordset(
        connection,
        "SELECT FileName FROM KDXTFilesAttachment WHERE PathToFile=" + mglobal::SqlText(storedName),
        true);
    if (!rs || rs->EOF()) return std::nullopt;
    std::string name = rs->Value("FileName").AsString();
    if (name.empty()) return std::nullopt;
    return name;
}

std::vector<std::string> cMessagesBL::GetAttachmentFiles(cContext& context, int32_t messageID) {
    std::vector<std::string> files;
    // The same directory the files were stored in: a path holding "webdir" further up (an
    // installation under /srv/webdirs, say) must not lead anywhere else.
    const std::string directory = UploadDirectory(context.Request());
    if (directory.empty()) return files;  // not a page of a web application: nothing to look in

    Connection& connection = context.Connection();
    // Only messages that have a file are asked about: one statement for the whole tree.
    const std::vector<int32_t> ids = GetMessageTreeIDs(connection, messageID);
    std::unordered_map<int32_t, std::vector<std::string>> byMessage;
    auto rs = mglobal::OpenRecordset(
        connection,
        WithMessageTree(messageID) +
            "SELECT MessageID, PathToFile FROM KDXTFilesAttachment WHERE MessageID IN (SELECT ID "
            "FROM KDXTree) OR MessageID=" +
            std::to_string(messageID),
        true);
    if (!rs) return files;
    for (; !rs->EOF(); rs->MoveNext())
        byMessage[rs->Value("MessageID").AsLong(0)].push_back(rs->Value("PathToFile").AsString());
    rs->Close();
    for (int32_t id : ids) {
        auto it = byMessage.find(id);
        if (it == byMessage.end()) continue;
        for (const std::string& name : it->second)
            if (IsPlainFileName(name)) files.push_back(directory + name);
    }
    return files;
}

void cMessagesBL::DeleteAttachmentFiles(cContext& context, int32_t messageID) {
    for (const std::string& file : GetAttachmentFiles(context, messageID))
        kdx::fs::DeleteFile(file);  // a missing file is skipped
}

namespace {

// The condition of the moderation queue.
std::string UnapprovedCondition(const cUser& user, Connection& connection) {
    std::string sql = "Approved=0";
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        sql +=
            " AND FolderID in (SELECT FolderID from KDXTFolderAccess, KDXTGroupMembers WHERE "
            "Permission = 128 AND KDXTFolderAccess.GroupName = KDXTGroupMembers.GroupID AND "
            "KDXTGroupMembers.UserID = '" +
            mglobal::SqlQuote(user.LoginName()) + "')";
    }
    return sql;
}

// " LIMIT rows OFFSET firstRecord - 1"; every row from there when rows is 0 or less.
std::string Window(Connection& connection, int32_t firstRecord, int32_t rows) {
    const int64_t offset = firstRecord > 1 ? int64_t{firstRecord} - 1 : 0;
    if (rows <= 0 && offset == 0) return std::string();
    // SQLite takes no OFFSET without a LIMIT; -1 is its "no limit".
    const bool sqlite = kdx::vb::EqualsNoCase(connection.ProviderName(), "SQLite");
    return " LIMIT " + (rows > 0 ? std::to_string(rows) : std::string(sqlite ? "-1" : "ALL")) +
           " OFFSET " + std::to_string(offset);
}

}  // namespace

namespace {

int32_t CountOf(Connection& connection, const std::string& sql) {
    auto rs = ReadMemo::OpenKept(connection, sql);
    if (!rs || rs->EOF()) return 0;
    const int32_t n = rs->Value("N").AsLong(0);
    rs->Close();
    return n < 0 ? 0 : n;
}

}  // namespace

// The parts of the statement behind a message list.
struct cMessagesBL::ListQuery {
    bool empty = false;     // a preview: no rows at all
    bool threaded = false;  // grouped by ReplyToID
    std::string from;       // the table or view
    std::string where;      // the condition, without WHERE
    // The order of siblings (of every row in the linear list), ending with the id in the
    // direction of the last key, so that rows with equal keys keep one order from query to
    // query and a page is cut from the same order that the next page continues.
    std::string siblings;
    // The sibling order without the id: empty for the threaded list under a sort of another
    // table; " DateCreated DESC" for the default order.
    std::string keys;

    std::string Order() const { return threaded ? " ReplyToID ASC," + siblings : siblings; }
};

cMessagesBL::ListQuery cMessagesBL::BuildListQuery(const cUser& user, Connection& connection,
                                                   int32_t folderID, bool approvedOnly,
                                                   std::string_view sortTable,
                                                   std::string_view sortBy, bool sortFlag,
                                                   bool emptyList, std::string_view searchText,
                                                   int32_t viewType) {
    ListQuery q;
    q.threaded = viewType != 1;
    if (emptyList) {
        q.empty = true;
        q.from = "KDXTMessages";
        q.where = "FolderID = -1000";
        q.siblings = " ID ASC";
        return q;
    }
    if (!searchText.empty()) {
        q.from = "KDXQMessages";
        q.where = BuildSearchCondition(user, connection, searchText);
    } else {
        q.from = "KDXTMessages";
        q.where = "FolderID=" + std::to_string(folderID);
    }
    if (approvedOnly) {
        q.where += " AND Approved <>0";
        // Where unapproved messages stay hidden, so do the messages of unapproved folders and
        // of every folder below one: the approved folders reached from the top through
        // approved folders only.
        if (!searchText.empty())
            q.where +=
                " AND FolderID IN (WITH RECURSIVE KDXShown(ID) AS (SELECT ID FROM KDXTFolders "
                "WHERE ParentID = 0 AND Approved <> 0 UNION SELECT KDXChild.ID FROM KDXShown "
                "JOIN KDXTFolders KDXChild ON KDXChild.ParentID = KDXShown.ID WHERE "
                "KDXChild.Approved <> 0) SELECT ID FROM KDXShown)";
    }

    const bool messagesTable = kdx::vb::EqualsNoCase(sortTable, "KDXTMessages");
    const char* column = messagesTable ? MessageColumn(sortBy) : nullptr;
    const char* direction = " DESC";
    if (column) {
        direction = sortFlag ? " ASC" : " DESC";
        q.keys = std::string(" ") + column + direction;
    } else if (!sortBy.empty() && !messagesTable && q.threaded) {
        // A sort meant for another list of the page: the threads keep only their grouping.
        direction = " ASC";
    } else {
        q.keys = " DateCreated DESC";
    }
    q.siblings = q.keys;
    if (!column || std::string_view(column) != "ID")
        q.siblings += std::string(q.keys.empty() ? " ID" : ", ID") + direction;
    return q;
}

std::unique_ptr<Recordset> cMessagesBL::GetMessageList(const cUser& user, Connection& connection,
                                                       int32_t folderID, bool approvedOnly,
                                                       std::string_view sortTable,
                                                       std::string_view sortBy, bool sortFlag,
                                                       bool emptyList, std::string_view searchText,
                                                       int32_t viewType) {
    const ListQuery q = BuildListQuery(user, connection, folderID, approvedOnly, sortTable, sortBy,
                                       sortFlag, emptyList, searchText, viewType);
    if (q.empty)
        return mglobal::OpenRecordset(connection,
                                      "Select * from KDXTMessages WHERE FolderID = -1000", false);
    return mglobal::OpenRecordset(
        connection, "SELECT * from " + q.from + " WHERE " + q.where + " ORDER BY" + q.Order(),
        false);
}

namespace {

std::atomic<bool> gPageShortcuts{true};

// The order with each direction turned: the same rows, read from the far end. Every term of
// a list's order ends in " ASC" or " DESC".
std::string Reversed(std::string_view order) {
    std::string out;
    size_t start = 0;
    while (start < order.size()) {
        size_t comma = order.find(',', start);
        if (comma == std::string_view::npos) comma = order.size();
        std::string_view term = order.substr(start, comma - start);
        if (term.ends_with(" DESC"))
            out += std::string(term.substr(0, term.size() - 5)) + " ASC";
        else if (term.ends_with(" ASC"))
            out += std::string(term.substr(0, term.size() - 4)) + " DESC";
        else
            out += term;
        if (comma < order.size()) out += ',';
        start = comma + 1;
    }
    return out;
}

// "SELECT ID FROM (<rows> ORDER BY <order> <window>) KDXPageIDs": the ids of the window from
// firstRecord on. With a known count (listed, -1 unknown) a window nearer the end is cut from
// the reversed order with the mirrored offset, and a window past the end is cut empty; the
// order ends with the id, so the ids are the same rows either way.
std::string WindowIDs(Connection& connection, const std::string& rows, const std::string& order,
                      int32_t firstRecord, int32_t count, int32_t listed, bool shortcuts) {
    const int64_t offset = firstRecord > 1 ? int64_t{firstRecord} - 1 : 0;
    std::string cut = " ORDER BY" + order + Window(connection, firstRecord, count);
    if (shortcuts && listed >= 0 && count > 0) {
        const int64_t after = int64_t{listed} - offset - count;  // rows after the window
        if (offset >= listed)
            cut = " ORDER BY" + order + " LIMIT 0";
        else if (offset > 0 && after < offset)
            cut = " ORDER BY" + Reversed(order) + " LIMIT " +
                  std::to_string(std::min<int64_t>(count, listed - offset)) + " OFFSET " +
                  std::to_string(std::max<int64_t>(after, 0));
    }
    return "SELECT ID FROM (" + rows + cut + ") KDXPageIDs";
}

// A threaded page that holds every thread reads the whole list where it has at most this many
// rows per thread of the page, so that rows no thread reaches cost a bounded read.
constexpr int64_t kWholeListRowsPerThread = 8;

// The threaded list read whole holds, besides its threads, the rows no thread reaches (a
// reply whose parent is missing, held or elsewhere, a loop of replies), which a walk from the
// roots passes over. Puts the list on its first root, where the walk of its threads starts;
// false where that is not the walk of the threads read alone: no rows (the list was longer
// than its bound), or a row replying to a negative id, which a list ordered up from the
// roots would put before them.
bool StandOnFirstRoot(Recordset& list) {
    if (list.BOF() && list.EOF()) return false;
    kdx::ado::Field* key = list.Fields("ReplyToID");
    if (!key) return false;
    Recordset::Bookmark first = -1;
    for (; !list.EOF(); list.MoveNext()) {
        const int32_t replyTo = key->Value().AsLong(0);
        if (replyTo < 0) return false;
        if (replyTo == 0 && first < 0) first = list.GetBookmark();
    }
    return first >= 0 && list.SetBookmark(first).ok();
}

}  // namespace

std::unique_ptr<Recordset> cMessagesBL::GetMessagePage(const cUser& user, Connection& connection,
                                                       int32_t folderID, bool approvedOnly,
                                                       std::string_view sortTable,
                                                       std::string_view sortBy, bool sortFlag,
                                                       bool emptyList, std::string_view searchText,
                                                       int32_t viewType, int32_t firstRecord,
                                                       int32_t rows, bool withFirstFile) {
    PageRead read;
    read.withFirstFile = withFirstFile;
    return GetMessagePage(user, connection, folderID, approvedOnly, sortTable, sortBy, sortFlag,
                          emptyList, searchText, viewType, firstRecord, rows, read);
}

void cMessagesBL::SetPageShortcuts(bool on) {
    gPageShortcuts.store(on, std::memory_order_relaxed);
}

std::unique_ptr<Recordset> cMessagesBL::GetMessagePage(const cUser& user, Connection& connection,
                                                       int32_t folderID, bool approvedOnly,
                                                       std::string_view sortTable,
                                                       std::string_view sortBy, bool sortFlag,
                                                       bool emptyList, std::string_view searchText,
                                                       int32_t viewType, int32_t firstRecord,
                                                       int32_t rows, const PageRead& read) {
    const ListQuery q = BuildListQuery(user, connection, folderID, approvedOnly, sortTable, sortBy,
                                       sortFlag, emptyList, searchText, viewType);
    if (q.empty)
        return ReadMemo::OpenKept(connection, "Select * from KDXTMessages WHERE FolderID = -1000");
    const bool shortcuts = gPageShortcuts.load(std::memory_order_relaxed);
    // Without bodies, Message is read only where a subject could name a body token. An order
    // by Message keeps the column itself: the alias would take its place in ORDER BY.
    std::string columns = "*";
    if (shortcuts && !read.withBodies && q.Order().find("Message") == std::string::npos)
        columns =
            "ID, FolderID, ReplyToID, Subject, CASE WHEN Subject LIKE '%[%' THEN Message END AS "
            "Message, DateCreated, UserID, UserName, UserEmail, Approved, System, Reserved";
    // The first attachment row of each message, in the statement of the rows.
    if (read.withFirstFile)
        columns +=
            ", (SELECT PathToFile FROM KDXTFilesAttachment WHERE "
            "KDXTFilesAttachment.MessageID=" +
            q.from + ".ID LIMIT 1) AS " + kFirstFileColumn;
    const std::string select = "SELECT " + columns + " from " + q.from + " WHERE ";
    const std::string listed = "SELECT ID FROM " + q.from + " WHERE " + q.where;
    if (!q.threaded) {
        // The first page is read in index order already.
        if (!shortcuts || firstRecord <= 1)
            return ReadMemo::OpenKept(connection, select + q.where + " ORDER BY" + q.Order() +
                                                      Window(connection, firstRecord, rows));
        // The page's ids are cut from the order on the folder's index alone (the rows before
        // the page are skipped there, their bodies never read); then only those rows are read,
        // in the same order.
        return ReadMemo::OpenKept(connection,
                                  select + "ID IN (" +
                                      WindowIDs(connection, listed, q.Order(), firstRecord, rows,
                                                read.listedRows, shortcuts) +
                                      ") ORDER BY" + q.Order());
    }
    const std::string roots = WindowIDs(connection, listed + " AND ReplyToID = 0", q.siblings,
                                        firstRecord, rows, read.listedRows, shortcuts);
    if (shortcuts && viewType == 2 && read.openIDs &&
        read.openIDs->size() <= ListTree::kMaxDepth + 1) {
        // What the threads view shows of its threads: the roots and every reply of an open
        // row, and of each of these its first reply (its link is filled with that reply).
        std::string open;
        for (int32_t id : *read.openIDs)
            if (id > 0) open += (open.empty() ? "" : ",") + std::to_string(id);
        // The roots (ReplyToID 0) and the replies of the open ids (all above 0) share no row,
        // and IN asks only whether an id is listed: UNION ALL keeps the database from
        // building a set of each to drop repeats. The shown rows are read where they are
        // used rather than stored in a table of their own.
        const std::string shown =
            "WITH KDXShown(ID) AS NOT MATERIALIZED (" + roots +
            (open.empty() ? std::string()
                          : " UNION ALL " + listed + " AND ReplyToID IN (" + open + ")") +
            ") ";
        const std::string firstReply = "SELECT (SELECT KDXFirst.ID FROM " + q.from +
                                       " KDXFirst WHERE " + q.where +
                                       " AND KDXFirst.ReplyToID = KDXShown.ID ORDER BY" +
                                       q.siblings + " LIMIT 1) FROM KDXShown";
        return ReadMemo::OpenKept(connection, shown + select +
                                                  "ID IN (SELECT ID FROM KDXShown UNION ALL " +
                                                  firstReply + ") ORDER BY" + q.Order());
    }
    if (shortcuts && searchText.empty() && firstRecord <= 1 && rows > 0 && read.listedRows > 0 &&
        read.listedRows <= rows) {
        // The page holds every thread of the list: a list of a few rows per thread is read
        // whole, in the order of the threads' index where the siblings run its way, so that
        // the database neither walks the threads nor sorts. A list longer than its bound (one
        // row past it is read to tell) is read the plain way below.
        const int64_t most = int64_t{rows} * kWholeListRowsPerThread;
        const std::string keys = q.siblings.ends_with(" DESC") ? " DESC," : " ASC,";
        auto rs =
            ReadMemo::OpenKept(connection, select + q.where + " ORDER BY ReplyToID" + keys +
                                               q.siblings + " LIMIT " + std::to_string(most + 1));
        if (rs && rs->RecordCount() <= most && StandOnFirstRoot(*rs)) return rs;
    }
    // The threads of the page: its roots, then every reply below them that the list holds,
    // at any depth (UNION visits a row once, so a damaged tree cannot loop).
    const std::string sql = "WITH RECURSIVE KDXPage(ID) AS (" + roots +
                            " UNION SELECT KDXReply.ID FROM KDXPage JOIN " + q.from +
                            " KDXReply ON KDXReply.ReplyToID = KDXPage.ID WHERE " + q.where + ") " +
                            select + "ID IN (SELECT ID FROM KDXPage) ORDER BY" + q.Order();
    return ReadMemo::OpenKept(connection, sql);
}

int32_t cMessagesBL::CountMessages(const cUser& user, Connection& connection, int32_t folderID,
                                   bool approvedOnly, std::string_view sortTable,
                                   std::string_view sortBy, bool sortFlag, bool emptyList,
                                   std::string_view searchText, int32_t viewType) {
    const ListQuery q = BuildListQuery(user, connection, folderID, approvedOnly, sortTable, sortBy,
                                       sortFlag, emptyList, searchText, viewType);
    if (q.empty) return 0;
    return CountOf(connection, "SELECT COUNT(*) AS N FROM " + q.from + " WHERE " + q.where);
}

std::optional<int32_t> cMessagesBL::KeptListedRows(Connection& connection, int32_t folderID,
                                                   bool approvedOnly, bool emptyList,
                                                   std::string_view searchText, int32_t viewType) {
    if (emptyList || !searchText.empty() || !gPageShortcuts.load(std::memory_order_relaxed))
        return std::nullopt;
    const bool threads = viewType != 1;
    const char* column = threads ? (approvedOnly ? "ApprovedThreads" : "Threads")
                                 : (approvedOnly ? "ApprovedMessages" : "Messages");
    // A database made before the counts were kept has no such table: the query fails, and the
    // caller counts the rows themselves.
    // Kept for the request's state like the other counts: the triggers that move the counts
    // move the data counter in the same write.
    auto rs = ReadMemo::OpenKept(
        connection, std::string("SELECT ") + column +
                        " AS N FROM KDXTFolderCounts WHERE FolderID=" + std::to_string(folderID));
    if (!rs) return std::nullopt;
    // A folder gets its row with its first message.
    const int32_t n = rs->EOF() ? 0 : rs->Value("N").AsLong(0);
    rs->Close();
    return std::max(n, 0);
}

int32_t cMessagesBL::CountListedRows(const cUser& user, Connection& connection, int32_t folderID,
                                     bool approvedOnly, std::string_view sortTable,
                                     std::string_view sortBy, bool sortFlag, bool emptyList,
                                     std::string_view searchText, int32_t viewType, int32_t atMost,
                                     std::optional<int32_t>* kept) {
    if (kept) kept->reset();
    const ListQuery q = BuildListQuery(user, connection, folderID, approvedOnly, sortTable, sortBy,
                                       sortFlag, emptyList, searchText, viewType);
    if (q.empty) return 0;
    // A folder's plain list is counted by the database's triggers; the sort changes no count.
    if (auto rows =
            KeptListedRows(connection, folderID, approvedOnly, emptyList, searchText, viewType)) {
        if (kept) *kept = rows;
        return atMost > 0 ? std::min(*rows, atMost) : *rows;
    }
    // A constant per row: the capped count then decodes no column of the index it walks.
    const std::string rows = "SELECT 1 AS KDXRow FROM " + q.from + " WHERE " + q.where +
                             (q.threaded ? " AND ReplyToID = 0" : "");
    if (atMost <= 0) return CountOf(connection, "SELECT COUNT(*) AS N FROM (" + rows + ") KDXRows");
    return CountOf(connection, "SELECT COUNT(*) AS N FROM (" + rows + " LIMIT " +
                                   std::to_string(atMost) + ") KDXRows");
}

std::unique_ptr<Recordset> cMessagesBL::GetUnapprovedMessages(
    const cUser& user, Connection& connection, std::string_view sortTable, std::string_view sortBy,
    bool sortFlag, int32_t firstRecord, int32_t rows) {
    std::string sql = "Select * from KDXQMessages WHERE " + UnapprovedCondition(user, connection);
    if (kdx::vb::EqualsNoCase(sortTable, "KDXTMessages")) {
        if (const char* column = MessageColumn(sortBy)) {
            const char* direction = sortFlag ? " DESC" : " ASC";
            sql += std::string(" ORDER BY ") + column + direction;
            if (std::string_view(column) != "ID") sql += std::string(", ID") + direction;
        } else {
            sql += " ORDER BY DateCreated DESC, ID DESC";
        }
    }
    return mglobal::OpenRecordset(connection, sql + Window(connection, firstRecord, rows), true);
}

int32_t cMessagesBL::CountUnapprovedMessages(const cUser& user, Connection& connection) {
    return CountOf(connection, "SELECT COUNT(*) AS N FROM KDXQMessages WHERE " +
                                   UnapprovedCondition(user, connection));
}

namespace {

// Rows of (ID, ReplyToID) in the order of the query.
std::vector<cMessagesBL::ThreadRow> ReadThreadRows(Connection& connection, const std::string& sql) {
    std::vector<cMessagesBL::ThreadRow> rows;
    auto rs = mglobal::OpenRecordset(connection, sql, true);
    if (!rs) return rows;
    for (; !rs->EOF(); rs->MoveNext())
        rows.push_back({rs->Value("ID").AsLong(0), rs->Value("ReplyToID").AsLong(0)});
    rs->Close();
    return rows;
}

// The first id a query answers, 0 when none.
int32_t FirstID(Connection& connection, const std::string& sql) {
    auto rs = mglobal::OpenRecordset(connection, sql, true);
    if (!rs || rs->EOF()) return 0;
    const int32_t id = rs->Value("ID").AsLong(0);
    rs->Close();
    return id;
}

// The last message of a thread in thread order: the last reply of the last reply... of
// the root (rows[0]).
int32_t LastInThread(const std::vector<cMessagesBL::ThreadRow>& rows) {
    if (rows.empty()) return 0;
    std::unordered_map<int32_t, int32_t> lastReply;  // parent -> its last reply in list order
    for (const auto& row : rows) lastReply[row.replyToID] = row.id;
    std::unordered_set<int32_t> visited;
    int32_t id = rows[0].id;
    for (auto it = lastReply.find(id); it != lastReply.end() && visited.insert(id).second;
         it = lastReply.find(id))
        id = it->second;
    return id;
}

}  // namespace

namespace {

// The select-list items that find both neighbours of a message in the linear list of the
// default order: whether the list holds an undated row, whether it holds the message, and
// the rows before and after it.
std::string NeighbourColumns(const std::string& from, const std::string& id) {
    // The row after (before) the message in the default order, as a scalar subquery.
    auto keyed = [&](bool after) {
        return "(SELECT ID" + from + " AND (DateCreated, ID) " + (after ? "<" : ">") +
               " ((SELECT DateCreated FROM KDXTMessages WHERE ID=" + id + "), " + id +
               ") ORDER BY DateCreated" + (after ? " DESC, ID DESC" : " ASC, ID ASC") + " LIMIT 1)";
    };
    return "(SELECT COUNT(*) FROM (SELECT ID" + from +
           " AND DateCreated IS NULL LIMIT 1) KDXU) AS Undated, (SELECT COUNT(*) FROM (SELECT ID" +
           from + " AND ID=" + id + ") KDXL) AS Listed, " + keyed(false) + " AS PrevID, " +
           keyed(true) + " AS NextID";
}

// Keeps the neighbours NeighbourColumns read; false when the list holds an undated row
// (its order is then walked).
bool KeepNeighbours(cContext& context, int32_t folderID, int32_t messageID, Recordset& rs) {
    if (rs.Value("Undated").AsLong(0) != 0) return false;
    cContext::Neighbours found{folderID, messageID, context.Connection().WriteCount(), 0, 0};
    if (rs.Value("Listed").AsLong(0) != 0) {
        found.previous = rs.Value("PrevID").AsLong(0);
        found.next = rs.Value("NextID").AsLong(0);
    }
    context.NeighboursMemo() = found;
    return true;
}

}  // namespace

void cMessagesBL::ReadNeighboursWithMessage(cContext& context, int32_t folderID,
                                            int32_t messageID) {
    const cUser& user = context.User();
    // A search condition may read rows of its own to be built: left to the list's own query.
    if (user.MessageViewType() != 1 || !context.ValueToSearch().empty()) return;
    Connection& connection = context.Connection();
    const ListQuery q =
        BuildListQuery(user, connection, folderID, context.ShowsApprovedOnly(), context.SortTable(),
                       context.SortBy(), context.SortOrder(), false, "", 1);
    if (q.keys != " DateCreated DESC") return;
    ReadMemo::ReadMessageRowWith(
        connection, messageID,
        NeighbourColumns(" FROM " + q.from + " WHERE " + q.where, std::to_string(messageID)),
        [&](Recordset& rs) { KeepNeighbours(context, folderID, messageID, rs); });
}

int32_t cMessagesBL::GetAdjacentMessageID(cContext& context, int32_t folderID, int32_t messageID,
                                          bool next) {
    const cUser& user = context.User();
    Connection& connection = context.Connection();
    const int32_t viewType = user.MessageViewType();
    const ListQuery q = BuildListQuery(user, connection, folderID, context.ShowsApprovedOnly(),
                                       context.SortTable(), context.SortBy(), context.SortOrder(),
                                       false, context.ValueToSearch(), viewType);
    const std::string from = " FROM " + q.from + " WHERE " + q.where;
    const std::string id = std::to_string(messageID);

    // In the default order (newest first, then the higher id) a neighbour is the first row
    // past the message's keys: a keyed query on the index. Rows without a date sort at one
    // end of the list, differently on each engine: a list that holds one, or another order,
    // walks the ids of the whole list.
    const bool defaultOrder = q.keys == " DateCreated DESC";
    // The row after (before) rowID in the default order among the rows of the condition, as
    // a scalar subquery.
    auto keyed = [&](const std::string& condition, const std::string& rowID, bool after) {
        return "(SELECT ID" + from + condition + " AND (DateCreated, ID) " + (after ? "<" : ">") +
               " ((SELECT DateCreated FROM KDXTMessages WHERE ID=" + rowID + "), " + rowID +
               ") ORDER BY DateCreated" + (after ? " DESC, ID DESC" : " ASC, ID ASC") + " LIMIT 1)";
    };
    const std::string undated =
        "(SELECT COUNT(*) FROM (SELECT ID" + from + " AND DateCreated IS NULL LIMIT 1) KDXU)";
    if (defaultOrder && viewType == 1) {
        // Both neighbours in one query: the message page asks for the two links.
        auto& memo = context.NeighboursMemo();
        if (memo && memo->folderID == folderID && memo->messageID == messageID &&
            memo->writeCount == connection.WriteCount())
            return next ? memo->next : memo->previous;
        auto rs = mglobal::OpenRecordset(connection, "SELECT " + NeighbourColumns(from, id), true);
        if (!rs || rs->EOF()) return 0;
        if (KeepNeighbours(context, folderID, messageID, *rs))
            return next ? memo->next : memo->previous;
    }
    const bool keyedOrder =
        defaultOrder && viewType != 1 && FirstID(connection, "SELECT " + undated + " AS ID") == 0;
    if (keyedOrder) {
        // The message's thread: its root is found upwards through the list's rows; a message
        // whose chain leaves the list is never reached by the walk and has no neighbours.
        const std::string up = "WITH RECURSIVE KDXUp(ID, ReplyToID) AS (SELECT ID, ReplyToID" +
                               from + " AND ID=" + id +
                               " UNION SELECT KDXParent.ID, KDXParent.ReplyToID FROM KDXUp JOIN " +
                               q.from + " KDXParent ON KDXParent.ID = KDXUp.ReplyToID WHERE " +
                               q.where + ") SELECT ID, ReplyToID FROM KDXUp";
        int32_t root = 0;
        for (const ThreadRow& row : ReadThreadRows(connection, up))
            if (row.replyToID == 0) root = row.id;
        if (root == 0) return 0;
        auto thread = [&](int32_t rootID) {
            return ReadThreadRows(
                connection, "WITH RECURSIVE KDXPage(ID) AS (SELECT ID" + from +
                                " AND ID=" + std::to_string(rootID) +
                                " UNION SELECT KDXReply.ID FROM KDXPage JOIN " + q.from +
                                " KDXReply ON KDXReply.ReplyToID = KDXPage.ID WHERE " + q.where +
                                ") SELECT ID, ReplyToID FROM " + q.from +
                                " WHERE ID IN (SELECT ID FROM KDXPage) ORDER BY" + q.Order());
        };
        const std::string rootID = std::to_string(root);
        if (next) {
            if (int32_t n = FindNextInThread(thread(root), messageID)) return n;
            return FirstID(connection,
                           "SELECT " + keyed(" AND ReplyToID = 0", rootID, true) + " AS ID");
        }
        if (root != messageID) return FindPreviousInThread(thread(root), messageID);
        const int32_t before =
            FirstID(connection, "SELECT " + keyed(" AND ReplyToID = 0", rootID, false) + " AS ID");
        return before ? LastInThread(thread(before)) : 0;
    }
    const std::vector<ThreadRow> rows =
        ReadThreadRows(connection, "SELECT ID, ReplyToID" + from + " ORDER BY" + q.Order());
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
    int32_t answer = 0;
    bool found = false;
    ThreadWalk(list).Walk([&](const ThreadRow& row) {
        if (found) answer = row.id;
        found = found || row.id == messageID;
        return answer != 0;
    });
    return answer;
}

int32_t cMessagesBL::FindPreviousInThread(const std::vector<ThreadRow>& list, int32_t messageID) {
    int32_t lastSeen = 0;
    bool found = false;
    ThreadWalk(list).Walk([&](const ThreadRow& row) {
        found = row.id == messageID;
        if (!found && row.id > 0) lastSeen = row.id;
        return found;
    });
    return found ? lastSeen : 0;
}

}  // namespace keldrix
