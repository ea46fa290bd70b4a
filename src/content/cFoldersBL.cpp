/*
 * Creates, changes, approves, moves, deletes and lists the forum's folders, which form a tree
 * through the ParentID column of KDXTFolders. An operation that changes folders checks the
 * member's rights first, then runs its writes as steps of an ErrorKeeper, which gathers failures
 * so that RaiseIfFailed throws at the end. Walks down or up the tree go one folder at a time and
 * remember the ids they met, so a cycle in the data cannot trap them. New ids come from a counter
 * row in KDXTConfigs, raised in a transaction of its own before the folder is stored. Listing and
 * counting treat a search text alike, since paging relies on both agreeing.
 */
#include "content/cFoldersBL.h"

#include <chrono>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "content/ListTree.h"
#include "content/ReadMemo.h"
#include "content/cFiltersBL.h"
#include "content/cMessagesBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "members/cSecurityBL.h"

namespace keldrix {

using kdx::Variant;
using kdx::ado::Connection;
using kdx::ado::Recordset;

namespace {

constexpr const char* kRootDeleteRefused =
    "You tried to delete a folder which is the root folder of your forum - Operation canceled";
constexpr const char* kRootMoveRefused =
    "You tried to move a folder which is the root folder of your forum - Operation canceled";
constexpr const char* kNoParentFolder =
    "The folder you tried to add a folder to does not exist - Operation canceled";
constexpr const char* kNoTargetFolder =
    "The folder you tried to move a folder to does not exist - Operation canceled";
constexpr const char* kNoCurrentRecord =
    "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
    "requires a current record.";

// The columns of a folder row, as a sort column of the request may name them.
constexpr const char* kFolderColumns[] = {
    "ID",     "ParentID",   "Title",       "Description", "DateCreated", "MaxMsgAge", "MsgPerPage",
    "Header", "BodyFolder", "BodyMessage", "Footer",      "Approved",    "System",    "Reserved"};
constexpr const char* kLayoutParts[] = {"Header", "BodyFolder", "BodyMessage", "Footer"};

// The member's text filtered, then cut to the column's size.
std::string FilteredText(Recordset& rs, std::string_view column, std::string_view text,
                         const cFiltersBL::FilterList& filters) {
    // Filtering comes before the cut because a replacement can be longer than its word: in a
    // column of 10, a text of 9 characters that grows to 12 is stored as its first 10. A column
    // that is not found gives size 0, which means no cut.
    std::string value(text);
    cFiltersBL::ApplyFilterList(filters, value);
    kdx::ado::Field* f = rs.Fields(column);
    return cFiltersBL::CutToColumn(value, f ? f->DefinedSize() : 0);
}

// Collects the ids and closes the recordset before returning, so callers can query or delete while
// they go through the list. A failed query gives an empty list.
std::vector<int32_t> ChildIDs(Connection& connection, int32_t parentID) {
    std::vector<int32_t> ids;
    auto rs = mglobal::OpenRecordset(
        connection, "SELECT ID From KDXTFolders WHERE ParentID=" + std::to_string(parentID), true);
    if (!rs) return ids;
    while (!rs->EOF()) {
        ids.push_back(rs->Value("ID").AsLong(0));
        if (!rs->MoveNext().ok()) break;
    }
    rs->Close();
    return ids;
}

// Returns the array's own spelling of the name, or nullptr when it is not listed. Callers put this
// pointer into SQL or SetField instead of the request's text, so "title" becomes "Title" and an
// unlisted name never reaches a statement.
const char* Canonical(std::string_view name, const char* const* begin, const char* const* end) {
    for (auto p = begin; p != end; ++p)
        if (kdx::vb::EqualsNoCase(name, *p)) return *p;
    return nullptr;
}

// The folder's parent, 0 when the folder does not exist.
int32_t ParentOf(Connection& connection, int32_t folderID) {
    auto row = ReadMemo::FolderRow(connection, folderID);
    return row ? row->parentID.AsLong(0) : 0;
}

// Raises the refusal of a folder's deletion: only an administrator deletes, and never the root.
void CheckDeletion(cContext& context, int32_t folderID) {
    // Rights are tested before the root, so a member who is no administrator gets the same refusal
    // for every folder. The function returns normally only when the deletion may go on.
    Connection& connection = context.Connection();
    ErrorKeeper keeper;
    if (!cSecurityBL::IsAdministrator(connection, context.User().LoginName())) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    if (folderID == cFoldersBL::GetRootFolderID(connection)) {
        keeper.Fail(AppErrorNumber, kRootDeleteRefused);
        keeper.RaiseIfFailed();
    }
}

// One folder of a deletion, with its own checks, once its subfolders are gone; a failure
// among them (below) is reported with the folder's own.
void DeleteOne(cContext& context, int32_t folderID, const ErrorKeeper& below) {
    Connection& connection = context.Connection();
    // The checks run again for each folder of the tree, since this is called once per folder and
    // the root must be refused at any depth.
    CheckDeletion(context, folderID);
    ErrorKeeper keeper;
    if (below.Failed()) keeper.Fail(AppErrorNumber, below.LastText());

    // Each thread of the folder goes with its first message there, which takes its replies
    // along; then whatever is left (System messages, messages that reply to each other).
    const std::string folder = std::to_string(folderID);
    // The second query is opened after the deletions of the first pass, so it sees just what they
    // left. Example: 6 replies to 5, and 8 and 9 reply to each other. The first pass picks 5,
    // whose deletion takes 6 along; 8 and 9 both have a parent in the folder and are left for the
    // second pass.
    for (const std::string& sql :
         {"Select ID from KDXTMessages WHERE FolderId=" + folder +
              " AND (ReplyToID=0 OR ReplyToID NOT IN (SELECT ID FROM KDXTMessages WHERE "
              "FolderId=" +
              folder + "))",
          "Select ID from KDXTMessages WHERE FolderId=" + folder}) {
        // The ids are read completely and the recordset is closed before the first deletion, so no
        // message is deleted under an open cursor.
        std::vector<int32_t> messages;
        if (auto rs = mglobal::OpenRecordset(connection, sql, true)) {
            while (!rs->EOF()) {
                messages.push_back(rs->Value("ID").AsLong(0));
                if (!rs->MoveNext().ok()) break;
            }
            rs->Close();
        }
        for (int32_t id : messages) keeper.Step([&] { cMessagesBL::DeleteMessage(context, id); });
    }
    // Each deletion is a step of its own: a message that could not be deleted does not keep the
    // access rows and the folder row from being tried, and the failure is raised after the last
    // step.
    keeper.Step([&] {
        mglobal::ExecuteSQL(
            connection, "Delete from KDXTFolderAccess WHERE FolderID=" + std::to_string(folderID));
    });
    keeper.Step([&] {
        mglobal::ExecuteSQL(connection,
                            "Delete from KDXTFolders WHERE ID=" + std::to_string(folderID));
    });
    keeper.RaiseIfFailed();
}

// The folder and its subfolders at any depth, each once (a cycle in the data ends the walk),
// every folder before its subfolders.
std::vector<int32_t> FolderTreeIDs(Connection& connection, int32_t folderID) {
    return PreOrderIDs(folderID, [&](int32_t id) { return ChildIDs(connection, id); });
}

// Deletes the folder with its subfolders, the deepest first; the folder's own checks run
// before anything is deleted.
void DeleteTree(cContext& context, int32_t folderID) {
    CheckDeletion(context, folderID);
    const ErrorKeeper none;
    // The tree is read before anything is deleted, because the walk depends on the ParentID values
    // of rows that are about to go.
    const std::vector<int32_t> ids = FolderTreeIDs(context.Connection(), folderID);
    ErrorKeeper below;
    // Walking the list backwards deletes subfolders before the folder that holds them. With ids
    // {1, 2, 5, 3}, where 5 lies in 2, i runs 3, 2, 1 and deletes 3, 5 and 2. Index 0 is the
    // folder itself; it is left to the call below, which also reports what failed here.
    for (size_t i = ids.size(); i-- > 1;) below.Step([&] { DeleteOne(context, ids[i], none); });
    DeleteOne(context, folderID, below);
}

}  // namespace

// Stores a new folder under parentID and returns its id. The layout and limits are copied from the
// folder GetSettingsSourceFolder picks, and the access rows from the parent. Any failure throws,
// including one in copying the access rows after the folder itself was stored, so an exception
// does not prove that no row was added.
int32_t cFoldersBL::AddFolder(const cUser& user, Connection& connection, int32_t parentID,
                              std::string_view title, std::string_view description) {
    const std::string& login = user.LoginName();
    ErrorKeeper keeper;
    if (!cSecurityBL::CanAddFolder(connection, login, parentID)) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    if (!IsTreeFolder(connection, parentID)) {
        keeper.Fail(AppErrorNumber, kNoParentFolder);
        keeper.RaiseIfFailed();
    }

    // The settings source's values, read before the new row is opened.
    struct Setting {
        const char* column;
        Variant value;
    };
    // The values are copied out because the source recordset is closed before the new row is
    // filled. Without a source row the list stays empty and the new folder keeps the columns'
    // defaults.
    std::vector<Setting> settings;
    if (auto source = GetSettingsSourceFolder(connection, parentID)) {
        if (!source->EOF()) {
            for (const char* column :
                 {"Header", "BodyFolder", "BodyMessage", "Footer", "MaxMsgAge", "MsgPerPage"})
                settings.push_back({column, source->Value(column)});
        }
        source->Close();
    }
    // Where additions are moderated the folder is stored with Approved 0, and MayShowFolder hides
    // it until ApproveFolder is called.
    const bool moderated = cSecurityBL::IsFolderAdditionModerated(connection, login, parentID);

    // The counter is committed on its own, so if storing the row fails later this id stays unused
    // and the numbering has a gap. 0 stands for failure and is not a folder id.
    const int32_t id = GetNextFolderID(connection);
    if (id == 0) {
        keeper.Fail(AppErrorNumber, std::string("The folder id counter ") + kFolderCounter +
                                        " is missing or holds no valid number - the folder "
                                        "was not stored");
        keeper.RaiseIfFailed();
    }

    bool stored = false;
    keeper.Step([&] {
        const cFiltersBL::FilterList filters = cFiltersBL::ReadFilters(connection);
        // Counter ids start at 1, so this selects no row; the recordset is opened for its columns,
        // which AddNew needs and whose sizes FilteredText reads.
        auto rs =
            mglobal::OpenUpdatableRecordset(connection, "Select * From KDXTFolders WHERE ID=-1");
        ThrowIfFailed(rs->AddNew());
        ThrowIfFailed(rs->SetField("ID", Variant(id)));
        ThrowIfFailed(rs->SetField("Title", Variant(FilteredText(*rs, "Title", title, filters))));
        ThrowIfFailed(rs->SetField(
            "Description", Variant(FilteredText(*rs, "Description", description, filters))));
        ThrowIfFailed(rs->SetField("ParentID", Variant(parentID)));
        ThrowIfFailed(rs->SetField("DateCreated", Variant(kdx::vb::Now())));
        ThrowIfFailed(rs->SetField("Approved", Variant(int32_t{moderated ? 0 : 1})));
        // Null and empty settings are skipped, which leaves the new row's own default in place
        // instead of overwriting it.
        for (const Setting& s : settings)
            if (!s.value.IsNull() && !s.value.IsEmpty())
                ThrowIfFailed(rs->SetField(s.column, s.value));
        ThrowIfFailed(rs->SetField("System", Variant(int32_t{0})));
        ThrowIfFailed(rs->SetField("Reserved", Variant(int16_t{0})));
        mglobal::StoreRow(*rs);
        // Set right after StoreRow and before Close: should closing fail, the folder still exists
        // and still needs its access rows.
        stored = true;
        rs->Close();
    });
    // The access rows belong to a stored folder only.
    if (stored)
        keeper.Step([&] { cSecurityBL::CopyFolderAccess(connection, login, parentID, id); });
    keeper.RaiseIfFailed();
    return id;
}

// The right is asked for the parent, not for the folder itself, as MayShowFolder does when it
// decides who sees an unapproved folder. For a folder that does not exist ParentOf gives 0, so the
// right is asked for folder 0; the update then matches no row and is no failure.
void cFoldersBL::ApproveFolder(const cUser& user, Connection& connection, int32_t folderID) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsModerator(connection, user.LoginName(), ParentOf(connection, folderID))) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        mglobal::ExecuteSQL(
            connection, "UPDATE KDXTFolders SET Approved = 1 WHERE ID=" + std::to_string(folderID));
    });
    keeper.RaiseIfFailed();
}

// Takes the same right as approving. One row changes, yet the effect reaches the whole branch,
// since MayShowFolder also tests the folders above the one shown.
void cFoldersBL::UnapproveFolder(const cUser& user, Connection& connection, int32_t folderID) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsModerator(connection, user.LoginName(), ParentOf(connection, folderID))) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        mglobal::ExecuteSQL(
            connection, "UPDATE KDXTFolders SET Approved = 0 WHERE ID=" + std::to_string(folderID));
    });
    keeper.RaiseIfFailed();
}

// Overwrites the folder's texts and limits in one row update. The title and description go through
// the filter list, read once for both. A missing folder is a failure here, whereas
// UpdateFolderField passes over it.
void cFoldersBL::UpdateFolder(const cUser& user, Connection& connection, int32_t folderID,
                              std::string_view title, std::string_view description,
                              int32_t maxMsgAge, int32_t msgPerPage, bool approved) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    const bool isRoot = folderID == GetRootFolderID(connection);
    keeper.Step([&] {
        const cFiltersBL::FilterList filters = cFiltersBL::ReadFilters(connection);
        auto rs = mglobal::OpenUpdatableRecordset(
            connection, "Select * From KDXTFolders WHERE ID=" + std::to_string(folderID));
        // Setting fields needs a current row. The error is thrown inside the step, so the keeper
        // records it and RaiseIfFailed reports it like any other failure.
        if (rs->EOF()) throw AppError(kdx::ado::kErrNoCurrentRecord, kNoCurrentRecord);
        ThrowIfFailed(rs->SetField("Title", Variant(FilteredText(*rs, "Title", title, filters))));
        ThrowIfFailed(rs->SetField(
            "Description", Variant(FilteredText(*rs, "Description", description, filters))));
        ThrowIfFailed(rs->SetField("MsgPerPage", Variant(msgPerPage)));
        // GetSettingsSourceFolder sorts siblings by this date, so the folder edited last becomes
        // the one whose settings the next new sibling copies.
        ThrowIfFailed(rs->SetField("DateCreated", Variant(kdx::vb::Now())));
        ThrowIfFailed(rs->SetField("MaxMsgAge", Variant(maxMsgAge)));
        // The approved argument is ignored for the root: an unapproved root would hide the whole
        // forum from everyone who does not moderate above it.
        if (!isRoot) ThrowIfFailed(rs->SetField("Approved", Variant(int32_t{approved ? 1 : 0})));
        mglobal::StoreRow(*rs);
        rs->Close();
    });
    keeper.RaiseIfFailed();
}

// Replaces one layout part of a folder. The text is stored as given, without the word filter or a
// cut to the column's size.
void cFoldersBL::UpdateFolderField(const cUser& user, Connection& connection, int32_t folderID,
                                   std::string_view partName, std::string_view text) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    const char* part = Canonical(partName, std::begin(kLayoutParts), std::end(kLayoutParts));
    // An unknown part name ends the call without an error. This comes after the rights check, so a
    // member without rights is refused whatever name was sent.
    if (!part) return;
    keeper.Step([&] {
        auto rs = mglobal::OpenUpdatableRecordset(
            connection, "Select * from KDXTFolders WHERE ID=" + std::to_string(folderID));
        if (!rs->EOF()) {
            ThrowIfFailed(rs->SetField(part, Variant(std::string(text))));
            mglobal::StoreRow(*rs);
        }
        rs->Close();
    });
    keeper.RaiseIfFailed();
}

void cFoldersBL::DeleteFolder(cContext& context, int32_t folderID) {
    DeleteTree(context, folderID);
}

// Takes the id as text from a request. Text that is no number gets the root's refusal from an
// administrator's call and the rights refusal from anyone else's.
void cFoldersBL::DeleteFolder(cContext& context, std::string_view folderID) {
    std::optional<int32_t> id = kdx::vb::CLng(folderID);
    if (!id) {
        // Rights come first, as for a number.
        ErrorKeeper keeper;
        if (!cSecurityBL::IsAdministrator(context.Connection(), context.User().LoginName()))
            keeper.Refuse();
        else
            keeper.Fail(AppErrorNumber, kRootDeleteRefused);
        keeper.RaiseIfFailed();
    }
    // Reading *id relies on RaiseIfFailed having thrown above: both branches record a failure, so
    // an empty id does not get this far.
    DeleteFolder(context, *id);
}

// Moves a folder with everything below it by changing its ParentID alone; the subfolders follow
// because they name this folder as their parent.
void cFoldersBL::MoveFolder(const cUser& user, Connection& connection, int32_t folderID,
                            int32_t newParentID) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    if (folderID == GetRootFolderID(connection)) {
        keeper.Fail(AppErrorNumber, kRootMoveRefused);
        keeper.RaiseIfFailed();
    }
    // A folder placed under itself or its own subfolder would form a ring cut off from the root.
    // If 5 lies in 2, moving 2 under 5 would leave each as the other's parent. Such a move is
    // dropped silently, without an error.
    if (newParentID == folderID || IsSubFolder(connection, folderID, newParentID)) return;
    if (!IsTreeFolder(connection, newParentID)) {
        keeper.Fail(AppErrorNumber, kNoTargetFolder);
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        mglobal::ExecuteSQL(connection,
                            "UPDATE KDXTFolders SET ParentID=" + std::to_string(newParentID) +
                                " WHERE ID=" + std::to_string(folderID));
    });
    keeper.RaiseIfFailed();
}

std::unique_ptr<Recordset> cFoldersBL::GetFolder(Connection& connection, int32_t folderID) {
    return mglobal::OpenRecordset(
        connection, "SELECT * from KDXTFolders WHERE ID=" + std::to_string(folderID), true);
}

int32_t cFoldersBL::GetRootFolderID(Connection& connection) {
    return ReadMemo::RootFolderID(connection);
}

// The query has no ORDER BY, so with several children the database decides which one is first. 0
// means there is no child or the query failed.
int32_t cFoldersBL::GetFirstChildFolderID(Connection& connection, int32_t parentID) {
    auto rs = mglobal::OpenRecordset(
        connection, "Select ID from KDXTFolders WHERE ParentID=" + std::to_string(parentID), true);
    if (!rs || rs->EOF()) return 0;
    return rs->Value("ID").AsLong(0);
}

// Prefers the child of parentID with the latest DateCreated and falls back to the parent itself
// when it has no children. The result can still be nullptr or without a row, so callers test both
// before reading.
std::unique_ptr<Recordset> cFoldersBL::GetSettingsSourceFolder(Connection& connection,
                                                               int32_t parentID) {
    auto rs = mglobal::OpenRecordset(connection,
                                     "Select * from KDXTFolders WHERE ParentID=" +
                                         std::to_string(parentID) + " ORDER by DateCreated Desc",
                                     true);
    if (rs && !rs->EOF()) return rs;
    if (rs) rs->Close();
    return mglobal::OpenRecordset(
        connection, "Select * from KDXTFolders WHERE ID=" + std::to_string(parentID), true);
}

int32_t cFoldersBL::GetNextFolderID(Connection& connection) {
    return TakeCounterValue(connection, kFolderCounter);
}

std::unique_ptr<Recordset> cFoldersBL::GetFolderList(const cUser& /*user*/, Connection& connection,
                                                     bool approvedOnly, std::string_view sortTable,
                                                     std::string_view sortBy, bool descending,
                                                     bool preview, std::string_view searchText) {
    std::string sql;
    // A preview is tested first, so it ignores the search text, the sorting and approvedOnly.
    if (preview) {
        sql = "Select * from KDXTFolders WHERE ParentID = -1000";
    } else if (!kdx::vb::Trim(searchText).empty()) {
        // The rule of CountChildFolders: a search of blanks only lists the folders, so that
        // the count the page is cut by and the rows it lists agree.
        sql = "SELECT * from KDXQFolders WHERE ID=-1";
    } else {
        sql = "SELECT * from KDXQFolders";
        if (approvedOnly) sql += " WHERE Approved <> 0";
        sql += " ORDER BY ParentID ASC";
        // Sorting by a request's column needs both the right table name and a listed column;
        // anything else falls back to Title.
        const char* column =
            kdx::vb::EqualsNoCase(sortTable, "KDXTFolders")
                ? Canonical(sortBy, std::begin(kFolderColumns), std::end(kFolderColumns))
                : nullptr;
        if (column)
            sql += std::string(", ") + column + (descending ? " DESC" : " ASC");
        else
            sql += ", Title ASC";
        // ParentID leads so that siblings stay together, and ID settles ties so that pages are cut
        // from the same order each time. Sorting by "title" descending gives "ORDER BY ParentID
        // ASC, Title DESC, ID ASC"; when the column is already ID it is not added twice.
        if (!column || std::string_view(column) != "ID") sql += ", ID ASC";
    }
    return mglobal::OpenRecordset(connection, sql, false);
}

int32_t cFoldersBL::CountChildFolders(Connection& connection, int32_t parentID, bool approvedOnly,
                                      std::string_view searchText) {
    // A search with real text lists no folders, so their count must be 0 as well, or the pager
    // would offer pages without rows.
    if (!kdx::vb::Trim(searchText).empty()) return 0;
    std::string sql = "Select Count(ID) as CountFolders from KDXQFolders WHERE ParentID=" +
                      std::to_string(parentID);
    if (approvedOnly) sql += " AND Approved <> 0";
    return ReadMemo::FolderCount(connection, sql);
}

// An administrator gets every unapproved folder. Other members get those whose parent has an
// access row with Permission 128 for a group they belong to. The sort arguments have no effect.
std::unique_ptr<Recordset> cFoldersBL::GetUnapprovedFolders(const cUser& user,
                                                            Connection& connection,
                                                            std::string_view /*sortTable*/,
                                                            std::string_view /*sortBy*/,
                                                            bool /*sortOrder*/) {
    std::string sql = "SELECT * FROM KDXQFolders WHERE Approved=0";
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        sql +=
            " AND ParentID IN (SELECT KDXTFolderAccess.FolderID FROM KDXTFolderAccess, "
            "KDXTGroupMembers WHERE KDXTFolderAccess.Permission=128 AND "
            "KDXTFolderAccess.GroupName=KDXTGroupMembers.GroupID AND KDXTGroupMembers.UserID='" +
            mglobal::SqlQuote(user.LoginName()) + "')";
    }
    return mglobal::OpenRecordset(connection, sql, true);
}

std::unique_ptr<Recordset> cFoldersBL::GetTokenRules(Connection& connection,
                                                     std::string_view parentToken) {
    std::string sql = "SELECT Child, Context FROM KDXTTokenRules WHERE PARENT='" +
                      mglobal::SqlQuote(parentToken) + "' ORDER BY Child ASC";
    return mglobal::OpenRecordset(connection, sql, true);
}

// Walks down from folderID with a stack of folders still to open. The starting folder is not
// compared with the candidate, so it counts as its own subfolder only if the data holds a cycle;
// MoveFolder therefore tests for equality itself.
bool cFoldersBL::IsSubFolder(Connection& connection, int32_t folderID, int32_t candidateID) {
    std::unordered_set<int32_t> visited{folderID};
    std::vector<int32_t> pending{folderID};
    while (!pending.empty()) {
        const int32_t id = pending.back();
        pending.pop_back();
        for (int32_t child : ChildIDs(connection, id)) {
            if (child == candidateID) return true;
            // A folder is opened only when its id is new to the set; without this a cycle would
            // refill the stack for ever.
            if (visited.insert(child).second) pending.push_back(child);
        }
    }
    return false;
}

// Raises the named counter by one and returns the new value: a Body of "41" is stored as "42" and
// 42 is returned. 0 means that the row is missing, its text is unusable or all five attempts
// failed. Each way out of an attempt after BeginTrans succeeded commits or rolls back, so no
// transaction is left open for the next one.
int32_t cFoldersBL::TakeCounterValue(Connection& connection, std::string_view counterName) {
    const std::string where = " WHERE Name='" + mglobal::SqlQuote(counterName) + "'";
    // A busy database is tried again a few times; the provider already waits for locks.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The waits grow by 10 ms: none before the first attempt, then 10, 20, 30 and 40, at most
        // 100 ms in all.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
        if (!connection.BeginTrans().ok()) continue;
        // Writing the row first takes its lock, so no other request reads it until commit.
        int32_t rows = 0;
        if (!connection.Execute("UPDATE KDXTConfigs SET Body=Body" + where, &rows).ok()) {
            connection.RollbackTrans();
            continue;
        }
        // No row matched, so the counter does not exist; trying again would not change that,
        // unlike a failed statement, which is retried.
        if (rows == 0) {
            connection.RollbackTrans();
            return 0;
        }
        std::optional<int32_t> last;
        if (auto rs =
                mglobal::OpenRecordset(connection, "SELECT Body FROM KDXTConfigs" + where, true)) {
            if (!rs->EOF()) last = kdx::vb::CLng(kdx::vb::Trim(rs->Value("Body").AsString()));
            rs->Close();
        }
        // The upper limit is tested before adding 1, which would overflow at INT32_MAX. A stored 0
        // is valid and gives 1; text that is no number or a negative value is refused without a
        // retry.
        if (!last || *last < 0 || *last == INT32_MAX) {
            connection.RollbackTrans();
            return 0;
        }
        const int32_t next = *last + 1;
        if (!connection
                 .Execute("UPDATE KDXTConfigs SET Body='" + std::to_string(next) + "'" + where)
                 .ok()) {
            connection.RollbackTrans();
            continue;
        }
        // The value is handed out only after the commit succeeded; before that another request
        // could still be given the same number.
        if (connection.CommitTrans().ok()) return next;
        connection.RollbackTrans();
    }
    return 0;
}

// True for an existing folder whose parent is 0 or higher, so a top folder with parent 0 passes. A
// Null ParentID reads as -1 and fails, as does a negative one. AddFolder and MoveFolder use this
// to accept a parent.
bool cFoldersBL::IsTreeFolder(Connection& connection, int32_t folderID) {
    if (folderID < 1) return false;
    auto row = ReadMemo::FolderRow(connection, folderID);
    return row && row->parentID.AsLong(-1) >= 0;
}

bool cFoldersBL::MayShowFolder(Connection& connection, const cUser& user, int32_t folderID) {
    if (folderID < 1) folderID = GetRootFolderID(connection);
    // The folder and every folder above it, each once: an unapproved folder hides everything
    // below it from those who may not approve it.
    std::unordered_set<int32_t> visited;
    // Example: 7 lies in 3, and 3 in the root 1. If 3 is unapproved, 7 is shown only to a
    // moderator of 1, even when 7 itself is approved. The walk ends at parent 0 or at an id
    // already visited.
    for (int32_t id = folderID; id > 0 && visited.insert(id).second;) {
        bool failed = false;
        auto row = ReadMemo::FolderRow(connection, id, &failed);
        // A failed read hides the folder, because its approval is unknown. A row that does not
        // exist is a different case: it ends the walk, and nothing found so far forbids showing.
        if (failed) return false;
        if (!row) return true;
        // A Null Approved counts as not approved.
        const bool approved = row->approved.AsBool(false);
        const int32_t parentID = row->parentID.AsLong(0);
        if (!approved && !cSecurityBL::IsModerator(connection, user.LoginName(), parentID))
            return false;
        id = parentID;
    }
    return true;
}

}  // namespace keldrix
