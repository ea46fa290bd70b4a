#include "frame/cForumsUI.h"

#include "frame/cRegistry.h"

#include <mutex>
#include <optional>
#include <vector>

#include "admin/cDatabasesBL.h"
#include "content/cFoldersUI.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/cForumsBL.h"
#include "frame/cRegistry.h"
#include "frame/cUser.h"
#include "members/cSecurityBL.h"
#include "platform/variant/variant.h"

namespace keldrix {

namespace {

constexpr int32_t kForumListLayout = -1100;

constexpr const char* kDone = "Done";
constexpr const char* kErrorHeading =
    "<font color=\"red\">The following error occured:<BR><BR></font>";
// What to do when the web alias could not be made: the forum is registered with its files.
constexpr const char* kAliasHint =
    "<BR><BR><B>The forum is registered with its files and database, but keldrix-host does not "
    "publish it. Check that keldrix-host may write its state directory and that no other alias "
    "has this name, then delete this forum here and create it again</B>";
constexpr const char* kCreated =
    "<BR><BR>The forum has been created. It contains two predefined users called <B>Admin</B> "
    "and <B>Anonymous</B> with <B>no password</B>.";
// The same, when the installation gave the new forum's Admin its administrator password.
constexpr const char* kCreatedWithPassword =
    "<BR><BR>The forum has been created. It contains two predefined users called <B>Admin</B> "
    "and <B>Anonymous</B>; <B>Admin</B> has the password of the installation's administrator.";
// The end of the progress page: where to go next. Only a forum that was created is offered.
std::string ClosingText(bool created, const std::string& forumURL, const std::string& adminURL) {
    std::string text = "</div>\n";
    if (created) {
        text += "<p class=\"kdxnotice\" role=\"status\">The new forum is ready: <a href=\"" +
                mglobal::HtmlEncode(forumURL) + "\">go to the new forum</a> or <a href=\"" +
                mglobal::HtmlEncode(adminURL) + "\">administer it</a>.</p>\n";
    } else {
        text += "<p class=\"kdxerrorbox\" role=\"alert\">The forum was not created.</p>\n";
    }
    text +=
        "<p class=\"kdxactions\"><a class=\"kdxbutton\" href=\"kdnewfrm.asp\">Back to the forum "
        "list</a>";
    if (!created)
        text += " <a class=\"kdxbutton\" href=\"kdnewfrm.asp?Action=1010\">Create a forum</a>";
    text += "</p>\n</main>\n</body></html>\n";
    return text;
}

// Two creations never run their steps at the same time in this process, so the check of
// step 1 still holds when step 3 writes the registry.
std::mutex& CreationMutex() {
    static std::mutex mu;
    return mu;
}

bool IsNewForumAction(int32_t action) {
    return action >= 1000 && action <= 1040;
}

constexpr const char* kOtherSite =
    "A forum is created or deleted only from a page of this site; this request came from "
    "another site and was refused";

// Creation and deletion must come from this site's own page: see cContext::IsFromOtherOrigin.
bool RefuseOtherSite(cContext& context) {
    if (!context.IsFromOtherOrigin()) return false;
    context.SetActionID(0);
    mglobal::ShowErrorPage(context, AppError(AppErrorNumber, kOtherSite).Text());
    return true;
}

}  // namespace

void cForumsUI::DispatchAction(cContext& context, int32_t& action) {
    if (IsNewForumAction(action) && !context.IsPage("kdnewfrm.asp")) return;
    switch (action) {
        case 1000:
            context.SetInitialAction(1000);
            ShowForumListPage(context);
            break;
        case 1010:
            ShowTemplatePage(context, "[page_addforum]");
            break;
        case 1020:
            if (RefuseOtherSite(context)) break;
            DoCreateForum(context);
            context.SetPagePending(false);
            break;
        case 1040:
            if (RefuseOtherSite(context)) break;
            DoDeleteForums(context);
            context.SetActionID(context.InitialAction());
            // The frame's error page would pass the forum's administration rule, which the
            // installation administrator (known to the host, not to this database) never
            // meets here: the failure would be lost behind the login page. This page is the
            // host's to protect, so its failure is shown at once.
            if (!context.ErrorMessage().empty()) {
                std::string failure = context.ErrorMessage();
                context.SetErrorMessage(std::string());
                mglobal::ShowErrorPage(context, failure);
            }
            break;
        case 1200: {
            context.SetForumView(1);
            // The view is public on every page; off the forum page it shows unapproved folders
            // and messages only to a visitor who meets the administration rule.
            if (!context.IsPage("keldrix.asp") &&
                !cSecurityBL::CanAccessAdminPage(context.Connection(), context.User()))
                context.SetApprovedOnly();
            int32_t folderAction = 2506;
            cFoldersUI::DispatchAction(context, folderAction);
            break;
        }
        case 1210:
            context.SetForumView(2);
            ShowTemplatePage(context, "[view_twoframes]");
            break;
        case 1220:
            context.SetForumView(3);
            ShowTemplatePage(context, "[view_threeframes]");
            break;
        default:
            break;
    }
}

void cForumsUI::ShowTemplatePage(cContext& context, const std::string& name) {
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, name);
    context.FillPage(page);
    context.Write(page);
}

void cForumsUI::ShowForumListPage(cContext& context) {
    std::string header, rowPart, footer;
    if (auto rs = mglobal::OpenFolderRecordset(context.Connection(), kForumListLayout, true)) {
        if (!rs->EOF()) {
            header = rs->Value("Header").AsString();
            rowPart = rs->Value("BodyFolder").AsString();
            footer = rs->Value("Footer").AsString();
        }
        rs->Close();
    }
    mglobal::LowerCaseTokens(header);
    mglobal::LowerCaseTokens(rowPart);
    mglobal::LowerCaseTokens(footer);

    context.SetPagePending(false);
    context.FillPage(header);
    context.Write(header);

    std::string rows;
    if (auto forums = cForumsBL::GetForumList()) {
        int32_t lineNumber = 0;
        for (const auto& entry : *forums) {
            ++lineNumber;
            std::string row = rowPart;
            FillForumRow(context, entry, row, lineNumber);
            rows += row;
        }
    }
    if (!rows.empty()) context.Write(rows);

    context.FillPage(footer);
    context.Write(footer);
}

void cForumsUI::FillForumRow(cContext& context, const mglobal::PairList& entry, std::string& row,
                             int32_t& lineNumber) {
    using kdx::vb::Replace;
    using mglobal::HtmlEncode;
    std::string serverName;
    if (auto sv = context.RequestItem("SERVER_NAME")) serverName = *sv;
    std::string name = mglobal::GetPairValue(entry, "name");
    bool admin = true, notAdmin = false;
    std::string line = std::to_string(lineNumber);
    row = Replace(row, "[field_selection]", line);
    row = Replace(row, "[linenumber]", line);
    row = Replace(row, "[forumname]", HtmlEncode(name));
    row = Replace(row, "[foruminstalldirectory]",
                  HtmlEncode(mglobal::GetPairValue(entry, "installdirectory")));
    row = Replace(row, "[url_administerforum]",
                  HtmlEncode(cForumsBL::GetForumURL(serverName, name, admin)));
    row = Replace(row, "[url_gotoforum]",
                  HtmlEncode(cForumsBL::GetForumURL(serverName, name, notAdmin)));
}

cForumsUI::NewForum cForumsUI::ReadNewForum(std::string_view forumName, std::string_view webAlias) {
    NewForum forum;
    std::string full = kdx::vb::Trim(forumName);
    int32_t slash = mglobal::InStrLast(full, "/");
    forum.name = slash > 0 ? full.substr(static_cast<size_t>(slash)) : full;
    forum.directory = slash > 0 ? full : cForumsBL::GetBaseInstallDirectory() + "/" + forum.name;
    forum.webAlias = kdx::vb::Trim(webAlias);
    return forum;
}

bool cForumsUI::RunCreationSteps(cUser& user, kdx::ado::Connection& connection, NewForum& forum,
                                 const std::function<std::string(std::string_view)>& heading,
                                 const std::function<void(std::string_view)>& write) {
    std::lock_guard lock(CreationMutex());
    // Runs one step; on failure writes the red heading and the failure's text.
    auto step = [&](const char* headingName, auto&& work) {
        write(heading(headingName));
        try {
            work();
            return true;
        } catch (const AppError& e) {
            write(kErrorHeading);
            write(mglobal::HtmlEncode(e.Description()));
        } catch (const std::exception& e) {
            write(kErrorHeading);
            write(mglobal::HtmlEncode(e.what()));
        }
        return false;
    };

    if (!step("[info_checkinstallparameters]",
              [&] { cForumsBL::ValidateNewForum(forum.name, forum.directory, forum.webAlias); })) {
        return false;
    }
    write(kDone);
    if (!step("[info_createforumdirectories]",
              [&] { cForumsBL::CopyForumFiles(user, connection, forum.directory); })) {
        return false;
    }
    write(kDone);
    if (!step("[info_createregistryentries]", [&] {
            cForumsBL::RegisterForum(user, connection, forum.name, forum.directory, forum.webAlias);
        })) {
        return false;
    }
    write(kDone);
    // The pages' own failure is not shown: the forum is registered and its alias comes next.
    ErrorTextOf([&] { cDatabasesBL::WriteForumPages(forum.name, "demo.mdb"); });
    std::string defaultPage = "keldrix.asp";
    if (!step("[info_createvirtualdirectory]", [&] {
            cForumsBL::CreateWebAlias(user, connection, forum.webAlias, forum.directory,
                                      defaultPage);
        })) {
        write(kAliasHint);
        return false;
    }
    write(kDone);
    bool adminHasPassword =
        !cRegistry().GetStringValue(HKEY_LOCAL_MACHINE, kProductKey, kAdminPasswordValue).empty();
    write(adminHasPassword ? kCreatedWithPassword : kCreated);
    return true;
}

void cForumsUI::DoCreateForum(cContext& context) {
    auto item = [&](const char* name) { return context.FormField(name).value_or(""); };
    NewForum forum = ReadNewForum(item("forumname"), item("forumwebalias"));

    std::string page = mglobal::GetTemplateBody(context, "[page_forumadded]");
    context.Config().FillTemplates(page);
    context.Write(page);

    bool created = RunCreationSteps(
        context.User(), context.Connection(), forum,
        [&](std::string_view name) { return context.Config().GetTemplate(name); },
        [&](std::string_view text) { context.Write(text); });
    std::string serverName = context.RequestItem("SERVER_NAME").value_or("");
    bool admin = true, visitor = false;
    context.Write(ClosingText(created, cForumsBL::GetForumURL(serverName, forum.name, visitor),
                              cForumsBL::GetForumURL(serverName, forum.name, admin)));
}

void cForumsUI::DoDeleteForums(cContext& context) {
    auto values = context.GetFormValues("");
    std::vector<std::string> deleted;
    for (std::string name : values.value_or(std::vector<std::string>{})) {
        std::string failure = ErrorTextOf(
            [&] { cForumsBL::DeleteForum(context.User(), context.Connection(), name); });
        if (!failure.empty())
            context.SetErrorMessage(failure);
        else
            deleted.push_back(name);
    }
    if (deleted.empty()) {
        if (!values) context.SetNotice("No forum was selected: nothing was deleted.");
    } else if (deleted.size() == 1) {
        context.SetNotice("Deleted the forum " + deleted.front() + ".");
    } else {
        context.SetNotice("Deleted " + std::to_string(deleted.size()) + " forums.");
    }
}

}  // namespace keldrix
