#include "admin/cCustomizationUI.h"

#include "admin/cCustomizationBL.h"
#include "content/PageText.h"
#include "content/cFoldersBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/cForumsBL.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"

namespace keldrix {

using kdx::ado::Recordset;

namespace {

constexpr int32_t kTemplateSetsLayout = -2000;

// The list tokens in the order they are expanded. A TagType of 0 marks the lists that are
// not lists of one kind of simple tag.
struct ListToken {
    const char* token;
    int16_t tagType;
};
constexpr ListToken kListTokens[] = {
    {"[tagssimplepageslist]", 1},
    {"[tagscomplexpageslist]", 0},
    {"[tagsactionslist]", 2},
    {"[tagsinputslist]", 4},
    {"[tagssimpleadminpageslist]", 10},
    {"[tagscomplexadminpageslist]", 0},
    {"[tagsiconslist]", 3},
    {"[tagsuserdefinedlist]", 100},
    {"[tagsemailsettingslist]", 15},
    {"[tagsheaderhtmlcombo]", 0},
};

// A column of the current row as text: nullopt when there is no row or no such column, ""
// when the value is Null.
std::optional<std::string> ColumnText(Recordset* row, std::string_view column) {
    if (!OnRow(row) || !row->Fields(column)) return std::nullopt;
    kdx::Variant value = row->Value(column);
    if (value.IsNull() || value.IsEmpty()) return std::string();
    return value.AsString();
}

void ReplaceColumn(Recordset* row, std::string& text, std::string_view token,
                   std::string_view column, bool asFormText = false) {
    if (!HasToken(text, token)) return;
    std::optional<std::string> value = ColumnText(row, column);
    if (!value) return;
    ReplaceToken(text, token, asFormText ? MemberText(*value) : *value);
}

// Whether the request's tag "tid" names a configuration row ("[configname]" stands for the
// tag "[page_message]", as the editor reads it).
bool TagExists(cContext& context) {
    std::string tag = context.RequestTID();
    if (kdx::vb::EqualsNoCase(tag, "[configname]")) tag = "[page_message]";
    auto row = mglobal::OpenRecordset(
        context.Connection(),
        "Select Name FROM KDXTConfigs WHERE Name='" + mglobal::SqlQuote(tag) + "'", true);
    const bool found = row && !row->EOF();
    if (row) row->Close();
    return found;
}

std::string PostedOrEmpty(const cContext& context, std::string_view name) {
    kdx::asp::Request* request = context.Request();
    return request ? request->Form(name).value_or("") : std::string();
}

}  // namespace

const std::vector<int32_t>& cCustomizationUI::ComplexPageKeys() {
    static const std::vector<int32_t> keys{-100, -10};
    return keys;
}

const std::vector<int32_t>& cCustomizationUI::ComplexAdminPageKeys() {
    static const std::vector<int32_t> keys{-1100, -1500, -3500, -3600, -3700, -4000,
                                           -4100, -4200, -6000, -2600, -3100, -4300,
                                           -2700, -2550, -5000, -6500, -2800};
    return keys;
}

void cCustomizationUI::DoImportTemplate(cContext& context) {
    kdx::asp::Request* request = context.Request();
    std::string page = request ? request->ServerVariable("PATH_TRANSLATED").value_or("") : "";
    std::string forum = cForumsBL::GetForumNameFromPath(page);
    // The set to import travels in the posted form only: a link cannot replace a forum's look.
    std::string set = PostedOrEmpty(context, "TemplateID");
    std::string error = ErrorTextOf([&] {
        cCustomizationBL::ImportTemplate(context.User(), context.Connection(), set, forum);
    });
    if (!error.empty()) context.SetErrorMessage(error);
}

void cCustomizationUI::DispatchAction(cContext& context, int32_t& action) {
    // The editor and the stored preview are about one tag "tid", which must exist.
    if ((action == 2020 || action == 2050) && !TagExists(context)) {
        mglobal::ReportMissing(context, "tag");
        return;
    }
    switch (action) {
        case 2000:
            ShowTemplatePage(context, "[page_customizetags]");
            break;
        case 2005:
            ShowTemplatePage(context, "[page_editpreviewsimpletag]");
            break;
        case 2010:
            context.SetInitialAction(2010);
            ShowTemplatePage(context, "[page_tagslist]");
            break;
        case 2020:
            context.SetInitialAction(action);
            ShowTemplatePage(context, "[page_edittag]");
            break;
        case 2030:
            DoSaveTag(context);
            context.SetActionID(2050);
            break;
        case 2040:
            ShowTagPreviewPage(context, false);
            break;
        case 2050:
            ShowTagPreviewPage(context, true);
            break;
        case 2060:
            ShowTemplateListPage(context);
            break;
        case 2070:
            DoImportTemplate(context);
            context.SetActionID(context.InitialAction());
            break;
        case 2080:
            ShowTemplatePage(context, "[page_customization]");
            break;
        default:
            break;
    }
}

void cCustomizationUI::FillTagTokens(cContext& context, std::string_view tagName,
                                     std::vector<std::string>& texts) {
    auto row = cCustomizationBL::GetConfigByName(context.Connection(), tagName);
    for (std::string& text : texts) {
        context.FillPage(text);
        ReplaceTagTokens(context, row.get(), text, 1);
    }
    if (row) row->Close();
}

std::string cCustomizationUI::BuildSimpleTagsList(cContext& context, int16_t tokenType) {
    const std::string fragment = context.Config().GetTemplate("[rowofsimpletagslist]");
    std::string list;
    auto rows = cCustomizationBL::GetConfigsByTokenType(context.Connection(), tokenType);
    if (!rows) return list;
    while (!rows->EOF()) {
        std::string copy = fragment;
        context.FillPage(copy);
        // Rows take the tag tokens only: a list token in the fragment would build its own
        // list again without end.
        ReplaceRowTokens(rows.get(), copy, 1);
        list += copy;
        if (!rows->MoveNext().ok()) break;
    }
    rows->Close();
    return list;
}

std::string cCustomizationUI::BuildComplexAdminPagesList(cContext& context) {
    return BuildComplexList(context, ComplexAdminPageKeys());
}

std::string cCustomizationUI::BuildComplexPagesList(cContext& context) {
    return BuildComplexList(context, ComplexPageKeys());
}

std::string cCustomizationUI::BuildComplexList(cContext& context,
                                               const std::vector<int32_t>& keys) {
    std::string fragment = context.Config().GetTemplate("[rowofcomplextagslist]");
    context.FillPage(fragment);
    std::string list;
    for (int32_t key : keys) {
        int32_t id = cFoldersBL::GetFirstChildFolderID(context.Connection(), key);
        // A key without its layout row has nothing to edit and gives no row.
        if (id == 0) continue;
        auto folder = cFoldersBL::GetFolder(context.Connection(), id);
        if (OnRow(folder.get())) {
            std::string row = fragment;
            ReplaceToken(row, "[folderid]", folder->Value("ID").AsString());
            ReplaceToken(row, "[configname]", folder->Value("Title").AsString());
            list += row;
        }
        if (folder) folder->Close();
    }
    return list;
}

void cCustomizationUI::ReplaceRowTokens(Recordset* row, std::string& text, int32_t lineNumber) {
    const std::string line = std::to_string(lineNumber);
    ReplaceToken(text, "[field_selection]", line);
    ReplaceToken(text, "[linenumber]", line);
    ReplaceColumn(row, text, "[configname]", "Name");
    // The name as it stands in a link's address ("tid="), URL-encoded. Without a row it is the
    // encoded "[configname]", which the tag pages read as the message page.
    if (HasToken(text, "[confignameurl]")) {
        ReplaceToken(text, "[confignameurl]",
                     kdx::asp::UrlEncode(ColumnText(row, "Name").value_or("[configname]")));
    }
    ReplaceColumn(row, text, "[configtokentype]", "TokenType");
    ReplaceColumn(row, text, "[configdescription]", "Description");
    // The body fills the editor's form: encoded, so it is shown and posted back as stored
    // and none of its tokens is read by what follows.
    ReplaceColumn(row, text, "[configbody]", "Body", true);
}

void cCustomizationUI::ReplaceTagTokens(cContext& context, Recordset* row, std::string& text,
                                        int32_t lineNumber) {
    ReplaceRowTokens(row, text, lineNumber);
    for (const ListToken& list : kListTokens) {
        if (!HasToken(text, list.token)) continue;
        std::string value;
        if (list.tagType != 0) {
            value = BuildSimpleTagsList(context, list.tagType);
        } else if (std::string_view(list.token) == "[tagscomplexpageslist]") {
            value = BuildComplexPagesList(context);
        } else if (std::string_view(list.token) == "[tagscomplexadminpageslist]") {
            value = BuildComplexAdminPagesList(context);
        } else {
            value = mglobal::BuildTagSelectList(context.Connection(), context.RequestTID(), "2");
        }
        ReplaceToken(text, list.token, value);
    }
}

void cCustomizationUI::ShowTagPreviewPage(cContext& context, bool fromDatabase) {
    context.SetPagePending(false);
    std::string body;
    if (fromDatabase) {
        auto row = mglobal::OpenRecordset(context.Connection(),
                                          "Select * FROM KDXTConfigs WHERE Name='" +
                                              mglobal::SqlQuote(context.RequestTID()) + "'",
                                          true);
        body = ColumnText(row.get(), "Body").value_or("");
        if (row) row->Close();
    } else {
        body = context.RequestItem("TagBody").value_or("");
        // The posted HTML is shown as a page of its own origin: it renders, but runs no
        // script and submits no form in the forum's name.
        if (kdx::asp::Response* response = context.Response())
            response->AddHeader("Content-Security-Policy", "sandbox");
    }
    context.FillPage(body);
    if (body.empty()) body = "<HTML></HTML>";
    context.Write(body);
}

void cCustomizationUI::ShowTemplatePage(cContext& context, std::string_view pageToken) {
    context.SetPagePending(false);
    std::vector<std::string> texts{mglobal::GetTemplateBody(context, pageToken)};
    context.FillPage(texts[0]);
    std::string tag = context.RequestTID();
    if (kdx::vb::EqualsNoCase(tag, "[configname]")) tag = "[page_message]";
    FillTagTokens(context, tag, texts);
    context.Write(texts[0]);
}

void cCustomizationUI::ShowTemplateListPage(cContext& context) {
    context.SetPagePending(false);
    std::string header, row, footer;
    if (auto layout =
            mglobal::OpenFolderRecordset(context.Connection(), kTemplateSetsLayout, true)) {
        if (!layout->EOF()) {
            header = layout->Value("Header").AsString();
            row = layout->Value("BodyFolder").AsString();
            footer = layout->Value("Footer").AsString();
        }
        layout->Close();
    }
    mglobal::LowerCaseTokens(header);
    mglobal::LowerCaseTokens(row);
    mglobal::LowerCaseTokens(footer);

    context.FillPage(header);
    context.Write(header);

    context.FillPage(row);
    std::string rows;
    if (auto names = cCustomizationBL::GetTemplateList()) {
        for (size_t i = 0; i < names->size(); ++i) {
            std::string filled = row;
            ReplaceToken(filled, "[field_selection]", std::to_string(i));
            ReplaceToken(filled, "[linenumber]", std::to_string(i + 1));
            ReplaceToken(filled, "[templatename]", MemberText((*names)[i]));
            rows += filled;
        }
    }
    context.Write(rows);

    context.FillPage(footer);
    context.Write(footer);
}

void cCustomizationUI::DoSaveTag(cContext& context) {
    kdx::asp::Request* request = context.Request();
    // The body travels in the posted form only: a link cannot change a tag, and a request
    // without the field stores nothing (an empty posted field stores the empty body).
    std::optional<std::string> body =
        request ? request->Form("TagBody") : std::optional<std::string>();
    if (!body) return;
    // Neither a refusal nor a failure is shown: the preview that follows shows what is stored.
    std::string failure = ErrorTextOf([&] {
        cCustomizationBL::SaveConfigBody(context.User(), context.Connection(), context.RequestTID(),
                                         *body);
    });
    if (failure.empty() && TagExists(context))
        context.SetNotice("Saved the tag " + context.RequestTID() + ".");
}

}  // namespace keldrix
