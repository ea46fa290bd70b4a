#include "admin/cDatabasesUI.h"

#include <string>

#include "admin/cDatabasesBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/cForumsBL.h"
#include "frame/mglobal.h"
#include "platform/variant/variant.h"

namespace keldrix {

namespace {

constexpr int32_t kListPage = 1500;
constexpr int32_t kUpgrade = 1580;
constexpr int32_t kUpscale = 1600;

// The forum whose "webdir" holds the requested page, or "".
std::string ForumOfPage(const cContext& context) {
    kdx::asp::Request* request = context.Request();
    std::string page = request ? request->ServerVariable("PATH_TRANSLATED").value_or("") : "";
    return cForumsBL::GetForumNameFromPath(page);
}

std::string Posted(const cContext& context, std::string_view name) {
    kdx::asp::Request* request = context.Request();
    return request ? request->Form(name).value_or("") : std::string();
}

// After a handler: the page the request asked for, but never a handler again, which would
// run the same upgrade or upscale twice.
void NameNextPage(cContext& context, int32_t& action) {
    int32_t next = context.InitialAction();
    if (next == kUpgrade || next == kUpscale) next = kListPage;
    action = next;
    context.SetActionID(next);
}

}  // namespace

void cDatabasesUI::DispatchAction(cContext& context, int32_t& action) {
    switch (action) {
        case kListPage:
            context.SetPagePending(false);
            context.SetInitialAction(kListPage);
            ShowDatabaseListPage(context);
            break;
        case 1570:
            ShowTemplatePage(context, "[page_upgradedatabase]");
            break;
        case kUpgrade:
            DoUpgradeDatabase(context);
            NameNextPage(context, action);
            break;
        case 1590:
            ShowTemplatePage(context, "[page_upscaledatabase]");
            break;
        case kUpscale:
            DoUpscaleDatabase(context);
            NameNextPage(context, action);
            break;
        default:
            break;
    }
}

void cDatabasesUI::ShowDatabaseListPage(cContext& context) {
    std::string header, body, footer;
    if (auto rs = mglobal::OpenFolderRecordset(context.Connection(), -1500, true)) {
        if (!rs->EOF()) {
            header = rs->Value("header").AsString();
            body = rs->Value("bodyfolder").AsString();
            footer = rs->Value("footer").AsString();
        }
        rs->Close();
    }
    mglobal::LowerCaseTokens(header, "[", "]");
    mglobal::LowerCaseTokens(body, "[", "]");
    mglobal::LowerCaseTokens(footer, "[", "]");

    context.FillPage(header);
    context.Write(header);

    std::string rows;
    if (auto entries = cDatabasesBL::GetDatabaseList(ForumOfPage(context))) {
        int32_t line = 0;
        for (size_t i = 0; i < entries->size(); ++i) {
            const mglobal::PairList& entry = (*entries)[i];
            ++line;
            // The names were typed into the upscale form: they go in HTML-encoded.
            auto pair = [&](const char* name) {
                return mglobal::HtmlEncode(mglobal::GetPairValue(entry, name));
            };
            std::string row = kdx::vb::Replace(body, "[field_selection]", std::to_string(i));
            row = kdx::vb::Replace(row, "[linenumber]", std::to_string(line));
            row = kdx::vb::Replace(row, "[databasename]", pair("name"));
            row = kdx::vb::Replace(row, "[databasetypeid]", pair("typeid"));
            row = kdx::vb::Replace(row, "[databasetype]", pair("type"));
            row = kdx::vb::Replace(row, "[databasepath]", pair("servername"));
            rows += row;
        }
    }
    // The rows take no templates and no context tokens.
    context.Write(rows);

    context.FillPage(footer);
    context.Write(footer);
}

void cDatabasesUI::ShowTemplatePage(cContext& context, std::string_view pageToken) {
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, pageToken);
    context.FillPage(page);
    context.Write(page);
}

void cDatabasesUI::DoUpgradeDatabase(cContext& context) {
    const std::string forum = ForumOfPage(context);
    const std::string path = Posted(context, "DatabasePath");
    std::string error = ErrorTextOf(
        [&] { cDatabasesBL::UpgradeDatabase(context.User(), context.Connection(), forum, path); });
    if (!error.empty()) context.SetErrorMessage(error);
}

void cDatabasesUI::DoUpscaleDatabase(cContext& context) {
    const std::string forum = ForumOfPage(context);
    const std::string name = Posted(context, "DatabaseName");
    const int32_t type = kdx::vb::CLng(Posted(context, "DatabaseType")).value_or(0);
    const std::string server = Posted(context, "DatabaseServerName");
    const std::string user = Posted(context, "DatabaseUserName");
    const std::string password = Posted(context, "DatabasePassword");
    std::string error = ErrorTextOf([&] {
        cDatabasesBL::UpscaleDatabase(context.User(), context.Connection(), forum, name, type,
                                      server, user, password);
    });
    if (!error.empty()) context.SetErrorMessage(error);
}

}  // namespace keldrix
