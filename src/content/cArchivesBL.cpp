#include "content/cArchivesBL.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "content/cMessagesBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/cSecurityBL.h"
#include "platform/fs/fs.h"

namespace keldrix {

using kdx::DateTime;
using kdx::ado::Connection;

namespace {

constexpr const char* kArchiveColumns =
    "ID, FolderID, ReplyToID, Subject, Message, DateCreated, UserID, UserName, UserEmail, "
    "Approved, System, Reserved";

bool Later(const DateTime& a, const DateTime& b) {
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) >
           std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

// (ID, DateCreated) of the replies of a message, in the order the database gives them.
std::vector<std::pair<int32_t, std::optional<DateTime>>> Replies(Connection& connection,
                                                                 int32_t messageID) {
    std::vector<std::pair<int32_t, std::optional<DateTime>>> replies;
    auto rs = mglobal::OpenRecordset(
        connection,
        "SELECT DateCreated, ID FROM KDXTMessages WHERE ReplyToID=" + std::to_string(messageID),
        true);
    if (!rs) return replies;
    while (!rs->EOF()) {
        replies.emplace_back(rs->Value("ID").AsLong(0), rs->Value("DateCreated").ToDate());
        if (!rs->MoveNext().ok()) break;
    }
    rs->Close();
    return replies;
}

std::optional<DateTime> LatestReplyDate(Connection& connection, int32_t messageID,
                                        std::unordered_set<int32_t>& visited) {
    std::optional<DateTime> latest;
    if (!visited.insert(messageID).second) return latest;
    for (const auto& [id, created] : Replies(connection, messageID)) {
        if (visited.count(id)) continue;
        std::optional<DateTime> candidate = LatestReplyDate(connection, id, visited);
        if (!candidate) candidate = created;
        if (candidate && (!latest || Later(*candidate, *latest))) latest = candidate;
    }
    return latest;
}

// The ids of the thread in walk order: the message, then each reply's tree; each once.
std::vector<int32_t> TreeIDs(Connection& connection, int32_t rootID) {
    std::vector<int32_t> ids;
    std::unordered_set<int32_t> visited;
    std::vector<int32_t> pending{rootID};
    while (!pending.empty()) {
        const int32_t id = pending.back();
        pending.pop_back();
        if (!visited.insert(id).second) continue;
        ids.push_back(id);
        auto replies = Replies(connection, id);
        for (auto it = replies.rbegin(); it != replies.rend(); ++it) pending.push_back(it->first);
    }
    return ids;
}

struct Root {
    std::optional<int32_t> maxAge;  // nullopt: the folder keeps its threads
    int32_t id = 0;
};

}  // namespace

std::optional<DateTime> cArchivesBL::GetLatestReplyDate(Connection& connection, int32_t messageID) {
    std::unordered_set<int32_t> visited;
    return LatestReplyDate(connection, messageID, visited);
}

std::optional<DateTime> cArchivesBL::GetThreadLastDate(Connection& connection, int32_t messageID) {
    auto rs = mglobal::OpenRecordset(
        connection,
        "SELECT ID, DateCreated FROM KDXTMessages WHERE ID=" + std::to_string(messageID), true);
    if (!rs || rs->EOF()) return std::nullopt;
    std::optional<DateTime> created = rs->Value("DateCreated").ToDate();
    rs->Close();
    std::optional<DateTime> reply = GetLatestReplyDate(connection, messageID);
    if (!reply) return created;
    if (!created || Later(*reply, *created)) return reply;
    return created;
}

void cArchivesBL::ArchiveThread(cContext& context, int32_t rootID) {
    Connection& connection = context.Connection();
    ThrowIfFailed(connection.BeginTrans());
    try {
        // Copy until the tree holds no message left uncopied: inside the transaction no
        // other writer can add one before the deletion.
        std::vector<int32_t> copied;
        std::unordered_set<int32_t> done;
        for (bool grew = true; grew;) {
            grew = false;
            for (int32_t id : TreeIDs(connection, rootID)) {
                if (!done.insert(id).second) continue;
                grew = true;
                const std::string n = std::to_string(id);
                mglobal::ExecuteSQL(connection, "DELETE FROM KDXTArchiveMessages WHERE ID=" + n);
                int32_t rows = 0;
                mglobal::ExecuteSQL(connection,
                                    std::string("INSERT INTO KDXTArchiveMessages (") +
                                        kArchiveColumns + ") SELECT " + kArchiveColumns +
                                        " FROM KDXTMessages WHERE ID=" + n,
                                    rows);
                if (rows == 1) copied.push_back(id);
            }
        }
        // The files go only once the thread's rows are gone for good.
        const std::vector<std::string> files = cMessagesBL::GetAttachmentFiles(context, rootID);
        for (int32_t id : copied) {
            const std::string n = std::to_string(id);
            mglobal::ExecuteSQL(connection,
                                "DELETE FROM KDXTEmailNotifications WHERE MessageID=" + n);
            mglobal::ExecuteSQL(connection, "DELETE FROM KDXTFilesAttachment WHERE MessageID=" + n);
            mglobal::ExecuteSQL(connection, "DELETE FROM KDXTMessages WHERE System=0 AND ID=" + n);
        }
        ThrowIfFailed(connection.CommitTrans());
        for (const std::string& file : files) kdx::fs::DeleteFile(file);
    } catch (...) {
        connection.RollbackTrans();
        throw;
    }
}

int32_t cArchivesBL::ArchiveOldThreads(cContext& context) {
    Connection& connection = context.Connection();
    ErrorKeeper keeper;
    if (!cSecurityBL::IsAdministrator(connection, context.User().LoginName())) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    std::vector<Root> roots;
    auto rs = mglobal::OpenRecordset(
        connection,
        "SELECT KDXTFolders.MaxMsgAge, KDXTMessages.ID FROM KDXTFolders, KDXTMessages WHERE "
        "KDXTMessages.FolderID = KDXTFolders.ID AND KDXTMessages.ReplytoID=0",
        true);
    if (!rs) {
        keeper.Fail(AppErrorNumber, "The threads to archive could not be read");
        keeper.RaiseIfFailed();
    }
    while (!rs->EOF()) {
        kdx::Variant age = rs->Value("MaxMsgAge");
        Root root;
        if (!age.IsNull() && !age.IsEmpty()) root.maxAge = age.AsLong(0);
        root.id = rs->Value("ID").AsLong(0);
        roots.push_back(root);
        if (!rs->MoveNext().ok()) break;
    }
    rs->Close();

    const DateTime now = kdx::vb::Now();
    int32_t archived = 0;
    for (const Root& root : roots) {
        if (!root.maxAge) continue;
        keeper.Step([&] {
            std::optional<DateTime> last = GetThreadLastDate(connection, root.id);
            if (!last) return;  // gone since the roots were read
            if (kdx::vb::DateDiffDays(*last, now) > *root.maxAge) {
                ArchiveThread(context, root.id);
                ++archived;
            }
        });
    }
    keeper.RaiseIfFailed();
    return archived;
}

}  // namespace keldrix
