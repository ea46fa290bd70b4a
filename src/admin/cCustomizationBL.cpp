/*
 * Applies an installed template set to a forum and reads or saves single configuration rows. An
 * import checks the caller's rights, finds the set by name, opens its "scheme" database and checks
 * its columns before the first write. It then copies configuration texts by name, folder layouts
 * by key or to whole groups of rows, and finally the set's images. The copying updates rows the
 * forum already has and adds none. Queries hand back open recordsets, with row access left to the
 * caller.
 */
#include "admin/cCustomizationBL.h"

#include "admin/cDatabasesBL.h"
#include "frame/AppError.h"
#include "frame/cForumsBL.h"
#include "frame/cRegistry.h"
#include "frame/cUser.h"
#include "frame/mglobal.h"
#include "members/cSecurityBL.h"
#include "platform/fs/fs.h"

namespace keldrix {

using kdx::Variant;
using kdx::ado::Connection;
using kdx::ado::Recordset;

namespace {

// Read under two registry keys: the product key gives the directory that holds "templates", a
// forum's own key gives the directory that receives the images.
constexpr const char* kInstallDirectoryValue = "InstallDirectory";

// The forum's own rows among its configuration rows: the id counters and its settings. A set
// is a look and never overwrites them, whatever it holds.
constexpr const char* kForumOwnRows =
    "'[idlastfolderadded]', '[idlastmessageadded]', '[users_autoacceptnewusers]', "
    "'[email_servername]', '[email_senderemail]', '[email_isenablenotification]', "
    "'[page_forum]', '[changecounter]', '[datacounter]'";

// The columns the import reads from a set's tables.
struct SetTable {
    const char* table;
    std::vector<std::string> columns;
};
// Keep this in step with ImportTemplate: Name and System are its match keys, ParentID is in its
// filters, and the rest are the columns it copies. A column added there but not here would go
// unchecked.
const SetTable kSetTables[] = {
    {"KDXTConfigs", {"Name", "Body"}},
    {"KDXTFolders", {"ParentID", "System", "Header", "BodyFolder", "BodyMessage", "Footer"}},
};

// Why the set's database cannot be imported, or "" when its tables carry every column the
// import reads. A missing column would otherwise be copied as an empty value.
std::string MissingColumn(Connection& scheme) {
    for (const SetTable& t : kSetTables) {
        // The condition is false for every row, so the query yields the column list without
        // reading data.
        auto rs = mglobal::OpenRecordset(
            scheme, "Select * from " + std::string(t.table) + " where 1=0", true);
        if (!rs) return "it has no table " + std::string(t.table);
        // The first gap ends the check, so a set lacking both BodyMessage and Footer is reported
        // for BodyMessage alone.
        for (const std::string& column : t.columns)
            if (!rs->Fields(column))
                return "its table " + std::string(t.table) + " has no column " + column;
        rs->Close();
    }
    return std::string();
}

// A client-side static recordset with optimistic locking, or nullptr when it does not open.
std::unique_ptr<Recordset> OpenUpdatable(Connection& connection, std::string_view sql) {
    auto rs = std::make_unique<Recordset>();
    rs->SetCursorLocation(kdx::ado::adUseClient);
    if (!rs->Open(sql, connection, kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic).ok() ||
        !rs->IsOpen()) {
        // An Open that succeeds without leaving an open recordset counts as a failure too, so
        // callers need only test for nullptr.
        rs->Close();
        return nullptr;
    }
    return rs;
}

// Writes the listed columns of the source's current row into the destination's current row
// and saves it; a row that cannot take them is left as it was.
void CopyRow(Recordset& source, Recordset& destination, const std::vector<std::string>& fields) {
    for (const std::string& field : fields) {
        // Fields set before the refused one are still pending. If Header was taken and Footer is
        // refused, the cancel drops both, so no row ends up with half a layout.
        if (!destination.SetField(field, source.Value(field)).ok()) {
            destination.CancelUpdate();
            return;
        }
    }
    if (!destination.Update().ok()) destination.CancelUpdate();
}

// Type codes whose values BuildFindCriteria puts between # signs.
bool IsDateType(int32_t type) {
    switch (type) {
        case 7:
        case 64:
        case 133:
        case 134:
        case 135:
        case 137:
            return true;
        default:
            return false;
    }
}

// Type codes whose values are quoted as text in a criterion. A code in neither this list nor the
// date list is written bare, as a number is.
bool IsTextType(int32_t type) {
    switch (type) {
        case 8:
        case 129:
        case 130:
        case 200:
        case 201:
        case 202:
        case 203:
            return true;
        default:
            return false;
    }
}

}  // namespace

void cCustomizationBL::ImportTemplate(const cUser& user, Connection& connection,
                                      std::string_view templateName, std::string_view forumName) {
    // Stands before the keeper and before any lookup, so a refused caller learns nothing about
    // which sets exist.
    cSecurityBL::RequireAdministrator(connection, user.LoginName());

    ErrorKeeper keeper;
    // Only an installed set is opened, under the name the file system gives it: a text that
    // names none (a path leading out of "templates" among them) opens nothing.
    std::string name;
    if (auto sets = GetTemplateList()) {
        for (const std::string& set : *sets) {
            if (kdx::vb::EqualsNoCase(set, templateName)) {
                name = set;
                break;
            }
        }
    }
    const std::string setDir = name.empty() ? std::string() : TemplateDirectory(name);

    Connection scheme;
    bool open = false;
    if (!name.empty()) {
        std::string cs = cDatabasesBL::BuildConnectionString(1, setDir, "scheme", "", "");
        open = !cs.empty() && scheme.Open(cs, "", "").ok() && scheme.IsOpen();
    }
    // An unknown name, an empty connection string and a database that does not open all end in the
    // same error.
    if (!open) {
        keeper.Fail(AppErrorNumber, kCantOpenTemplate);
        keeper.RaiseIfFailed();
    }

    // This has to come before the first copy, since the message promises that nothing was changed.
    if (std::string missing = MissingColumn(scheme); !missing.empty()) {
        scheme.Close();
        RaiseAppError("Can't import the template set " + name + ": " + missing +
                      "; nothing was changed");
    }

    const std::vector<std::string> layout{"Header", "BodyFolder", "BodyMessage", "Footer"};
    // The forum's counters and settings are left out of the rows a set may update.
    CopyFieldsByKey(
        scheme, connection, "Select * from KDXTConfigs",
        std::string("Select * from KDXTConfigs where Name not in (") + kForumOwnRows + ")", "Name",
        {"Body"});
    // Top-level folders are paired by their System value, so each takes the layout of its
    // counterpart in the set. The two groups below have no such pairing: their layout goes to
    // every row with the same ParentID.
    CopyFieldsByKey(scheme, connection, "Select * from KDXTFolders where ParentID=0",
                    "Select * from KDXQFolders", "System", layout);
    CopyFieldsToAll(scheme, connection, "Select * from KDXTFolders where ParentID=-10", layout);
    CopyFieldsToAll(scheme, connection, "Select * from KDXTFolders where ParentID=-100", layout);

    // A failure in this step is kept until the scheme connection is closed, then raised at the
    // end.
    keeper.Step([&] {
        auto key = cForumsBL::ForumKeyPath(forumName);
        std::string forumDir =
            key ? mglobal::ReadMachineRegistryString(*key, kInstallDirectoryValue) : "";
        if (forumDir.empty())
            RaiseAppError("Can't read the directory of the forum " + std::string(forumName));
        ThrowIfFailed(kdx::fs::CopyTree(setDir + "/images", forumDir + "/webdir/images", true));
    });
    scheme.Close();
    keeper.RaiseIfFailed();
}

std::unique_ptr<Recordset> cCustomizationBL::GetConfigByName(Connection& connection,
                                                             std::string_view name) {
    return mglobal::OpenRecordset(
        connection, "SELECT * FROM KDXTConfigs WHERE name='" + mglobal::SqlQuote(name) + "'", true);
}

std::unique_ptr<Recordset> cCustomizationBL::GetConfigsByTokenType(Connection& connection,
                                                                   int16_t tokenType) {
    return mglobal::OpenRecordset(connection,
                                  "SELECT * FROM KDXTConfigs WHERE TokenType=" +
                                      std::to_string(tokenType) + " ORDER BY Name ASC",
                                  true);
}

// A returned list is never empty: no base directory, a failed listing and a directory without sets
// all give nullopt.
std::optional<std::vector<std::string>> cCustomizationBL::GetTemplateList() {
    std::string base =
        cRegistry().GetStringValue(HKEY_LOCAL_MACHINE, kProductKey, kInstallDirectoryValue);
    // Without a base directory "templates" would be looked up from the file system's root.
    if (base.empty()) return std::nullopt;
    std::vector<std::string> names;
    if (!kdx::fs::ListSubdirectories(base + "/templates", names).ok() || names.empty())
        return std::nullopt;
    return names;
}

void cCustomizationBL::SaveConfigBody(const cUser& user, Connection& connection,
                                      std::string_view name, std::string_view body) {
    cSecurityBL::RequireAdministrator(connection, user.LoginName());
    ErrorKeeper keeper;
    keeper.Step([&] {
        Recordset rs;
        rs.SetCursorLocation(kdx::ado::adUseClient);
        ThrowIfFailed(
            rs.Open("Select * from KDXTConfigs WHERE Name='" + mglobal::SqlQuote(name) + "'",
                    connection, kdx::ado::adOpenStatic, kdx::ado::adLockOptimistic));
        // A name without a row saves nothing and raises no error; no row is added for it.
        if (!rs.EOF()) {
            ThrowIfFailed(rs.SetField("Body", Variant(std::string(body))));
            ThrowIfFailed(rs.Update());
        }
        rs.Close();
    });
    keeper.RaiseIfFailed();
}

std::string cCustomizationBL::TemplateDirectory(std::string_view templateName) {
    return cForumsBL::GetBaseInstallDirectory() + "/templates/" + std::string(templateName);
}

// The type decides the delimiters: field System with a numeric type and value 2 gives "System =
// 2", while field Name with a text type and value abc gives "Name = 'abc'".
std::string cCustomizationBL::BuildFindCriteria(std::string_view fieldName, int32_t fieldType,
                                                std::string_view value) {
    std::string field(fieldName);
    if (IsDateType(fieldType)) return field + " = #" + std::string(value) + "#";
    if (IsTextType(fieldType)) return field + " = '" + mglobal::SqlQuote(value) + "'";
    return field + " = " + std::string(value);
}

void cCustomizationBL::CopyFieldsByKey(Connection& srcConnection, Connection& dstConnection,
                                       std::string_view srcSQL, std::string_view dstSQL,
                                       std::string_view keyField,
                                       const std::vector<std::string>& fields) {
    auto source = mglobal::OpenRecordset(srcConnection, srcSQL, true);
    if (!source) return;
    auto destination = OpenUpdatable(dstConnection, dstSQL);
    // The field belongs to the source recordset, so its type is read while that is still open.
    kdx::ado::Field* key = source->Fields(keyField);
    if (destination && key) {
        const int32_t keyType = key->Type();
        for (; !source->EOF(); source->MoveNext()) {
            Variant value = source->Value(keyField);
            // A row without a key value can't be matched and is passed over.
            if (value.IsNull() || value.IsEmpty()) continue;
            const std::string criterion = BuildFindCriteria(keyField, keyType, value.AsString());
            // Each key searches from the first row again, because the previous search left the
            // cursor further down or at the end.
            if (destination->RecordCount() <= 0 || !destination->MoveFirst().ok()) continue;
            if (!destination->Find(criterion).ok()) continue;
            while (!destination->EOF()) {
                CopyRow(*source, *destination, fields);
                // Find begins at the current row, so without this step it would match the row just
                // written forever. Going on after a match updates every destination row sharing
                // the key.
                if (!destination->MoveNext().ok() || destination->EOF()) break;
                if (!destination->Find(criterion).ok()) break;
            }
        }
    }
    if (destination) destination->Close();
    source->Close();
}

// The same query selects the rows on both sides. Each source row is written to every destination
// row, so with two source rows and three destination rows all three end with the second one's
// values.
void cCustomizationBL::CopyFieldsToAll(Connection& srcConnection, Connection& dstConnection,
                                       std::string_view sql,
                                       const std::vector<std::string>& fields) {
    auto source = mglobal::OpenRecordset(srcConnection, sql, true);
    if (!source) return;
    auto destination = OpenUpdatable(dstConnection, sql);
    if (destination) {
        for (; !source->EOF(); source->MoveNext()) {
            // With no destination rows, further source rows have nowhere to go, so the whole copy
            // ends.
            if (destination->RecordCount() <= 0 || !destination->MoveFirst().ok()) break;
            while (!destination->EOF()) {
                CopyRow(*source, *destination, fields);
                if (!destination->MoveNext().ok()) break;
            }
        }
        destination->Close();
    }
    source->Close();
}

}  // namespace keldrix
