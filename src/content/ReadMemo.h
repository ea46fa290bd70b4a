// The few facts a page asks about its folder and message again and again (the root folder's
// id, a folder's parent and approval, a message's folder, approval and attachment count), read once
// per request; the folder facts also serve later requests while the folder rows stay as they are
// (kept with the cConfig state of the change counter, which the folder triggers move). cContext
// holds one for its connection; the lookups of cFoldersBL and cMessagesBL find it on the thread
// that made it. Any write on the connection forgets what was read and stops the use of the kept
// facts, so a page that changes a row reads it afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/Freshness.h"
#include "frame/cConfig.h"
#include "platform/ado/ado.h"
#include "platform/variant/variant.h"

namespace keldrix {

class ReadMemo {
  public:
    // The columns as read (a Null stays Null, so each caller keeps its own default).
    using Folder = cConfig::FolderFacts;
    // A folder's row as its tokens show it: texts as stored ("" for a Null), the date, the
    // approval and the id as numbers.
    struct FolderColumns {
        std::string id, parentID, title, description, maxMsgAge, msgPerPage, header, bodyFolder,
            bodyMessage, footer;
        std::optional<kdx::DateTime> created;
        bool approved = false;
        int32_t numericID = 0;

        // The current row of a recordset of KDXTFolders columns.
        static FolderColumns Of(const kdx::ado::Recordset& rs);
    };
    struct Message {
        kdx::Variant folderID, approved;
        int32_t attachments = 0;  // its rows in KDXTFilesAttachment
    };

    // `kept`, when given, holds the folder facts of the state the request began in: they
    // serve and are filled while `freshness` says the request has not written.
    // `rows`, when given, holds what is kept for the data counter the request began at
    // (cConfig::Rows): OpenKept serves and fills it while `freshness` says the request has
    // not written.
    ReadMemo(kdx::ado::Connection& connection, cConfig::KeptFolders* kept,
             const Freshness& freshness, cConfig::KeptRows* rows = nullptr);
    ~ReadMemo();
    ReadMemo(const ReadMemo&) = delete;
    ReadMemo& operator=(const ReadMemo&) = delete;

    // The root folder's id, 0 when there is none (or the query fails).
    static int32_t RootFolderID(kdx::ado::Connection& connection);
    // The folder's row; nullopt when no row has that id or the query fails (then *failed,
    // when given, is set).
    static std::optional<Folder> FolderRow(kdx::ado::Connection& connection, int32_t folderID,
                                           bool* failed = nullptr);
    // The count the query answers in its first column, 0 when it fails; only for a query
    // that reads nothing but folder rows.
    static int32_t FolderCount(kdx::ado::Connection& connection, const std::string& sql);
    // The folder's whole row, read once per request and kept for later requests as the folder
    // facts are; nullptr when no row has that id or the query fails.
    static std::shared_ptr<const FolderColumns> FolderColumnsRow(kdx::ado::Connection& connection,
                                                                 int32_t folderID);
    // The message's row, the same way.
    static std::optional<Message> MessageRow(kdx::ado::Connection& connection, int32_t messageID,
                                             bool* failed = nullptr);
    // Reads the message's row as MessageRow does, unless it was read already, with more
    // columns in the same statement (`columns`: select-list items that name no column of
    // KDXTMessages); `read` sees the row, when there is one, before it is kept.
    static void ReadMessageRowWith(kdx::ado::Connection& connection, int32_t messageID,
                                   std::string_view columns,
                                   const std::function<void(kdx::ado::Recordset&)>& read);
    // The whole row MessageRow read for the request (every column of KDXTMessages, and
    // Attachments), handed over once; nullptr when there is none to hand over.
    static std::unique_ptr<kdx::ado::Recordset> TakeMessageRecordset(
        kdx::ado::Connection& connection, int32_t messageID);

    // A static read-only recordset of the query (mglobal::OpenRecordset), answered from what
    // was kept for the request's state of the database when the same query was read at that
    // state, and kept when it was not; nullptr when the query fails (a failure is not kept).
    // Only for a query whose answer depends on nothing but the rows it reads.
    static std::unique_ptr<kdx::ado::Recordset> OpenKept(kdx::ado::Connection& connection,
                                                         const std::string& sql);

  private:
    static std::optional<Message> ReadMessage(
        kdx::ado::Connection& connection, int32_t messageID, bool* failed, std::string_view columns,
        const std::function<void(kdx::ado::Recordset&)>* read);
    cConfig::KeptFolders* Kept() const;                      // nullptr once the connection wrote
    static ReadMemo* For(kdx::ado::Connection& connection);  // with what a write made stale gone

    kdx::ado::Connection& connection_;
    ReadMemo* previous_;  // the memo of an enclosing request on the same thread
    uint64_t writeCount_;
    const Freshness& freshness_;
    cConfig::KeptFolders* const kept_;
    cConfig::KeptRows* const rows_;
    std::optional<int32_t> root_;
    std::map<int32_t, std::optional<Folder>> folders_;
    std::map<int32_t, std::shared_ptr<const FolderColumns>> folderColumns_;
    std::map<std::string, int32_t, std::less<>> counts_;
    std::map<int32_t, std::optional<Message>> messages_;
    std::map<int32_t, std::unique_ptr<kdx::ado::Recordset>> messageRows_;
};

}  // namespace keldrix
