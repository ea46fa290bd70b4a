// The customization of a forum on the database side: its tags (the KDXTConfigs rows, read by
// name or by kind, and the body of one stored) and its template sets (the sub-directories of
// the installation's "templates" directory, each imported whole into a forum).
//
// A template set directory holds "scheme", a forum database (type 1) with the set's
// KDXTConfigs bodies and KDXTFolders layouts, and "images", copied over the forum's
// webdir/images.
//
// Contract (every operation is static; the class keeps nothing):
//  - GetConfigByName and GetConfigsByTokenType never throw: a forward-only recordset, or
//    nullptr when the query failed. Names stand in SQL quoted (mglobal::SqlQuote).
//  - SaveConfigBody and ImportTemplate are for administrators only: anyone else gets the
//    refusal and nothing changes. Their failures follow the library's one way to fail
//    (frame/AppError.h): every step runs, the last failure is raised at the end.
//  - SaveConfigBody changes the Body of an existing row only; a name with no row stores
//    nothing and reports nothing.
//  - GetTemplateList answers the set names in the file system's order (sorted by name), or
//    nullopt when there is none or the directory cannot be read.
//  - ImportTemplate accepts only a name that GetTemplateList answers (ignoring case): any
//    other text, a path among them, is a set whose database does not open. A set whose
//    tables lack a column the import reads is refused before anything changes. The forum's
//    id counters and settings ("[idlastfolderadded]", "[idlastmessageadded]", the mail and
//    sign-up settings, "[page_forum]") are never overwritten: a set changes the look only.
//    The copies of rows update existing rows only (nothing is added or deleted) and pass over
//    a row that cannot be matched or saved; the image copy overwrites files of the same name
//    and keeps the others. Not a transaction: what was saved stays saved when a later step
//    fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"

namespace keldrix {

class cUser;

class cCustomizationBL {
  public:
    static constexpr const char* kCantOpenTemplate =
        "Can't open the template database - Operation canceled";

    static void ImportTemplate(const cUser& user, kdx::ado::Connection& connection,
                               std::string_view templateName, std::string_view forumName);
    static std::unique_ptr<kdx::ado::Recordset> GetConfigByName(kdx::ado::Connection& connection,
                                                                std::string_view name);
    static std::unique_ptr<kdx::ado::Recordset> GetConfigsByTokenType(
        kdx::ado::Connection& connection, int16_t tokenType);
    static std::optional<std::vector<std::string>> GetTemplateList();
    static void SaveConfigBody(const cUser& user, kdx::ado::Connection& connection,
                               std::string_view name, std::string_view body);

    // The directory of a set: base installation + "/templates/" + name.
    static std::string TemplateDirectory(std::string_view templateName);
    // The ADO criterion matching one key value: dates as #value#, texts quoted with single
    // quotes doubled, every other type as the bare value.
    static std::string BuildFindCriteria(std::string_view fieldName, int32_t fieldType,
                                         std::string_view value);
    // Update-only copy of columns from the rows of srcSQL to the rows of dstSQL whose key
    // column equals the source row's; every matching destination row is updated, the last
    // matching source row wins. Reports nothing: a row that cannot be matched or saved is
    // passed over.
    static void CopyFieldsByKey(kdx::ado::Connection& srcConnection,
                                kdx::ado::Connection& dstConnection, std::string_view srcSQL,
                                std::string_view dstSQL, std::string_view keyField,
                                const std::vector<std::string>& fields);

  private:
    // Every destination row takes the columns of each source row in turn (no key compared):
    // with several source rows the last one wins. Reports nothing.
    static void CopyFieldsToAll(kdx::ado::Connection& srcConnection,
                                kdx::ado::Connection& dstConnection, std::string_view sql,
                                const std::vector<std::string>& fields);
};

}  // namespace keldrix
