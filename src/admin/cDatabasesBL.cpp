#include "admin/cDatabasesBL.h"

#include <array>
#include <utility>

#include "frame/AppError.h"
#include "frame/cForumsBL.h"
#include "frame/cIniFile.h"
#include "frame/cRegistry.h"
#include "frame/cUser.h"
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

// A connection string can stand inside one double-quoted literal of a page only when it holds
// no line break or other control character, and nothing that ends the script block.
bool FitsInPageLiteral(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return text.find("%>") == std::string_view::npos;
}

// The statements that remove a forum from a database server, in their order.
constexpr std::array<const char*, 14> kServerObjects = {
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
};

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
    std::string cs =
        BuildConnectionString(kdx::vb::CLng(type).value_or(0), server, databaseName, user, "");

    std::string page;
    kdx::Status read = kdx::fs::ReadTextFile(InstallDirectory() + "/refasp.ref", page);
    if (!read) {
        errors.Fail(read.number(), read.description());
    } else if (!FitsInPageLiteral(cs)) {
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

}  // namespace keldrix
