#include "frame/Forum.h"

#include <mutex>

#include "admin/cCustomizationUI.h"
#include "admin/cDatabasesUI.h"
#include "content/cArchivesUI.h"
#include "content/cEmailsUI.h"
#include "content/cFiltersUI.h"
#include "content/cFoldersBL.h"
#include "content/cFoldersUI.h"
#include "content/cMessagesUI.h"
#include "frame/AppError.h"
#include "frame/PageCache.h"
#include "frame/cForumsUI.h"
#include "frame/mglobal.h"
#include "members/cGroupsUI.h"
#include "members/cSecurityBL.h"
#include "members/cSecurityUI.h"
#include "members/cUsersUI.h"
#include "platform/variant/variant.h"

namespace keldrix {

namespace {

using PageDispatch = Forum::PageDispatch;

struct Route {
    int32_t first, last;
    PageDispatch dispatch;
    const char* name;
};

// The page class that owns each range of actions (inclusive at both ends).
Route kRoutes[] = {
    {1000, 1499, &cForumsUI::DispatchAction, "cForumsUI"},
    {1500, 1999, &cDatabasesUI::DispatchAction, "cDatabasesUI"},
    {2000, 2499, &cCustomizationUI::DispatchAction, "cCustomizationUI"},
    {2500, 2999, &cFoldersUI::DispatchAction, "cFoldersUI"},
    {3000, 3499, &cMessagesUI::DispatchAction, "cMessagesUI"},
    {3500, 3999, &cGroupsUI::DispatchAction, "cGroupsUI"},
    {4000, 4499, &cUsersUI::DispatchAction, "cUsersUI"},
    {5000, 5499, &cSecurityUI::DispatchAction, "cSecurityUI"},
    {6000, 6499, &cFiltersUI::DispatchAction, "cFiltersUI"},
    {6500, 6999, &cEmailsUI::DispatchAction, "cEmailsUI"},
    {7000, 7499, &cArchivesUI::DispatchAction, "cArchivesUI"},
};

const Route* FindRoute(int32_t action) {
    for (const Route& r : kRoutes)
        if (action >= r.first && action <= r.last) return &r;
    return nullptr;
}

bool InRange(int32_t a, int32_t first, int32_t last) {
    return a >= first && a <= last;
}

// Actions served without a rights check.
bool IsPublicAction(int32_t a) {
    switch (a) {
        case 0:
        case 4005:
        case 4010:
        case 4020:
        case 4130:
        case 4140:
        case 4150:
        case 4160:
        case 4170:
            return true;
        default:
            return InRange(a, 1000, 1499);
    }
}

// Actions that need the administration rule on every page, the forum page included: the
// forum's databases, users, groups, memberships and folder rights, and the pages that show
// members' addresses or the forum's settings (the tags, the subscription list).
struct ActionRange {
    int32_t first, last;
};
constexpr ActionRange kAdminRuleEverywhere[] = {
    {1500, 1999},  // databases
    {2000, 2499},  // tags and template sets
    {3500, 3999},  // groups and memberships
    {4000, 4499},  // users
    {5000, 5499},  // folder rights
    {6500, 6500},  // the subscription list of a folder
};

bool NeedsAdminRule(int32_t a) {
    for (const ActionRange& r : kAdminRuleEverywhere)
        if (InRange(a, r.first, r.last)) return true;
    return false;
}

// Final actions after which an administration-page request does not refresh the stamp.
bool KeepsAdminStamp(int32_t a) {
    switch (a) {
        case 0:
        case 100:
        case 4005:
        case 4010:
        case 4130:
        case 4140:
        case 4150:
        case 4160:
        case 4170:
            return true;
        default:
            return InRange(a, 1000, 1499);
    }
}

constexpr const char* kOtherOrigin =
    "A form of this forum is taken only from a page of this site; this request came from "
    "another site and was refused";

constexpr int32_t kLoginPage = 4170;
constexpr int32_t kErrorPage = 100;
constexpr int32_t kAdminHome = 20;
constexpr int32_t kForumView = 10;

// The address of the page the second dispatch would show: the page the form was posted to,
// with the next action and the request values that page reads (the folder, message and
// initial action as the operation left them). Every text is URL-encoded.
std::string NextPageAddress(const cContext& context) {
    // The path as the request named it, with every byte that may not stand in a header or an
    // address (controls, spaces, non-ASCII) percent-encoded.
    std::string target;
    for (unsigned char c : context.ServerPath()) {
        if (c > 0x20 && c < 0x7f && c != '"' && c != '%' && c != '?' && c != '#') {
            target += static_cast<char>(c);
        } else {
            static const char* kHex = "0123456789ABCDEF";
            target += '%';
            target += kHex[c >> 4];
            target += kHex[c & 15];
        }
    }
    target += "?Action=" + std::to_string(context.ActionID());
    auto add = [&target](std::string_view name, const std::string& value) {
        if (value.empty()) return;
        target += '&';
        target += name;
        target += '=' + kdx::asp::UrlEncode(value);
    };
    auto id = [](int32_t v) { return v > 0 ? std::to_string(v) : std::string(); };
    add("fid", id(context.FolderID()));
    add("mid", id(context.MessageID()));
    add("iAction", id(context.InitialAction()));
    add("lst", context.ListItems());
    add("fte", context.FolderToExpand());
    for (std::string_view name : {"ftid", "frm", "mte", "st", "sb", "so", "ValueToSearch",
                                  "ForumView", "FVT", "MVT", "uid", "gid", "tid"})
        add(name, context.RequestItem(name).value_or(""));
    return target;
}

// A posted form, or a POST without fields (a bare submit button).
bool IsPost(const cContext& context) {
    const kdx::asp::Request* request = context.Request();
    return context.HasPostedForm() ||
           (request &&
            kdx::vb::EqualsNoCase(request->ServerVariable("REQUEST_METHOD").value_or(""), "POST"));
}

// After a posted form that changed something (or has a line to say), the browser is sent on
// to the next page with 303 See Other, so a reload or the back button repeats nothing.
void RedirectToNextPage(cContext& context) {
    context.SetPagePending(false);
    kdx::asp::Response* response = context.Response();
    if (!response) return;
    context.PassOnToNextPage();
    std::string target = NextPageAddress(context);
    response->SetStatus(303, "See Other");
    response->AddHeader("Location", target);
    response->SetContentType("text/html; charset=utf-8");
    context.Write("<!DOCTYPE html><title>See Other</title><a href=\"" +
                  mglobal::HtmlEncode(target) + "\">Continue</a>");
}

bool HoldsAdministrationRights(cContext& context) {
    try {
        return cSecurityBL::HasAdministrationRights(context.Connection(), context.User());
    } catch (...) {
        return false;
    }
}

std::mutex makerMutex;
std::string& MakerAddressSetting() {
    static std::string address = Forum::kDefaultMakerAddress;
    return address;
}

}  // namespace

Forum::Forum() = default;

Forum::~Forum() = default;

void Forum::SetMakerAddress(std::string address) {
    std::lock_guard lock(makerMutex);
    MakerAddressSetting() = std::move(address);
}

std::string Forum::MakerAddress() {
    std::lock_guard lock(makerMutex);
    return MakerAddressSetting();
}

Forum::PageDispatch Forum::ReplaceRoute(int32_t action, PageDispatch dispatch) {
    for (Route& r : kRoutes) {
        if (action >= r.first && action <= r.last) {
            PageDispatch previous = r.dispatch;
            r.dispatch = dispatch;
            return previous;
        }
    }
    return nullptr;
}

std::string Forum::RouteName(int32_t action) {
    const Route* r = FindRoute(action);
    return r ? r->name : "";
}

void Forum::SetDebugToFile(bool on) {
    mglobal::SetDebugToFile(on);
}

void Forum::OnStartPage(kdx::asp::ScriptingContext& context) {
    recorder_ = std::make_unique<PageRecorder>(context);
    Context_ = std::make_unique<cContext>();
    Context_->SetScriptingContext(recorder_.get());
}

void Forum::OnEndPage() {
    if (!Context_) return;
    try {
        cContext& context = *Context_;
        context.SetConnectionString(connectionString_);
        if (!context.OpenDatabase()) {
            context.Write("An error occured during the initialisation of KELDRIX.");
        } else if (!PageCache::Serve(context, *recorder_)) {
            context.PrepareReads();
            context.ReadRequest();
            if (!RefuseOtherOrigin(context)) ProcessRequest();
            if (!KeepsAdminStamp(context.ActionID()) && context.IsPage("kdxadmin.asp"))
                context.User().UpdateLastVisit(context.Connection(), true);
            context.Write("<!-- Generated by Tessavine KELDRIX 2. " + MakerAddress() + " -->");
            PageCache::Keep(context, *recorder_, faulted_);
        }
    } catch (const std::exception& e) {
        // A fault that escaped a page class: the visitor gets the error page, not a crash.
        try {
            Context_->SetErrorMessage(std::to_string(AppErrorNumber) + " - " + e.what());
            mglobal::ShowErrorPage(*Context_, Context_->ErrorMessage());
            Context_->Write("<!-- Generated by Tessavine KELDRIX 2. " + MakerAddress() + " -->");
        } catch (...) {
        }
    } catch (...) {
    }
    Context_.reset();
    recorder_.reset();
}

bool Forum::RefuseOtherOrigin(cContext& context) {
    auto* request = context.Request();
    if (!request ||
        !kdx::vb::EqualsNoCase(request->ServerVariable("REQUEST_METHOD").value_or(""), "POST") ||
        !context.IsFromOtherOrigin())
        return false;
    context.SetActionID(kErrorPage);
    context.SetErrorMessage(AppError(AppErrorNumber, kOtherOrigin).Text());
    mglobal::ShowErrorPage(context, context.ErrorMessage());
    return true;
}

void Forum::ProcessRequest() {
    cContext& context = *Context_;
    if (context.RawQueryString().empty()) {
        if (context.IsForumPageWithoutQuery())
            context.SetActionID(GetViewAction());
        else if (context.IsAdminPageWithoutQuery())
            context.SetActionID(kAdminHome);
        else if (context.IsNewForumPageWithoutQuery())
            context.SetActionID(1000);
    }
    int32_t action = context.ActionID();
    const uint64_t writes = context.Connection().WriteCount();
    DispatchAction(context, action);
    if (!context.ErrorMessage().empty()) {
        context.SetActionID(kErrorPage);
        action = kErrorPage;
        DispatchAction(context, action);
    } else if (context.PagePending() && IsPost(context) &&
               (context.Connection().WriteCount() != writes || !context.Notice().empty())) {
        RedirectToNextPage(context);
    } else if (context.PagePending()) {
        action = context.ActionID();
        DispatchAction(context, action);
        // The second dispatch broke down before writing: show the failure rather than
        // an empty page.
        if (faulted_ && context.PagePending())
            mglobal::ShowErrorPage(context, context.ErrorMessage());
    }
}

void Forum::DispatchAction(cContext& context, int32_t& action) {
    if (!IsPublicAction(action)) {
        bool forumPage = context.IsPage("keldrix.asp");
        bool allowed = false;
        try {
            if (NeedsAdminRule(action) || !forumPage)
                allowed = cSecurityBL::CanAccessAdminPage(context.Connection(), context.User());
            else  // the folder rule; an unapproved folder only for those who may approve it
                allowed = cSecurityBL::CanAccessFolder(context.Connection(), context.User(),
                                                       context.FolderID()) &&
                          cFoldersBL::MayShowFolder(context.Connection(), context.User(),
                                                    context.FolderID());
        } catch (...) {
            allowed = false;  // a check that cannot be completed refuses
        }
        if (!allowed) {
            // A member who is signed in learns why the administration asks for a sign-in.
            if (!forumPage && !kdx::vb::EqualsNoCase(context.User().LoginName(), "Anonymous") &&
                !HoldsAdministrationRights(context))
                context.SetNotice("The account " + context.User().LoginName() +
                                  " has no administration rights. Sign in with an "
                                  "administrator's account to go on.");
            context.SetInitialAction(forumPage ? GetViewAction() : kAdminHome);
            context.SetActionID(kLoginPage);
            action = kLoginPage;
        }
    }

    if (action == kErrorPage) {
        mglobal::ShowErrorPage(context, context.ErrorMessage());
        return;
    }
    if (action == kForumView) {
        action = GetViewAction();  // the context's ActionID keeps 10
    } else if (action == kAdminHome) {
        context.SetInitialAction(kAdminHome);
        ShowAdminHomePage(context, "[page_keldrixadmin]");
        return;
    }
    if (const Route* route = FindRoute(action)) {
        // A fault that escapes a page class is reported like a failed operation.
        std::string failure = ErrorTextOf([&] { route->dispatch(context, action); });
        if (!failure.empty()) {
            context.SetErrorMessage(std::move(failure));
            faulted_ = true;
        }
    }
}

int32_t Forum::GetViewAction() {
    std::string view = kdx::vb::UCase(Context_->Config().GetTemplate("[page_forum]"));
    if (view.empty() || kdx::vb::EqualsNoCase(view, "[VIEW_FRAMELESS]")) return 1200;
    if (kdx::vb::EqualsNoCase(view, "[VIEW_TWOFRAMES]")) return 1210;
    if (kdx::vb::EqualsNoCase(view, "[VIEW_THREEFRAMES]")) return 1220;
    return 1230;
}

void Forum::ShowAdminHomePage(cContext& context, std::string_view templateName) {
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, templateName);
    context.Config().FillTemplates(page);
    context.ReplaceContextTokens(page);
    context.Write(page);
}

kdx::Status Forum::Let(std::string_view property, const kdx::Variant& value) {
    using kdx::vb::EqualsNoCase;
    if (EqualsNoCase(property, "ConnectionString")) {
        auto s = value.ToStr();
        if (!s)
            return kdx::Status::Error(kdx::err::kTypeMismatch, "Type mismatch: ConnectionString");
        connectionString_ = *s;
        return kdx::Status::Ok();
    }
    if (EqualsNoCase(property, "DebugToFile") || EqualsNoCase(property, "DebugToScreen")) {
        auto b = value.ToBool();
        if (!b)
            return kdx::Status::Error(kdx::err::kTypeMismatch,
                                      "Type mismatch: " + std::string(property));
        if (EqualsNoCase(property, "DebugToFile"))
            SetDebugToFile(*b);
        else
            SetDebugToScreen(*b);
        return kdx::Status::Ok();
    }
    return kdx::Status::Error(kdx::err::kInvalidArgument,
                              "Object doesn't support this property: " + std::string(property));
}

kdx::Status Forum::Get(std::string_view property, kdx::Variant& value) {
    using kdx::vb::EqualsNoCase;
    if (EqualsNoCase(property, "ConnectionString")) {
        value = kdx::Variant(connectionString_);
        return kdx::Status::Ok();
    }
    if (EqualsNoCase(property, "Version")) {
        value = kdx::Variant(Version());
        return kdx::Status::Ok();
    }
    return kdx::Status::Error(kdx::err::kInvalidArgument,
                              "Object doesn't support this property: " + std::string(property));
}

kdx::Status Forum::Call(std::string_view method, const std::vector<kdx::Variant>& /*args*/,
                        kdx::Variant& result) {
    if (kdx::vb::EqualsNoCase(method, "DoForum")) {
        DoForum();
        result = kdx::Variant();
        return kdx::Status::Ok();
    }
    return kdx::Status::Error(kdx::err::kInvalidArgument,
                              "Object doesn't support this method: " + std::string(method));
}

}  // namespace keldrix
