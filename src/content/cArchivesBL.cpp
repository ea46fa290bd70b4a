#include "content/cArchivesBL.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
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

// The latest date among the message's replies at any depth: a reply's candidate is its own
// latest reply date or, when it has none, its own DateCreated; the result is empty for a
// message without replies. The tree is read in one statement and folded here from its
// deepest replies up, with a stack of its own, so that a thread of any depth is handled;
// each message counts once.
std::optional<DateTime> LatestReplyDate(Connection& connection, int32_t messageID) {
    struct Reply {
        int32_t id;
        std::optional<DateTime> created;
    };
    std::unordered_map<int32_t, std::vector<Reply>> replies;  // in the order the database gives
    auto rs = mglobal::OpenRecordset(connection,
                                     cMessagesBL::WithMessageTree(messageID) +
                                         "SELECT ID, ReplyToID, DateCreated FROM KDXTMessages "
                                         "WHERE ID IN (SELECT ID FROM KDXTree)",
                                     true);
    if (rs) {
        for (; !rs->EOF(); rs->MoveNext()) {
            const int32_t id = rs->Value("ID").AsLong(0);
            if (id != messageID)
                replies[rs->Value("ReplyToID").AsLong(0)].push_back(
                    {id, rs->Value("DateCreated").ToDate()});
        }
        rs->Close();
    }
    struct Level {
        int32_t id;
        size_t next = 0;  // the next reply to fold
        std::optional<DateTime> latest;
    };
    std::unordered_set<int32_t> visited{messageID};
    std::vector<Level> levels{{messageID, 0, std::nullopt}};
    while (true) {
        Level& level = levels.back();
        auto it = replies.find(level.id);
        if (it != replies.end() && level.next < it->second.size()) {
            const Reply& reply = it->second[level.next++];
            if (visited.insert(reply.id).second) levels.push_back({reply.id, 0, std::nullopt});
            continue;
        }
        // Every reply of this level is folded in: hand its result to the message it replies to.
        std::optional<DateTime> candidate = level.latest;
        levels.pop_back();
        if (levels.empty()) return candidate;
        Level& parent = levels.back();
        if (!candidate) candidate = replies.at(parent.id)[parent.next - 1].created;
        if (candidate && (!parent.latest || Later(*candidate, *parent.latest)))
            parent.latest = candidate;
    }
}

struct Root {
    std::optional<int32_t> maxAge;  // nullopt: the folder keeps its threads
    int32_t id = 0;
};

}  // namespace

std::optional<DateTime> cArchivesBL::GetLatestReplyDate(Connection& connection, int32_t messageID) {
    return LatestReplyDate(connection, messageID);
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
        while (true) {
            std::vector<int32_t> fresh;
            for (int32_t id : cMessagesBL::GetMessageTreeIDs(connection, rootID))
                if (done.insert(id).second) fresh.push_back(id);
            if (fresh.empty()) break;
            for (const std::string& ids : cMessagesBL::IDLists(fresh)) {
                mglobal::ExecuteSQL(connection,
                                    "DELETE FROM KDXTArchiveMessages WHERE ID IN " + ids);
                mglobal::ExecuteSQL(connection, std::string("INSERT INTO KDXTArchiveMessages (") +
                                                    kArchiveColumns + ") SELECT " +
                                                    kArchiveColumns +
                                                    " FROM KDXTMessages WHERE ID IN " + ids);
            }
            copied.insert(copied.end(), fresh.begin(), fresh.end());
        }
        // The files go only once the thread's rows are gone for good.
        const std::vector<std::string> files = cMessagesBL::GetAttachmentFiles(context, rootID);
        // Only a message whose copy is in the archive is deleted.
        for (const std::string& ids : cMessagesBL::IDLists(copied)) {
            const std::string archived =
                " IN (SELECT ID FROM KDXTArchiveMessages WHERE ID IN " + ids + ")";
            mglobal::ExecuteSQL(connection,
                                "DELETE FROM KDXTEmailNotifications WHERE MessageID" + archived);
            mglobal::ExecuteSQL(connection,
                                "DELETE FROM KDXTFilesAttachment WHERE MessageID" + archived);
            mglobal::ExecuteSQL(connection,
                                "DELETE FROM KDXTMessages WHERE System=0 AND ID" + archived);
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
