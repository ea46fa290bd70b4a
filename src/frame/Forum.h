// Forum: the one creatable class of the library (ProgID "KELDRIX2.Forum").
//
// An entry page creates one Forum per request. OnStartPage creates the request context;
// the page sets ConnectionString (and DebugToFile); OnEndPage serves the whole request:
// the context is initialised, one action is chosen, tested by the rights check, routed to
// the page class owning its range, dispatched a second time when the first dispatch only
// performed an operation (or once more as the error page, 100, when it failed), and the page
// ends with the closing comment. When the database does not open, the only output is
// "An error occured during the initialisation of KELDRIX.".
//
// Contract: no exception escapes OnEndPage; OnEndPage without OnStartPage writes nothing.
// The debug-to-file flag is per host thread and is never reset. One object serves one
// request on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/PageCache.h"
#include "frame/cContext.h"
#include "platform/companions/com.h"

namespace keldrix {

class Forum : public kdx::com::Object {
  public:
    static constexpr const char* kProgID = "KELDRIX2.Forum";
    static constexpr const char* kDefaultMakerAddress = "https://keldrix.example.org/";

    Forum();
    ~Forum() override;

    // The members of the automation interface, in its order.
    void DoForum() {}
    const std::string& ConnectionString() const { return connectionString_; }
    void SetConnectionString(std::string s) { connectionString_ = std::move(s); }
    void SetDebugToFile(bool on);
    void SetDebugToScreen(bool) {}
    std::string Version() const { return "2.0.14"; }
    void OnEndPage() override;
    void OnStartPage(kdx::asp::ScriptingContext& context) override;

    // Script access: Let "ConnectionString", "DebugToFile", "DebugToScreen"; Get
    // "ConnectionString", "Version"; Call "DoForum". Names ignore case.
    kdx::Status Let(std::string_view property, const kdx::Variant& value) override;
    kdx::Status Get(std::string_view property, kdx::Variant& value) override;
    kdx::Status Call(std::string_view method, const std::vector<kdx::Variant>& args,
                     kdx::Variant& result) override;

    // The maker's web address written in the closing comment (process-wide setting).
    static void SetMakerAddress(std::string address);
    static std::string MakerAddress();

    // The page class a range of actions is routed to, or "" when no range holds it.
    static std::string RouteName(int32_t action);
    // Replaces the dispatch operation of the range that holds action and answers the one it
    // replaced (nullptr when no range holds it). Not thread-safe: call before serving.
    using PageDispatch = void (*)(cContext&, int32_t&);
    static PageDispatch ReplaceRoute(int32_t action, PageDispatch dispatch);

    // A form posted by a page of another origin (cContext::IsFromOtherOrigin) changes
    // nothing: the error page is written and the answer is true. Called before any action.
    static bool RefuseOtherOrigin(cContext& context);

  private:
    void ProcessRequest();
    void DispatchAction(cContext& context, int32_t& action);
    int32_t GetViewAction();
    void ShowAdminHomePage(cContext& context, std::string_view templateName);

    std::string connectionString_;
    std::unique_ptr<PageRecorder> recorder_;  // between the host's context and Context_
    std::unique_ptr<cContext> Context_;
    bool faulted_ = false;  // a page class threw during this request
};

}  // namespace keldrix
