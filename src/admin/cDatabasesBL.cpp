#include "admin/cDatabasesBL.h"

#include <array>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "content/cFoldersBL.h"
#include "content/cMessagesBL.h"
#include "frame/AppError.h"
#include "frame/cForumsBL.h"
#include "frame/cIniFile.h"
#include "frame/cRegistry.h"
#include "frame/cUser.h"
#include "members/cSecurityBL.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "platform/state.h"
#include "platform/variant/variant.h"

namespace keldrix {

namespace {

using kdx::registry::ValueType;

constexpr const char* kTypeIdValue = "TypeID";
constexpr const char* kServerNameValue = "ServerName";
constexpr const char* kUserNameValue = "UserName";
constexpr const char* kPasswordValue = "Password";

// The forum's "databases" key, or "" when the forum name cannot be a key name.
std::string DatabasesKey(std::string_view forumName) {
    auto forumKey = cForumsBL::ForumKeyPath(forumName);
    return forumKey ? *forumKey + "\\databases" : std::string();
}

std::string InstallDirectory() {
    return mglobal::ReadMachineRegistryString(kProductKey, "InstallDirectory");
}

// Every "[ConnectionString]", in any case.
std::string ReplaceNoCase(const std::string& text, std::string_view token,
                          const std::string& with) {
    std::string out;
    size_t pos = 1;
    for (;;) {
        size_t hit = kdx::vb::InStr(text, token, pos, true);
        if (hit == 0) break;
        out.append(text, pos - 1, hit - pos);
        out += with;
        pos = hit + token.size();
    }
    out.append(text, pos - 1, std::string::npos);
    return out;
}

// The statements that remove a forum from a database server, in their order.
constexpr std::array<const char*, 15> kServerObjects = {
    "view KDXQFolders",
    "view KDXQMessages",
    "table KDXTArchiveMessages",
    "table KDXTConfigs",
    "table KDXTEmailNotifications",
    "table KDXTFolderAccess",
    "table KDXTFolders",
    "table KDXTFilters",
    "table KDXTFilesAttachment",
    "table KDXTGroupMembers",
    "table KDXTGroups",
    "table KDXTMessages",
    "table KDXTTokenRules",
    "table KDXTUsers",
    "function KDXFCountChange",  // what the triggers of the dropped tables ran
};

// What the script made besides the tables and views, dropped after them (the tables use the
// domains). A forum upscaled before one of them existed lacks it, which is no failure.
constexpr std::array<const char*, 7> kServerSupportObjects = {
    "table KDXTFolderCounts", "function KDXFCountFolders", "function KDXFCountData",
    "domain KDXText50",       "domain KDXText64",          "domain KDXText100",
    "domain KDXText255",
};

using kdx::Status;
using kdx::Variant;
using kdx::ado::Connection;
using kdx::ado::Recordset;

constexpr const char* kCantUpgrade = "Can't upgrade the database - ";
constexpr const char* kCantUpscale =
    "Can't upscale the database because can't create the target database";
constexpr const char* kPlainNameRule =
    "The database name must be a plain name: letters, digits and underscores, beginning with a "
    "letter";

// Why the upscale's target did not open, in the words an administrator acts on: the password
// was refused, nothing listens at that address, or the database does not exist; the
// provider's own text follows (it never holds the password).
std::string TargetConnectionFailure(const Status& failure, std::string_view server,
                                    std::string_view database, std::string_view user) {
    // The provider's first line: libpq adds hints on lines of their own.
    const std::string description = failure.description();
    const std::string text = description.substr(0, description.find('\n'));
    const std::string lower = kdx::vb::LCase(text);
    auto has = [&lower](std::string_view part) { return lower.find(part) != std::string::npos; };
    std::string reason;
    if (has("password authentication failed") || has("no password supplied") ||
        has("authentication failed")) {
        reason = "the server " + std::string(server) + " refused the password of the role " +
                 std::string(user);
    } else if (has("role \"") && has("does not exist")) {
        reason = "the server " + std::string(server) + " has no role " + std::string(user);
    } else if (has("database \"") && has("does not exist")) {
        reason = "the database " + std::string(database) + " does not exist on the server " +
                 std::string(server);
    } else if (has("could not translate host name")) {
        reason = "the server name " + std::string(server) + " is not known";
    } else if (has("connection refused") || has("no such file or directory") ||
               has("timeout expired") || has("no route to host") || has("network is unreachable")) {
        reason = "nothing listens at " + std::string(server);
    }
    if (reason.empty()) return text;
    return reason + " (" + text + ")";
}

// All rows of a query in memory: the recursive copies query the same connection again while
// they walk these rows.
std::unique_ptr<Recordset> OpenRows(Connection& connection, const std::string& sql) {
    auto rs = std::make_unique<Recordset>();
    rs->SetCursorLocation(kdx::ado::adUseClient);
    ThrowIfFailed(rs->Open(sql, connection, kdx::ado::adOpenStatic, kdx::ado::adLockReadOnly));
    return rs;
}

// A layout part: Null (or Empty) counts as the empty text.
std::string TextOf(const Variant& v) {
    return v.IsNull() || v.IsEmpty() ? std::string() : v.AsString();
}

// A date whose Null means "never" (a member who never signed in): the copy keeps it Null, as
// the upscale time would let that member pass the sign-in windows.
bool MeansNever(std::string_view table, std::string_view column) {
    return kdx::vb::EqualsNoCase(table, "KDXTUsers") &&
           (kdx::vb::EqualsNoCase(column, "LastVisit") ||
            kdx::vb::EqualsNoCase(column, "LastVisitAdmin"));
}

// Letters, digits and underscores, beginning with a letter: the only database names that may
// stand in the scripts' statements.
bool IsPlainIdentifier(std::string_view name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_') return false;
    return true;
}

// A database file name: one path segment, so the registration and its removal name that one
// file of the directory.
bool IsFileName(std::string_view name) {
    return !kdx::vb::Trim(name).empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

// Why a target database name cannot be used, or "" when it can.
std::string TargetNameProblem(int32_t typeID, std::string_view databaseName) {
    if ((typeID == 2 || typeID == 3) && !IsPlainIdentifier(databaseName)) return kPlainNameRule;
    if (typeID == 1 && !IsFileName(databaseName))
        return "The database name must be a file name without a directory";
    return std::string();
}

// Why the target cannot take the forum, or "" when it can. A target that already holds a
// forum's objects is refused before any statement runs: the script would drop them, and an
// upscale repeated into the forum's own database (a second one, a reloaded answer page)
// would copy from the tables it had just emptied. A target that gets no script must hold
// the tables; it is refused when any of them already holds rows of a forum. A check that
// cannot be completed refuses.
std::string TargetHoldsForum(Connection& target, bool runsScript) {
    constexpr const char* kKept = "; nothing was changed";
    if (runsScript) {
        for (const char* object : kServerObjects) {
            const std::string what(object);  // "table KDXTUsers"
            const std::string name = what.substr(what.find(' ') + 1);
            Status s = target.Execute("SELECT * FROM " + name + " WHERE 1=0");
            if (s.ok())
                return "The target database already holds the " + what + " of a forum" + kKept +
                       ". Upscale into a database without the forum's tables and views";
            if (s.number() != kdx::ado::kErrObjectNotFound)
                return "The target database cannot be checked for a forum's tables (" +
                       s.description() + ")" + kKept;
        }
        return std::string();
    }
    for (const std::string& table : cDatabasesBL::UpscaleTableOrder()) {
        Recordset rs;
        Status s = rs.Open("SELECT COUNT(*) FROM " + table, target);
        if (!s) {
            if (s.number() == kdx::ado::kErrObjectNotFound) continue;  // the copy reports it
            return "The target database cannot be checked for a forum's rows (" + s.description() +
                   ")" + kKept;
        }
        const bool rows = !rs.EOF() && rs.FieldAt(0)->Value().AsLong() > 0;
        rs.Close();
        if (rows) return "The target database already holds rows of a forum in " + table + kKept;
    }
    return std::string();
}

// Ids already copied in one upgrade: a version-1 row that is its own ancestor is copied once.
using Visited = std::set<int32_t>;

// One parent's rows still to copy, read whole before the copy goes below any of them: the
// copy keeps its own stack of these, so a thread or a folder tree of any depth is copied
// without a call per level.
struct SourceRow {
    int32_t id = 0;
    std::vector<Variant> values;  // the columns the copy takes, in the order it names them
};
struct Level {
    int32_t oldParentID = 0, newParentID = 0;
    std::vector<SourceRow> rows;
    size_t next = 0;
};

// The rows of a query with the named columns; none when it cannot be read (the failure kept).
std::vector<SourceRow> ReadRows(Connection& source, const std::string& sql,
                                std::initializer_list<const char*> columns, ErrorKeeper& errors) {
    std::vector<SourceRow> rows;
    errors.Step([&] {
        auto rs = OpenRows(source, sql);
        for (; !rs->EOF(); rs->MoveNext()) {
            SourceRow row;
            row.id = rs->Value("ID").AsLong();
            for (const char* column : columns) row.values.push_back(rs->Value(column));
            rows.push_back(std::move(row));
        }
    });
    return rows;
}

std::vector<SourceRow> ReadMessages(Connection& source, int32_t oldFolderID, int32_t oldReplyToID,
                                    ErrorKeeper& errors) {
    return ReadRows(source,
                    "SELECT tblMessages.*, tblUsers.Name AS UserName, tblUsers.EMail AS "
                    "UserEmail FROM tblUsers RIGHT JOIN tblMessages ON tblUsers.ID = "
                    "tblMessages.UserID WHERE (((tblMessages.FolderID)=" +
                        std::to_string(oldFolderID) +
                        ") AND ((tblMessages.ReplyToID)=" + std::to_string(oldReplyToID) + "))",
                    {"Subject", "Message", "DateCreated", "UserName", "UserEmail"}, errors);
}

// Copies the messages of a folder that reply to oldReplyToID, each followed by the tree of its
// replies; a message met again (its own ancestor) is copied once.
void CopyMessages(Connection& source, Connection& target, int32_t oldFolderID, int32_t newFolderID,
                  int32_t oldReplyToID, int32_t newReplyToID, Visited& messages,
                  ErrorKeeper& errors) {
    std::vector<Level> stack;
    stack.push_back(
        {oldReplyToID, newReplyToID, ReadMessages(source, oldFolderID, oldReplyToID, errors)});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.rows.size()) {
            stack.pop_back();
            continue;
        }
        const SourceRow row = std::move(level.rows[level.next++]);
        const int32_t newReplyTo = level.newParentID;
        // A level with nothing left goes before its last row's replies: a reply chain takes
        // one level of the stack, whatever its depth.
        if (level.next == level.rows.size()) stack.pop_back();
        if (!messages.insert(row.id).second) continue;
        int32_t newID = 0;
        errors.Step([&] {
            const int32_t id = cMessagesBL::GetNextMessageID(target);
            if (id == 0)
                RaiseAppError("The message id counter cannot be read - the message was not copied");
            auto dst = mglobal::OpenUpdatableRecordset(
                target, "SELECT * FROM KDXTMessages WHERE ID=" + std::to_string(id));
            ThrowIfFailed(dst->AddNew());
            ThrowIfFailed(dst->SetField("ID", Variant(id)));
            ThrowIfFailed(dst->SetField("FolderID", Variant(newFolderID)));
            ThrowIfFailed(dst->SetField("ReplyToID", Variant(newReplyTo)));
            ThrowIfFailed(dst->SetField("Subject", row.values[0]));
            ThrowIfFailed(dst->SetField("Message", row.values[1]));
            ThrowIfFailed(dst->SetField("DateCreated", row.values[2]));
            // No login of this forum wrote it: the author is kept by name and address only.
            ThrowIfFailed(dst->SetField("UserID", Variant("1")));
            ThrowIfFailed(dst->SetField("UserName", row.values[3]));
            ThrowIfFailed(dst->SetField("UserEmail", row.values[4]));
            ThrowIfFailed(dst->SetField("Approved", Variant(int32_t{1})));
            ThrowIfFailed(dst->SetField("System", Variant(int32_t{0})));
            ThrowIfFailed(dst->SetField("Reserved", Variant(int16_t{0})));
            mglobal::StoreRow(*dst);
            newID = dst->Value("ID").AsLong();
        });
        if (newID == 0) continue;
        stack.push_back({row.id, newID, ReadMessages(source, oldFolderID, row.id, errors)});
    }
}

std::vector<SourceRow> ReadFolders(Connection& source, int32_t oldParentID, ErrorKeeper& errors) {
    // "Delete" is a keyword: bracketed, as the version-1 engine writes such a name.
    return ReadRows(
        source,
        "SELECT * FROM tblFolders WHERE [Delete] = 0 AND ParentID=" + std::to_string(oldParentID),
        {"Title", "Description", "DateCreated", "MaxMsgAge", "MsgPerPage", "Header", "BodyFolder",
         "BodyMessage", "Footer"},
        errors);
}

// Copies the folders below oldParentID, each followed by its sub-folders and then its own
// threads; a folder met again (its own ancestor) is copied once.
void CopyFolders(Connection& source, Connection& target, int32_t oldParentID, int32_t newParentID,
                 Visited& folders, ErrorKeeper& errors) {
    std::vector<Level> stack;
    stack.push_back({oldParentID, newParentID, ReadFolders(source, oldParentID, errors)});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.rows.size()) {
            // A copied folder's sub-folders are done: its threads follow.
            const int32_t oldID = level.oldParentID, newID = level.newParentID;
            const bool copied = stack.size() > 1;
            stack.pop_back();
            if (copied) {
                Visited messages;
                CopyMessages(source, target, oldID, newID, 0, 0, messages, errors);
            }
            continue;
        }
        const SourceRow row = std::move(level.rows[level.next++]);
        const int32_t parent = level.newParentID;
        if (!folders.insert(row.id).second) continue;
        int32_t newID = 0;
        errors.Step([&] {
            const int32_t id = cFoldersBL::GetNextFolderID(target);
            if (id == 0)
                RaiseAppError("The folder id counter cannot be read - the folder was not copied");
            auto dst = mglobal::OpenUpdatableRecordset(
                target, "SELECT * FROM KDXTFolders WHERE ID=" + std::to_string(id));
            ThrowIfFailed(dst->AddNew());
            ThrowIfFailed(dst->SetField("ID", Variant(id)));
            ThrowIfFailed(dst->SetField("ParentID", Variant(parent)));
            size_t at = 0;
            for (const char* column :
                 {"Title", "Description", "DateCreated", "MaxMsgAge", "MsgPerPage"})
                ThrowIfFailed(dst->SetField(column, row.values[at++]));
            ThrowIfFailed(dst->SetField(
                "Header", Variant(TextOf(row.values[5]) + "\r\n<TABLE Width=\"100%\">")));
            ThrowIfFailed(dst->SetField(
                "BodyFolder", Variant(cDatabasesBL::ConvertRowLayout(TextOf(row.values[6])))));
            ThrowIfFailed(dst->SetField(
                "BodyMessage", Variant(cDatabasesBL::ConvertRowLayout(TextOf(row.values[7])))));
            ThrowIfFailed(dst->SetField("Footer", Variant("</TABLE>" + TextOf(row.values[8]))));
            ThrowIfFailed(dst->SetField("Approved", Variant(int32_t{1})));
            ThrowIfFailed(dst->SetField("System", Variant(int32_t{0})));
            ThrowIfFailed(dst->SetField("Reserved", Variant(int16_t{0})));
            mglobal::StoreRow(*dst);
            newID = dst->Value("ID").AsLong();
        });
        // A folder that was not stored takes nothing below it.
        if (newID == 0) continue;
        errors.Step([&] { cDatabasesBL::AddDefaultFolderAccess(target, newID); });
        stack.push_back({row.id, newID, ReadFolders(source, row.id, errors)});
    }
}

// The first ID of a query, or 0 when there is none.
int32_t FirstID(Connection& connection, const std::string& sql) {
    auto rs = mglobal::OpenRecordset(connection, sql, true);
    if (!rs || rs->EOF()) return 0;
    return rs->Value("ID").AsLong();
}

}  // namespace

std::string cDatabasesBL::DatabaseKey(std::string_view forumName, std::string_view databaseName) {
    std::string databases = DatabasesKey(forumName);
    if (databases.empty() || kdx::vb::Trim(databaseName).empty() ||
        databaseName.find('\\') != std::string_view::npos) {
        return std::string();
    }
    return databases + "\\" + std::string(databaseName);
}

std::string cDatabasesBL::ReadDatabasePassword(std::string_view forumName,
                                               std::string_view databaseName) {
    std::string key = DatabaseKey(forumName, databaseName);
    if (key.empty()) return std::string();
    cRegistry registry;
    kdx::registry::Value value = registry.GetValueAndType(HKEY_LOCAL_MACHINE, key, kPasswordValue);
    if (value.type == ValueType::String) return value.data;
    if (value.type != ValueType::Binary) return std::string();
    kdx::crypto::MachineKey machineKey;
    if (!kdx::crypto::MachineKey::Load(kdx::state::MachineKeyPath(), machineKey).ok()) {
        return std::string();
    }
    std::vector<uint8_t> bytes(value.data.begin(), value.data.end());
    // Protected on another machine (or damaged): no password, and nothing said about it.
    return machineKey.Unprotect(bytes).value_or(std::string());
}

void cDatabasesBL::RegisterDatabase(std::string_view forumName, std::string_view databaseName,
                                    int32_t typeID, std::string_view serverName,
                                    std::string_view userName, std::string_view password) {
    cRegistry registry;
    ErrorKeeper errors;
    auto fail = [&](std::string text) { errors.Fail(AppErrorNumber, std::move(text)); };

    std::string databases = DatabasesKey(forumName);
    if (!databases.empty()) {
        if (auto names = registry.EnumKeys(HKEY_LOCAL_MACHINE, databases)) {
            for (const auto& name : *names)
                registry.DeleteKey(HKEY_LOCAL_MACHINE, databases + "\\" + name);
        }
    }

    std::string key = DatabaseKey(forumName, databaseName);
    std::string shownKey = databases + "\\" + std::string(databaseName);
    if (key.empty() || !registry.CreateKey(HKEY_LOCAL_MACHINE, key)) {
        fail("Can't create the key " + shownKey);
    }
    // With no key every write below fails too, as it should.
    std::string text = std::to_string(typeID);
    if (key.empty() || !registry.SetStringValue(HKEY_LOCAL_MACHINE, key, kTypeIdValue, text)) {
        fail("Can 't set the value TypeID to " + std::to_string(typeID));
    }
    text = std::string(serverName);
    if (key.empty() || !registry.SetStringValue(HKEY_LOCAL_MACHINE, key, kServerNameValue, text)) {
        fail("Can't set the value ServerName to " + std::string(serverName));
    }
    text = std::string(userName);
    if (key.empty() || !registry.SetStringValue(HKEY_LOCAL_MACHINE, key, kUserNameValue, text)) {
        fail("Can't set the value UserName to " + std::string(userName));
    }
    bool written = false;
    kdx::crypto::MachineKey machineKey;
    if (!key.empty() &&
        kdx::crypto::MachineKey::LoadOrCreate(kdx::state::MachineKeyPath(), machineKey).ok()) {
        written = registry.SetBinaryValue(HKEY_LOCAL_MACHINE, key, kPasswordValue,
                                          machineKey.Protect(password));
    }
    if (!written) fail("Can't set the value Password to ");
    errors.RaiseIfFailed();
}

void cDatabasesBL::DeleteDatabase(cUser& /*user*/, kdx::ado::Connection& /*connection*/,
                                  std::string_view forumName, std::string_view databaseName) {
    ErrorKeeper errors;
    std::string key = DatabaseKey(forumName, databaseName);
    if (key.empty()) return;
    std::string type = mglobal::ReadMachineRegistryString(key, kTypeIdValue);
    if (type == "1") {
        errors.Step([&] { DeleteAccessDatabase(forumName, databaseName); });
    } else if (type == "2") {
        errors.Step([&] { DeleteSqlServerObjects(forumName, databaseName); });
    } else if (type == "3") {
        errors.Step([&] { DeleteOracleObjects(forumName, databaseName); });
    }
    cRegistry().DeleteKey(HKEY_LOCAL_MACHINE, key);
    errors.RaiseIfFailed();
}

void cDatabasesBL::DeleteAccessDatabase(std::string_view forumName, std::string_view databaseName) {
    std::string key = DatabaseKey(forumName, databaseName);
    std::string directory = mglobal::ReadMachineRegistryString(key, kServerNameValue);
    // The one file named: never a pattern, never a path that leaves the directory.
    if (directory.empty()) {
        RaiseAppError("The database " + std::string(databaseName) + " has no directory");
    }
    if (databaseName.find('/') != std::string_view::npos || databaseName == "." ||
        databaseName == "..") {
        RaiseAppError("The database name " + std::string(databaseName) + " is not a file name");
    }
    kdx::Status s = kdx::fs::DeleteFile(directory + "/" + std::string(databaseName));
    // Idle pooled sessions still hold the deleted file open.
    kdx::ado::ClearPool();
    if (!s) throw AppError(AppErrorNumber, s.ToString());
}

void cDatabasesBL::DeleteSqlServerObjects(std::string_view forumName,
                                          std::string_view databaseName) {
    DeleteServerObjects(forumName, databaseName, 2, "dbo.");
}

void cDatabasesBL::DeleteOracleObjects(std::string_view forumName, std::string_view databaseName) {
    DeleteServerObjects(forumName, databaseName, 3, "");
}

void cDatabasesBL::DeleteServerObjects(std::string_view forumName, std::string_view databaseName,
                                       int32_t typeID, std::string_view owner) {
    ErrorKeeper errors;
    std::string key = DatabaseKey(forumName, databaseName);
    std::string server = mglobal::ReadMachineRegistryString(key, "servername");
    std::string user = mglobal::ReadMachineRegistryString(key, "username");
    std::string password = ReadDatabasePassword(forumName, databaseName);
    // The password goes to the provider apart from the connection string, so it never
    // stands in a text that a message could show.
    std::string cs = BuildConnectionString(typeID, server, databaseName, user, "");
    kdx::ado::Connection connection;
    kdx::Status opened = connection.Open(cs, "", password);
    if (!opened) {
        errors.Fail(opened.number(), opened.description());
    } else {
        for (const char* object : kServerObjects) {
            std::string what(object);
            size_t blank = what.find(' ');
            std::string sql =
                "drop " + what.substr(0, blank + 1) + std::string(owner) + what.substr(blank + 1);
            kdx::Status s = connection.Execute(sql);
            if (!s) errors.Fail(s.number(), s.description());
        }
        for (const char* object : kServerSupportObjects) {
            std::string what(object);
            size_t blank = what.find(' ');
            kdx::Status s = connection.Execute("drop " + what.substr(0, blank + 1) + "if exists " +
                                               std::string(owner) + what.substr(blank + 1));
            if (!s) errors.Fail(s.number(), s.description());
        }
        connection.Close();
    }
    errors.RaiseIfFailed();
}

std::string cDatabasesBL::BuildConnectionString(int32_t typeID, std::string_view serverName,
                                                std::string_view databaseName,
                                                std::string_view userName,
                                                std::string_view password) {
    std::string install = InstallDirectory();
    if (install.empty()) return std::string();
    std::string tpl = cIniFile().GetIniString(install + "/constrng.con", "ConnectionString",
                                              std::to_string(typeID));
    if (tpl.empty()) return std::string();

    using kdx::ado::ConnectionProperties;
    std::string database = typeID == 1 ? std::string(serverName) + "/" + std::string(databaseName)
                                       : std::string(databaseName);
    const std::pair<std::string_view, std::string> placeholders[] = {
        {"[USERNAME]", ConnectionProperties::QuoteValue(userName)},
        {"[PASSWORD]", ConnectionProperties::QuoteValue(password)},
        {"[DATABASENAME]", ConnectionProperties::QuoteValue(database)},
        {"[SERVERNAME]", ConnectionProperties::QuoteValue(serverName)},
    };
    // One pass, left to right: what a value brings in is never read as a placeholder.
    std::string out;
    size_t i = 0;
    while (i < tpl.size()) {
        bool replaced = false;
        if (tpl[i] == '[') {
            for (const auto& [token, value] : placeholders) {
                if (tpl.compare(i, token.size(), token) == 0) {
                    out += value;
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += tpl[i++];
    }
    return out;
}

std::optional<std::vector<mglobal::PairList>> cDatabasesBL::GetDatabaseList(
    std::string_view forumName) {
    std::string databases = DatabasesKey(forumName);
    if (databases.empty()) return std::nullopt;
    cRegistry registry;
    auto names = registry.EnumKeys(HKEY_LOCAL_MACHINE, databases);
    if (!names) return std::nullopt;
    static const char* const kTypeNames[] = {"MS Access", "SQL Server", "Oracle"};
    std::vector<mglobal::PairList> entries;
    for (const auto& name : *names) {
        mglobal::PairList pairs = registry.EnumValues(HKEY_LOCAL_MACHINE, databases + "\\" + name)
                                      .value_or(mglobal::PairList());
        for (const auto& [valueName, value] : pairs) {
            if (valueName != kTypeIdValue) continue;
            auto type = kdx::vb::CLng(value);
            if (type && *type >= 1 && *type <= 3) pairs.emplace_back("Type", kTypeNames[*type - 1]);
            break;
        }
        pairs.emplace_back("Name", name);
        entries.push_back(std::move(pairs));
    }
    return entries;
}

bool cDatabasesBL::FitsInForumPages(std::string_view connectionString) {
    // Nothing may end the literal's line or the script block it stands in.
    for (unsigned char c : connectionString)
        if (c < 0x20 || c == 0x7f) return false;
    return connectionString.find("%>") == std::string_view::npos;
}

void cDatabasesBL::WriteForumPages(std::string_view forumName, std::string_view databaseName) {
    ErrorKeeper errors;
    std::string key = DatabaseKey(forumName, databaseName);
    auto forumKey = cForumsBL::ForumKeyPath(forumName);
    if (key.empty() || !forumKey) {
        RaiseAppError("The forum " + std::string(forumName) + " has no database " +
                      std::string(databaseName));
    }
    std::string type = mglobal::ReadMachineRegistryString(key, kTypeIdValue);
    std::string server = mglobal::ReadMachineRegistryString(key, kServerNameValue);
    std::string user = mglobal::ReadMachineRegistryString(key, kUserNameValue);
    // No password in the pages: the provider takes a server database's password from its
    // protected registry value.
    const int32_t typeID = kdx::vb::CLng(type).value_or(0);
    std::string cs = BuildConnectionString(typeID, server, databaseName, user, "");
    // A server database's connection names the forum, so the provider takes the password of
    // this forum's own registration and of no other.
    if (!cs.empty() && (typeID == 2 || typeID == 3))
        cs += ";Forum=" + kdx::ado::ConnectionProperties::QuoteValue(forumName);

    std::string page;
    kdx::Status read = kdx::fs::ReadTextFile(InstallDirectory() + "/refasp.ref", page);
    if (!read) {
        errors.Fail(read.number(), read.description());
    } else if (!FitsInForumPages(cs)) {
        errors.Fail(AppErrorNumber, "The connection string of the database " +
                                        std::string(databaseName) +
                                        " holds a line break or \"%>\" and cannot stand in a page");
    } else {
        page = ReplaceNoCase(page, "[ConnectionString]", kdx::vb::Replace(cs, "\"", "\"\""));
        std::string forumDir = mglobal::ReadMachineRegistryString(*forumKey, "InstallDirectory");
        if (forumDir.empty()) {
            errors.Fail(AppErrorNumber,
                        "The forum " + std::string(forumName) + " has no install directory");
        } else {
            for (const char* name : {"keldrix.asp", "kdxadmin.asp"}) {
                kdx::Status s = kdx::fs::WriteTextFile(forumDir + "/webdir/" + name, page, 0640);
                if (!s) errors.Fail(s.number(), s.description());
            }
        }
    }
    errors.RaiseIfFailed();
}

std::string cDatabasesBL::StoreDatabasePassword(std::string_view forumName,
                                                std::string_view password) {
    std::string databases = DatabasesKey(forumName);
    cRegistry registry;
    auto names =
        databases.empty() ? std::nullopt : registry.EnumKeys(HKEY_LOCAL_MACHINE, databases);
    if (!names || names->empty())
        RaiseAppError("The forum " + std::string(forumName) + " has no registered database");
    const std::string name = names->front();
    const std::string key = DatabaseKey(forumName, name);
    const std::string type = mglobal::ReadMachineRegistryString(key, kTypeIdValue);
    if (type != "2" && type != "3")
        RaiseAppError("The database " + name + " of the forum " + std::string(forumName) +
                      " is not on a database server: it has no password");
    kdx::crypto::MachineKey machineKey;
    if (!kdx::crypto::MachineKey::LoadOrCreate(kdx::state::MachineKeyPath(), machineKey).ok() ||
        !registry.SetBinaryValue(HKEY_LOCAL_MACHINE, key, kPasswordValue,
                                 machineKey.Protect(password)))
        RaiseAppError("Can't set the value Password to ");
    // Pages written before their connection named the forum get the form that finds it.
    WriteForumPages(forumName, name);
    return name;
}

// ---- Upgrade of a version-1 database ----

std::string cDatabasesBL::ConvertRowLayout(std::string_view body) {
    std::string s(body);
    size_t cell = kdx::vb::InStr(s, "<TD", 1, true);
    if (cell != 0) {
        size_t close = s.find('>', cell - 1);
        if (close != std::string::npos) s.insert(close + 1, "[ExpandType]");
    }
    return "<TR>" + s + "</TR>";
}

bool cDatabasesBL::IsVersion1Database(Connection& source) {
    auto rs = mglobal::OpenRecordset(source,
                                     "Select Body from tblConfigs WHERE Name='[DB_VERSION]'", true);
    if (!rs) return false;
    if (rs->EOF()) return true;
    Variant body = rs->Value("Body");
    if (body.IsNull() || body.IsEmpty()) return false;
    return body.AsString().substr(0, 1) == "1";
}

void cDatabasesBL::AddDefaultFolderAccess(Connection& target, int32_t folderID) {
    static const int32_t kPermissions[] = {2048, 2, 32, 64, 1024, 256};
    auto rs = mglobal::OpenUpdatableRecordset(
        target, "Select * From KDXTFolderAccess WHERE FolderID=" + std::to_string(folderID));
    for (int32_t permission : kPermissions) {
        ThrowIfFailed(rs->AddNew());
        ThrowIfFailed(rs->SetField("FolderID", Variant(folderID)));
        ThrowIfFailed(rs->SetField("GroupName", Variant("KELDRIX Users")));
        ThrowIfFailed(rs->SetField("IsExternalGroup", Variant(int32_t{0})));
        ThrowIfFailed(rs->SetField("SourceDS", Variant("")));
        ThrowIfFailed(rs->SetField("Permission", Variant(permission)));
        mglobal::StoreRow(*rs);
    }
    rs->Close();
}

void cDatabasesBL::UpgradeFolders(Connection& source, Connection& target, int32_t oldParentID,
                                  int32_t newParentID) {
    ErrorKeeper errors;
    Visited folders;
    CopyFolders(source, target, oldParentID, newParentID, folders, errors);
    errors.RaiseIfFailed();
}

void cDatabasesBL::UpgradeMessages(Connection& source, Connection& target, int32_t oldFolderID,
                                   int32_t newFolderID, int32_t oldReplyToID,
                                   int32_t newReplyToID) {
    ErrorKeeper errors;
    Visited messages;
    CopyMessages(source, target, oldFolderID, newFolderID, oldReplyToID, newReplyToID, messages,
                 errors);
    errors.RaiseIfFailed();
}

void cDatabasesBL::UpgradeDatabase(cUser& user, Connection& connection,
                                   std::string_view /*forumName*/, std::string_view oldPath) {
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        RaiseAppError(kInsufficientRights);
    }
    const std::string path(oldPath);
    const size_t slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);

    // The version-1 file is only read: opened read-only, so nothing can change it.
    std::string cs = BuildConnectionString(1, directory, file, "", "");
    Connection source;
    if (cs.empty() || file.empty() || !source.Open(cs + ";Mode=Read").ok()) {
        RaiseAppError(std::string(kCantUpgrade) + "Can't open a connection to the database " +
                      directory);
    }
    if (!IsVersion1Database(source)) {
        source.Close();
        RaiseAppError(std::string(kCantUpgrade) + "It's not a KELDRIX 1 database");
    }
    // Without a live top-level folder nothing could replace the forum's root: refuse before
    // anything is changed.
    {
        auto top = mglobal::OpenRecordset(
            source, "SELECT ID FROM tblFolders WHERE [Delete] = 0 AND ParentID=0", true);
        if (!top || top->EOF()) {
            source.Close();
            RaiseAppError(std::string(kCantUpgrade) + "It holds no folder to carry over");
        }
    }

    ErrorKeeper errors;
    const int32_t oldRoot = FirstID(connection, "Select ID from KDXTFolders WHERE ParentID=0");
    // The former root's children, fixed before the copy adds folders.
    std::unique_ptr<Recordset> children;
    if (oldRoot != 0) {
        errors.Step([&] {
            children = mglobal::OpenUpdatableRecordset(
                connection,
                "Select ID, ParentID from KDXTFolders WHERE ParentID=" + std::to_string(oldRoot));
        });
    }
    {
        Visited folders;
        CopyFolders(source, connection, 0, 0, folders, errors);
    }
    // The copied top-level folder that the target now returns first becomes the root. The
    // former root goes only once a copy stands in its place, so a failed copy loses nothing.
    std::string newRootSql = "Select ID from KDXTFolders WHERE ParentID=0";
    if (oldRoot != 0) newRootSql += " AND ID<>" + std::to_string(oldRoot);
    const int32_t newRoot = FirstID(connection, newRootSql);
    if (newRoot == 0) {
        errors.Fail(AppErrorNumber, std::string(kCantUpgrade) +
                                        "No folder could be copied; the forum's root folder "
                                        "stays in place");
    } else if (oldRoot != 0 && children) {
        // (Without the snapshot the former root's children could not follow: it stays.)
        errors.Step([&] {
            mglobal::ExecuteSQL(connection,
                                "Delete from KDXTFolders where ID=" + std::to_string(oldRoot));
        });
        // Stops at its first failure.
        errors.Step([&] {
            if (!children) return;
            for (; !children->EOF(); children->MoveNext()) {
                ThrowIfFailed(children->SetField("ParentID", Variant(newRoot)));
                mglobal::StoreRow(*children);
            }
        });
    }
    if (children) children->Close();
    source.Close();
    errors.RaiseIfFailed();
}

// ---- Upscale to a database server ----

const std::vector<std::string>& cDatabasesBL::UpscaleTableOrder() {
    static const std::vector<std::string> tables{"KDXTConfigs",
                                                 "KDXTEmailNotifications",
                                                 "KDXTFilesAttachment",
                                                 "KDXTFilters",
                                                 "KDXTFolderAccess",
                                                 "KDXTFolders",
                                                 "KDXTGroupMembers",
                                                 "KDXTGroups",
                                                 "KDXTMessages",
                                                 "KDXTTokenRules",
                                                 "KDXTUsers"};
    return tables;
}

void cDatabasesBL::ReadScriptFile(const std::string& path, std::vector<std::string>& statements,
                                  std::string_view commentPrefix, std::string_view separatorPrefix,
                                  int32_t& count) {
    statements.clear();
    count = 0;
    std::vector<std::string> lines;
    Status s = kdx::fs::ReadLines(path, lines);
    if (!s) RaiseAppError(std::to_string(s.number()) + " - " + s.description());
    const std::string comment = kdx::vb::LCase(commentPrefix);
    const std::string separator = kdx::vb::LCase(separatorPrefix);
    auto startsWith = [](const std::string& line, const std::string& prefix) {
        return line.size() >= prefix.size() &&
               kdx::vb::LCase(std::string_view(line).substr(0, prefix.size())) == prefix;
    };
    std::string current;
    for (const std::string& line : lines) {
        if (startsWith(line, comment)) continue;
        if (startsWith(line, separator)) {
            statements.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += line;
    }
    count = static_cast<int32_t>(statements.size());
}

void cDatabasesBL::CreateDatabaseObjects(int32_t typeID, std::string_view serverName,
                                         std::string_view databaseName, std::string_view userName,
                                         std::string_view password) {
    ErrorKeeper errors;
    // The password goes to the provider beside the connection string, never inside it.
    const std::string cs = BuildConnectionString(typeID, serverName, databaseName, userName, "");
    Connection target;
    Status opened =
        cs.empty()
            ? Status::Error(kdx::ado::kErrConnection,
                            "No connection string for the database type " + std::to_string(typeID))
            : target.Open(cs, "", password);
    if (!opened) {
        errors.Fail(opened.number(), opened.description());
        errors.RaiseIfFailed();
    }

    std::vector<std::string> statements;
    int32_t count = 0;
    const char* script = typeID == 2 ? "sqlservr.sql" : typeID == 3 ? "oracle.sql" : nullptr;
    if (script) {
        if (!IsPlainIdentifier(databaseName)) {
            errors.Fail(AppErrorNumber, kPlainNameRule);
        } else {
            errors.Step([&] {
                ReadScriptFile(InstallDirectory() + "/" + script, statements, "/*", "go", count);
            });
        }
    }
    if (!errors.Failed()) {
        for (int32_t i = 0; i < count; ++i) {
            std::string sql = kdx::vb::Replace(statements[static_cast<size_t>(i)], "[DATABASENAME]",
                                               databaseName);
            Status s = target.Execute(sql);
            // A missing object (a drop of what is not there yet) is no failure of the run.
            if (!s && s.number() != 0 && s.number() != kdx::ado::kErrObjectNotFound) {
                errors.Fail(s.number(), s.description());
                break;
            }
        }
    }
    target.Close();
    errors.RaiseIfFailed();
}

Variant cDatabasesBL::DefaultForNull(const Variant& value, int32_t adoType) {
    if (!value.IsNull() && !value.IsEmpty()) return value;
    switch (adoType) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 14:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 72:
        case 131:
            return Variant(int16_t{0});
        case 7:
        case 64:
        case 133:
        case 134:
        case 135:
        case 137:
            return Variant(kdx::vb::Now());
        case 8:
        case 129:
        case 130:
        case 200:
        case 201:
        case 202:
        case 203:
            return Variant("");
        case 11:
            return Variant(false);
        default:
            return value;
    }
}

void cDatabasesBL::CopyTable(std::string_view tableName, Connection& srcConn, Connection& dstConn,
                             bool deleteFirst) {
    if (!IsPlainIdentifier(tableName)) {
        RaiseAppError("The table name " + std::string(tableName) + " is not a plain name");
    }
    ErrorKeeper errors;
    const std::string table(tableName);
    auto src = std::make_unique<Recordset>();
    Status s = src->Open("Select * from " + table, srcConn);
    if (!s) errors.Fail(s.number(), s.description());
    if (deleteFirst) {
        Status d = dstConn.Execute("Delete from " + table);
        if (!d) errors.Fail(d.number(), d.description());
    }
    std::unique_ptr<Recordset> dst;
    if (!errors.Failed())
        errors.Step(
            [&] { dst = mglobal::OpenUpdatableRecordset(dstConn, "select * From " + table); });
    if (!errors.Failed()) {
        for (; !src->EOF(); src->MoveNext()) {
            errors.Step([&] {
                ThrowIfFailed(dst->AddNew());
                for (size_t i = 0; i < src->FieldCount(); ++i) {
                    kdx::ado::Field* f = src->FieldAt(i);
                    if (!dst->Fields(f->Name())) {
                        throw AppError(kdx::ado::kErrItemNotFound, "The column " + f->Name() +
                                                                       " of " + table +
                                                                       " is missing in the target");
                    }
                    ThrowIfFailed(
                        dst->SetField(f->Name(), MeansNever(table, f->Name())
                                                     ? f->Value()
                                                     : DefaultForNull(f->Value(), f->Type())));
                }
                mglobal::StoreRow(*dst);
            });
            if (errors.Failed()) {
                dst->CancelUpdate();
                break;
            }
        }
    }
    if (dst) dst->Close();
    src->Close();
    errors.RaiseIfFailed();
}

void cDatabasesBL::UpscaleDatabase(cUser& user, Connection& conn, std::string_view forumName,
                                   std::string_view databaseName, int32_t typeID,
                                   std::string_view serverName, std::string_view userName,
                                   std::string_view password) {
    if (!cSecurityBL::IsAdministrator(conn, user.LoginName())) RaiseAppError(kInsufficientRights);
    if (std::string problem = TargetNameProblem(typeID, databaseName); !problem.empty()) {
        RaiseAppError(std::string(kCantUpscale) + " - " + problem);
    }
    {
        const std::string cs =
            BuildConnectionString(typeID, serverName, databaseName, userName, "");
        if (cs.empty()) RaiseAppError(kCantUpscale);
        Connection target;
        if (Status opened = target.Open(cs, "", password); !opened) {
            RaiseAppError(std::string(kCantUpscale) + " - " +
                          TargetConnectionFailure(opened, serverName, databaseName, userName));
        }
        std::string held = TargetHoldsForum(target, typeID == 2 || typeID == 3);
        target.Close();
        if (!held.empty()) RaiseAppError(std::string(kCantUpscale) + " - " + held);
    }
    try {
        CreateDatabaseObjects(typeID, serverName, databaseName, userName, password);
    } catch (const std::exception&) {
        RaiseAppError(kCantUpscale);
    }

    ErrorKeeper errors;
    const std::string cs = BuildConnectionString(typeID, serverName, databaseName, userName, "");
    Connection target;
    Status opened = target.Open(cs, "", password);
    if (!opened) errors.Fail(opened.number(), opened.description());
    bool copied = opened.ok();
    // Every table is attempted, also after one failed.
    for (const std::string& table : UpscaleTableOrder()) {
        ErrorKeeper one;
        one.Step([&] { CopyTable(table, conn, target, false); });
        if (one.Failed()) {
            copied = false;
            errors.Step([&] { one.RaiseIfFailed(); });
        }
    }
    target.Close();
    if (copied) {
        errors.Step([&] {
            RegisterDatabase(forumName, databaseName, typeID, serverName, userName, password);
        });
        errors.Step([&] { WriteForumPages(forumName, databaseName); });
    }
    errors.RaiseIfFailed();
}

namespace {

// The four counts of KDXTFolderCounts, as the folder's list takes its rows: all, approved
// (Approved <>0), threads (ReplyToID = 0), approved threads. Each count's text, made by
// `each` from its column name and from what one message of `rows` (NEW, OLD, or "" for the
// table's own columns) adds to it, joined by `separator`.
std::string EachCount(
    std::string_view rows,
    const std::function<std::string(const std::string& name, const std::string& one)>& each,
    const char* separator = ", ") {
    const std::string r = rows.empty() ? std::string() : std::string(rows) + ".";
    const std::pair<const char*, std::string> counts[] = {
        {"Messages", "1"},
        {"ApprovedMessages", "CASE WHEN " + r + "Approved <>0 THEN 1 ELSE 0 END"},
        {"Threads", "CASE WHEN " + r + "ReplyToID = 0 THEN 1 ELSE 0 END"},
        {"ApprovedThreads",
         "CASE WHEN " + r + "Approved <>0 AND " + r + "ReplyToID = 0 THEN 1 ELSE 0 END"}};
    std::string out;
    for (const auto& [name, one] : counts) out += (out.empty() ? "" : separator) + each(name, one);
    return out;
}

constexpr const char* kCountColumns =
    "(FolderID, Messages, ApprovedMessages, Threads, ApprovedThreads)";

// The statements that give a database the folders' counts as the installation's schema has
// them (owner: the schema's name and a dot, on PostgreSQL), filled from the messages last.
std::vector<std::string> FolderCountStatements(bool server, const std::string& owner) {
    const std::string table = owner + "KDXTFolderCounts";
    const std::string messages = owner + "KDXTMessages";
    std::vector<std::string> out{
        "CREATE TABLE IF NOT EXISTS " + table + " (FolderID INTEGER NOT NULL PRIMARY KEY, " +
        EachCount("", [](auto& name, auto&) { return name + " INTEGER NOT NULL DEFAULT 0"; }) +
        ")"};
    if (server) {
        for (const char* column :
             {"FolderID", "Messages", "ApprovedMessages", "Threads", "ApprovedThreads"})
            out.push_back("COMMENT ON COLUMN " + table + "." + column + " IS '" + column + "'");
        // The changes of one statement's messages (the transition tables), summed per folder
        // and added to the folders' rows in the order of their ids, so two writers take the
        // rows' locks in one order; a folder whose sums are all 0 is left alone.
        auto counted = [](const char* rows, const char* sign) {
            return "SELECT FolderID, " +
                   EachCount("",
                             [&](auto& name, auto& one) { return sign + one + " AS " + name; }) +
                   " FROM " + rows;
        };
        auto add = [&](const std::string& changes) {
            return "INSERT INTO " + table + " AS KDXCount " + kCountColumns + " SELECT FolderID, " +
                   EachCount("", [](auto& name, auto&) { return "SUM(" + name + ")"; }) +
                   " FROM (" + changes + ") KDXChange GROUP BY FolderID HAVING " +
                   EachCount(
                       "", [](auto& name, auto&) { return "SUM(" + name + ") <> 0"; }, " OR ") +
                   " ORDER BY FolderID ON CONFLICT (FolderID) DO UPDATE SET " +
                   EachCount("", [](auto& name, auto&) {
                       return name + " = KDXCount." + name + " + EXCLUDED." + name;
                   });
        };
        out.push_back("CREATE OR REPLACE FUNCTION " + owner +
                      "KDXFCountFolders() RETURNS trigger AS $$ BEGIN IF TG_OP = 'TRUNCATE' THEN "
                      "DELETE FROM " +
                      table + "; ELSIF TG_OP = 'INSERT' THEN " + add(counted("KDXNew", "")) +
                      "; ELSIF TG_OP = 'DELETE' THEN " + add(counted("KDXOld", "-")) + "; ELSE " +
                      add(counted("KDXNew", "") + " UNION ALL " + counted("KDXOld", "-")) +
                      "; END IF; RETURN NULL; END $$ LANGUAGE plpgsql");
        for (const auto& [name, event, referencing] :
             {std::tuple{"KDXTMessagesCountedInserted", "INSERT",
                         " REFERENCING NEW TABLE AS KDXNew"},
              std::tuple{"KDXTMessagesCountedUpdated", "UPDATE",
                         " REFERENCING OLD TABLE AS KDXOld NEW TABLE AS KDXNew"},
              std::tuple{"KDXTMessagesCountedDeleted", "DELETE",
                         " REFERENCING OLD TABLE AS KDXOld"},
              std::tuple{"KDXTMessagesCountedTruncated", "TRUNCATE", ""}}) {
            out.push_back(std::string("DROP TRIGGER IF EXISTS ") + name + " ON " + messages);
            out.push_back(std::string("CREATE TRIGGER ") + name + " AFTER " + event + " ON " +
                          messages + referencing + " FOR EACH STATEMENT EXECUTE FUNCTION " + owner +
                          "KDXFCountFolders()");
            out.push_back("ALTER TABLE " + messages + " ENABLE ALWAYS TRIGGER " + name);
        }
    } else {
        // One row at a time: the new row's counts added (its folder's row made if need be),
        // the old row's taken away.
        const std::string add =
            "INSERT INTO " + table + " " + kCountColumns + " VALUES (NEW.FolderID, " +
            EachCount("NEW", [](auto&, auto& one) { return one; }) +
            ") ON CONFLICT (FolderID) DO UPDATE SET " +
            EachCount(
                "", [](auto& name, auto&) { return name + " = " + name + " + excluded." + name; }) +
            "; ";
        const std::string take =
            "UPDATE " + table + " SET " +
            EachCount("OLD",
                      [](auto& name, auto& one) { return name + " = " + name + " - " + one; }) +
            " WHERE FolderID = OLD.FolderID; ";
        auto changed = [](auto&, auto& one) {
            std::string old = one;
            for (size_t at; (at = old.find("NEW.")) != std::string::npos;)
                old.replace(at, 4, "OLD.");
            return "(" + old + ") <> (" + one + ")";
        };
        for (const char* name : {"KDXTMessagesCountedInserted", "KDXTMessagesCountedDeleted",
                                 "KDXTMessagesCountedUpdated"})
            out.push_back(std::string("DROP TRIGGER IF EXISTS ") + name);
        out.push_back("CREATE TRIGGER KDXTMessagesCountedInserted AFTER INSERT ON " + messages +
                      " BEGIN " + add + "END");
        out.push_back("CREATE TRIGGER KDXTMessagesCountedDeleted AFTER DELETE ON " + messages +
                      " BEGIN " + take + "END");
        out.push_back(
            "CREATE TRIGGER KDXTMessagesCountedUpdated AFTER UPDATE OF FolderID, "
            "Approved, ReplyToID ON " +
            messages + " WHEN OLD.FolderID IS NOT NEW.FolderID OR " +
            EachCount("NEW", changed, " OR ") + " BEGIN " + take + add + "END");
    }
    // The fill changes the counts without a message changing: the data counter moves (and the
    // listening hosts are told) so that no count kept for the state before is served again.
    out.push_back(
        std::string("UPDATE ") + owner + "KDXTConfigs SET Body = " +
        (server ? "md5(random()::text || clock_timestamp()::text)" : "lower(hex(randomblob(8)))") +
        " WHERE Name = '[datacounter]'");
    if (server)
        out.push_back(std::string("DO $$ BEGIN PERFORM pg_notify('") +
                      cDatabasesBL::kCounterChannel + "', ''); END $$");
    out.push_back("DELETE FROM " + table);
    out.push_back("INSERT INTO " + table + " " + kCountColumns + " SELECT FolderID, " +
                  EachCount("", [](auto&, auto& one) { return "SUM(" + one + ")"; }) + " FROM " +
                  messages + " GROUP BY FolderID");
    return out;
}

}  // namespace

bool cDatabasesBL::EnsureFolderCounts(Connection& connection) {
    const bool server = kdx::vb::EqualsNoCase(connection.ProviderName(), "PostgreSQL");
    std::string owner;
    {
        // The table and the triggers (four on a server, TRUNCATE included, each firing always).
        Recordset rs;
        Status s = server
                       ? rs.Open(
                             "SELECT current_schema()::text AS Name, (to_regclass(current_schema() "
                             "|| '.kdxtfoldercounts') IS NOT NULL)::int AS HasTable, (SELECT "
                             "COUNT(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
                             "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
                             "current_schema() AND c.relname = 'kdxtmessages' AND t.tgname LIKE "
                             "'kdxtmessagescounted%' AND t.tgenabled = 'A')::int AS Triggers",
                             connection)
                       : rs.Open(
                             "SELECT '' AS Name, (SELECT COUNT(*) FROM sqlite_master WHERE type = "
                             "'table' AND name = 'KDXTFolderCounts') AS HasTable, (SELECT COUNT(*) "
                             "FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
                             "'KDXTMessages' AND name LIKE 'KDXTMessagesCounted%') AS Triggers",
                             connection);
        if (!s || rs.EOF()) return false;
        if (rs.Value("HasTable").AsLong(0) != 0 &&
            rs.Value("Triggers").AsLong(0) == (server ? 4 : 3))
            return true;
        if (server) {
            const std::string schema = kdx::vb::LCase(rs.Value("Name").AsString());
            if (!IsPlainIdentifier(schema)) return false;
            owner = schema + ".";
        }
    }
    // All or nothing, in one write transaction.
    if (!connection.BeginTrans()) return false;
    for (const std::string& sql : FolderCountStatements(server, owner)) {
        if (!connection.Execute(sql)) {
            connection.RollbackTrans();
            return false;
        }
    }
    return connection.CommitTrans().ok();
}

bool cDatabasesBL::EnsureCounterTriggers(Connection& connection) {
    EnsureFolderCounts(connection);
    if (!kdx::vb::EqualsNoCase(connection.ProviderName(), "PostgreSQL")) return false;
    // The forum's objects are in the first schema of the search path (dbo, or the role's own).
    std::string schema;
    {
        Recordset rs;
        if (!rs.Open("SELECT current_schema()::text AS Name", connection) || rs.EOF()) return false;
        schema = kdx::vb::LCase(rs.Value("Name").AsString());
    }
    if (!IsPlainIdentifier(schema)) return false;
    // The forum's triggers there: name (lower case) -> table, and whether each fires always.
    std::map<std::string, std::pair<std::string, bool>> triggers;
    {
        Recordset rs;
        Status s = rs.Open(
            "SELECT t.tgname::text AS Trigger, c.relname::text AS TableName, CASE WHEN "
            "t.tgenabled = 'A' THEN 1 ELSE 0 END AS Always FROM pg_trigger t JOIN pg_class c ON "
            "c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE NOT "
            "t.tgisinternal AND n.nspname = current_schema() AND t.tgname LIKE 'kdxt%'",
            connection);
        if (!s) return false;
        for (; !rs.EOF(); rs.MoveNext())
            triggers[kdx::vb::LCase(rs.Value("Trigger").AsString())] = {
                rs.Value("TableName").AsString(), rs.Value("Always").AsLong(0) != 0};
    }
    if (triggers.find("kdxtconfigschangedinserted") == triggers.end()) return false;  // no counters
    // Counter functions that do not yet tell listeners of a change.
    int notifying = 0;
    {
        Recordset rs;
        if (!rs.Open("SELECT COUNT(*) AS N FROM pg_proc p JOIN pg_namespace n ON n.oid = "
                     "p.pronamespace WHERE n.nspname = current_schema() AND p.proname IN "
                     "('kdxfcountchange', 'kdxfcountdata') AND p.prosrc LIKE '%pg_notify(%'",
                     connection) ||
            rs.EOF())
            return false;
        notifying = rs.Value("N").AsLong(0);
    }
    const std::string owner = schema + ".";
    std::vector<std::string> statements;
    // A database made before: the change counter takes random values, and TRUNCATE moves
    // both counters.
    auto add = [&](const std::string& table, const std::string& trigger, const char* function) {
        if (triggers.count(trigger)) return;
        statements.push_back("CREATE TRIGGER " + trigger + " AFTER TRUNCATE ON " + owner + table +
                             " FOR EACH STATEMENT EXECUTE FUNCTION " + owner + function + "()");
        triggers[trigger] = {table, false};
    };
    // Every table that carries a counter trigger (names in lower case, as the server keeps
    // them).
    std::set<std::string> tables;
    for (const auto& [trigger, on] : triggers) tables.insert(kdx::vb::LCase(on.first));
    for (const std::string& table : tables) {
        if (!IsPlainIdentifier(table)) continue;
        add(table, table + "truncated", "KDXFCountData");
        if (table == "kdxtconfigs" || table == "kdxtfolders")
            add(table, table + "truncatedchange", "KDXFCountChange");
    }
    // The counters' functions as a new database has them: random values, and a notification
    // on the channel the hosts listen to.
    if (!statements.empty() || notifying != 2) {
        for (const auto& [function, row] : {std::pair{"KDXFCountChange", "[changecounter]"},
                                            std::pair{"KDXFCountData", "[datacounter]"}}) {
            statements.insert(statements.begin(),
                              "CREATE OR REPLACE FUNCTION " + owner + function +
                                  "() RETURNS trigger AS $$ BEGIN UPDATE " + owner +
                                  "KDXTConfigs SET Body = md5(random()::text || "
                                  "clock_timestamp()::text) WHERE Name = '" +
                                  row + "'; PERFORM pg_notify('" + kCounterChannel +
                                  "', ''); RETURN NULL; END $$ LANGUAGE plpgsql");
        }
    }
    for (const auto& [trigger, on] : triggers)
        if (!on.second && IsPlainIdentifier(trigger) && IsPlainIdentifier(on.first))
            statements.push_back("ALTER TABLE " + owner + on.first + " ENABLE ALWAYS TRIGGER " +
                                 trigger);
    if (statements.empty()) return true;
    // All or nothing: a role that may not change the tables leaves them as they were.
    if (!connection.BeginTrans()) return false;
    for (const std::string& sql : statements) {
        if (!connection.Execute(sql)) {
            connection.RollbackTrans();
            return false;
        }
    }
    return connection.CommitTrans().ok();
}

}  // namespace keldrix
