// The messages of the forum (KDXTMessages): posting, replying, attaching files, moderation,
// editing, moving and deleting with all replies, and the lists, counts, search and
// previous/next navigation the message pages show.
//
// Contract:
//  - Changing operations check their right first and follow the library's one way to fail:
//    every step runs even after one failed, and a failure still pending at the end is thrown
//    as AppError(AppErrorNumber, "number - description" of the last failure); a refused
//    right throws the refusal text in place of the refused work.
//  - Member texts (subject, body, sender name, sender address) pass through the
//    forbidden-word filter and are then cut to their column's size (the body is never cut);
//    the poster's login is cut, not filtered.
//  - New ids come from the counter "[idlastmessageadded]" taken in one short transaction
//    (cFoldersBL::TakeCounterValue): concurrent posts never share an id, and no message is
//    ever stored under id 0.
//  - A reply is stored only when the replied-to message exists in the folder whose right was
//    checked, so ReplyToID always names an older message and can form no cycle. Walks over a
//    message's replies never visit a message twice, so a cycle already in the data ends them.
//  - Reading operations (lists, counts, navigation, lookups) never throw: a failing query
//    gives nullptr, a count of 0, a neighbour of 0.
//  - Search texts arrive as the context holds "ValueToSearch": every single quote already
//    doubled. They are not doubled again (a text whose quotes are not all doubled is quoted
//    before it is used, so it can never end the SQL text literal).
// No state: every function is static. The connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/cUser.h"
#include "platform/ado/ado.h"
#include "platform/asp/asp.h"

namespace keldrix {

class cContext;

class cMessagesBL {
  public:
    static constexpr const char* kMessageCounter = "[idlastmessageadded]";

    // A reply needs cSecurityBL::CanReply, a new thread cSecurityBL::CanAddMessage, on
    // folderID. The message is approved at once (as the login "Admin") unless the poster's
    // groups hold code 16 there. Answers the new id.
    static int32_t AddMessage(cContext& context, const cUser& user,
                              kdx::ado::Connection& connection, int32_t folderID,
                              std::string_view subject, std::string_view body,
                              std::string_view senderName, std::string_view senderEmail,
                              bool isReply, int32_t replyToID);
    // Needs cSecurityBL::CanAttachFile on the message's folder. Stores the file posted with
    // the request in the forum's upload directory under a name made of the time and, when
    // that name is taken, a number; adds the attachment row only when the file is stored.
    // The name the file was uploaded with goes into the row's FileName, a column added to a
    // database made before it.
    static void AttachFile(const cUser& user, kdx::ado::Connection& connection,
                           kdx::asp::ScriptingContext* scriptingContext, int32_t folderID,
                           int32_t messageID);
    // The first attachment of a message: the name it is stored under in the upload directory,
    // the name it was uploaded with (empty for a file stored before names were kept) and its
    // size (none when the file is gone). Nothing when the message has no attachment row.
    struct Attachment {
        std::string storedName;
        std::string fileName;
        std::optional<uint64_t> size;
    };
    static std::optional<Attachment> GetFirstAttachment(cContext& context, int32_t messageID);
    // The name a stored file was uploaded with; nothing for a file stored before names were
    // kept, or one that no row names.
    static std::optional<std::string> GetAttachmentName(kdx::ado::Connection& connection,
                                                        std::string_view storedName);
    // Need cSecurityBL::IsModerator on the message's folder (for loginName in ApproveMessage).
    // Approving notifies the subscribers when notifications are enabled.
    static void ApproveMessage(cContext& context, std::string_view loginName,
                               kdx::ado::Connection& connection, int32_t messageID);
    static void UnapproveMessage(const cUser& user, kdx::ado::Connection& connection,
                                 int32_t messageID);
    static void UpdateMessage(const cUser& user, kdx::ado::Connection& connection, int32_t folderID,
                              int32_t messageID, std::string_view subject, std::string_view body,
                              std::string_view senderName, std::string_view senderEmail,
                              bool approved);
    // Deletes the message and its replies at any depth with their subscriptions, attachment
    // rows and files; System messages stay.
    static void DeleteMessage(cContext& context, int32_t messageID);
    // Needs IsModerator on the message's folder and CanAddMessage on the destination, which
    // must be a folder of the tree. The replies move with the message.
    static void MoveMessage(const cUser& user, kdx::ado::Connection& connection, int32_t messageID,
                            int32_t destinationFolderID);

    static std::unique_ptr<kdx::ado::Recordset> GetMessage(kdx::ado::Connection& connection,
                                                           int32_t messageID);
    // 0 when there is no such message.
    static int32_t GetMessageFolderID(kdx::ado::Connection& connection, int32_t messageID);
    static int32_t GetNextMessageID(kdx::ado::Connection& connection);
    // "WITH RECURSIVE KDXTree(ID) AS (...) ": the ids of the message and of its replies at any
    // depth as the table KDXTree, heading a statement. The database walks the tree; UNION
    // keeps each row once, so a damaged tree cannot loop.
    static std::string WithMessageTree(int32_t messageID);
    // The message and its replies at any depth in pre-order (the message, then each reply's
    // tree, replies by id), each once: one statement, ordered here with a stack of its own,
    // so that a thread of any depth is walked whole.
    static std::vector<int32_t> GetMessageTreeIDs(kdx::ado::Connection& connection,
                                                  int32_t messageID);
    // The ids as "(id,id,...)" lists of a few hundred each, for "IN" in SQL.
    static std::vector<std::string> IDLists(const std::vector<int32_t>& ids);
    // Runs prefix + id for the message and for each reply at any depth, the tree read first;
    // a prefix ending in "column=" runs once per few hundred messages as "column IN (...)".
    // Reports nothing.
    static void ExecuteForMessageTree(kdx::ado::Connection& connection, std::string_view prefix,
                                      int32_t messageID);
    // The files of the attachment rows of the message and of its replies, in the forum's
    // upload directory (the "upload" directory of the request's "APPL_PHYSICAL_PATH", where
    // AttachFile stores them); rows whose name is not a plain file name are left out.
    static std::vector<std::string> GetAttachmentFiles(cContext& context, int32_t messageID);
    // Deletes those files. Reports nothing.
    static void DeleteAttachmentFiles(cContext& context, int32_t messageID);

    // The list a page shows: client-side static rows of the folder (or of the search when
    // searchText is not empty), approved only when asked, threaded (viewType other than 1:
    // grouped by ReplyToID) or linear, newest first unless sortTable is KDXTMessages and
    // sortBy a column of it (then sortFlag true sorts ascending). emptyList gives no rows.
    static std::unique_ptr<kdx::ado::Recordset> GetMessageList(
        const cUser& user, kdx::ado::Connection& connection, int32_t folderID, bool approvedOnly,
        std::string_view sortTable, std::string_view sortBy, bool sortFlag, bool emptyList,
        std::string_view searchText, int32_t viewType);
    // The rows of that list a page shows, read from the database alone: in the linear view
    // rows rows from the firstRecord-th on (every row from there when rows is 0 or less); in
    // the threaded views the threads whose roots are the rows-many from the firstRecord-th
    // root on, each with every reply of the list at any depth, in the list's order.
    // With withFirstFile, each row also holds the PathToFile of the message's first attachment
    // row in the column kFirstFileColumn (Null when it has none).
    static constexpr const char* kFirstFileColumn = "KDXFirstFile";
    static std::unique_ptr<kdx::ado::Recordset> GetMessagePage(
        const cUser& user, kdx::ado::Connection& connection, int32_t folderID, bool approvedOnly,
        std::string_view sortTable, std::string_view sortBy, bool sortFlag, bool emptyList,
        std::string_view searchText, int32_t viewType, int32_t firstRecord, int32_t rows,
        bool withFirstFile = false);
    // What a page of the list reads beyond its window; each default keeps the whole read.
    struct PageRead {
        // Each row also holds its first attachment in kFirstFileColumn.
        bool withFirstFile = false;
        // false: the page shows no body. Message is then read only for a row whose Subject
        // holds a "[" (filled before the bodies, it could name a body token); Null otherwise.
        bool withBodies = true;
        // The rows (in the threaded views the threads) the whole list holds, when the caller
        // counted them exactly; -1 when unknown. A window past the middle of a known count is
        // read from the far end of the order, the same rows in the same order.
        int32_t listedRows = -1;
        // The threads view (viewType 2), which walks into the replies of its open rows only:
        // the ids of its open path. Set, each thread holds only what that view shows of it:
        // the root, every reply of an open id, and the first reply of each of these rows.
        std::optional<std::vector<int32_t>> openIDs;
    };
    static std::unique_ptr<kdx::ado::Recordset> GetMessagePage(
        const cUser& user, kdx::ado::Connection& connection, int32_t folderID, bool approvedOnly,
        std::string_view sortTable, std::string_view sortBy, bool sortFlag, bool emptyList,
        std::string_view searchText, int32_t viewType, int32_t firstRecord, int32_t rows,
        const PageRead& read);
    // For tests: false reads every page the plain way (whole threads, every column, the
    // window counted from the start), so a test can compare the pages of both reads.
    static void SetPageShortcuts(bool on);
    // The number of rows of GetMessageList, counted by the database.
    static int32_t CountMessages(const cUser& user, kdx::ado::Connection& connection,
                                 int32_t folderID, bool approvedOnly, std::string_view sortTable,
                                 std::string_view sortBy, bool sortFlag, bool emptyList,
                                 std::string_view searchText, int32_t viewType);
    // What a page of that list pages through: its rows in the linear view, its threads (the
    // roots) in the threaded views. With atMost above 0 the count stops there: a page needs
    // to know only whether rows follow it. A folder's plain list is counted by the count the
    // database keeps (KeptListedRows), still capped; `kept`, when given, receives that whole
    // count (nullopt when the rows were counted).
    static int32_t CountListedRows(const cUser& user, kdx::ado::Connection& connection,
                                   int32_t folderID, bool approvedOnly, std::string_view sortTable,
                                   std::string_view sortBy, bool sortFlag, bool emptyList,
                                   std::string_view searchText, int32_t viewType,
                                   int32_t atMost = 0, std::optional<int32_t>* kept = nullptr);
    // The rows (threads in the threaded views) of a folder's plain list (no search text, not a
    // preview), as the database's triggers keep them per folder; nullopt for any other list,
    // while the page shortcuts are off, and where the database keeps no counts (one made
    // before they were kept). Read in the connection's read transaction, so it counts the
    // rows the page reads.
    static std::optional<int32_t> KeptListedRows(kdx::ado::Connection& connection, int32_t folderID,
                                                 bool approvedOnly, bool emptyList,
                                                 std::string_view searchText, int32_t viewType);
    // The moderation queue: every unapproved message for an administrator, else those of the
    // folders the user moderates through a group. Forward-only; sortFlag true sorts
    // descending. With rows above 0 only the rows-many from the firstRecord-th on.
    static std::unique_ptr<kdx::ado::Recordset> GetUnapprovedMessages(
        const cUser& user, kdx::ado::Connection& connection, std::string_view sortTable,
        std::string_view sortBy, bool sortFlag, int32_t firstRecord = 0, int32_t rows = 0);
    static int32_t CountUnapprovedMessages(const cUser& user, kdx::ado::Connection& connection);
    // The next (or previous) message of the list the page shows, 0 when none.
    static int32_t GetAdjacentMessageID(cContext& context, int32_t folderID, int32_t messageID,
                                        bool next);
    // Has both neighbours of the message read with its own row, in the statement that reads
    // it (the message page asks for the two links), where the list's order lets one keyed
    // query find them; otherwise nothing happens and GetAdjacentMessageID reads them itself.
    static void ReadNeighboursWithMessage(cContext& context, int32_t folderID, int32_t messageID);
    // A subquery yielding the FolderID of each folder the user may read.
    static std::string GetReadableFoldersQuery(const cUser& user);
    static std::string BuildSearchCondition(const cUser& user, kdx::ado::Connection& connection,
                                            std::string_view searchText);

    // One row of a list as the navigation walks it.
    struct ThreadRow {
        int32_t id = 0;
        int32_t replyToID = 0;
    };
    // The neighbour in list order, 0 when none or when the message is not in the list.
    static int32_t GetAdjacentMessageInList(const std::vector<ThreadRow>& list, int32_t messageID,
                                            bool next);
    // The message after (before) messageID in thread order (root, its replies each followed
    // by their own replies, next root) over rows grouped by ReplyToID; 0 when none.
    static int32_t FindNextInThread(const std::vector<ThreadRow>& list, int32_t messageID);
    static int32_t FindPreviousInThread(const std::vector<ThreadRow>& list, int32_t messageID);

  private:
    struct ThreadWalk;
    struct ListQuery;
    static ListQuery BuildListQuery(const cUser& user, kdx::ado::Connection& connection,
                                    int32_t folderID, bool approvedOnly, std::string_view sortTable,
                                    std::string_view sortBy, bool sortFlag, bool emptyList,
                                    std::string_view searchText, int32_t viewType);
};

}  // namespace keldrix
