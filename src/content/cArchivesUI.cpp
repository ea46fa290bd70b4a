#include "content/cArchivesUI.h"

#include <string>

#include "content/cArchivesBL.h"
#include "frame/AppError.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"
#include "platform/asp/asp.h"
#include "platform/variant/variant.h"

namespace keldrix {

void cArchivesUI::DispatchAction(cContext& context, int32_t& action) {
    switch (action) {
        case 7000:
            ShowTemplatePage(context, "[page_archive]");
            break;
        case 7010:
            DoArchiveOldThreads(context);
            context.SetActionID(context.InitialAction());
            break;
        default:
            break;
    }
}

void cArchivesUI::DoArchiveOldThreads(cContext& context) {
    // Archiving deletes live threads: it runs only for a posted form, never for a link. The
    // archive page's form posts a bare submit button, so a POST without fields counts too.
    auto* request = context.Request();
    const bool posted =
        context.HasPostedForm() ||
        (request &&
         kdx::vb::EqualsNoCase(request->ServerVariable("REQUEST_METHOD").value_or(""), "POST"));
    if (!posted) return;
    int32_t archived = 0;
    std::string failure = ErrorTextOf([&] { archived = cArchivesBL::ArchiveOldThreads(context); });
    if (failure.empty())
        context.SetNotice(archived == 0   ? "No thread was old enough to archive."
                          : archived == 1 ? "Archived 1 thread."
                                          : "Archived " + std::to_string(archived) + " threads.");
}

void cArchivesUI::ShowTemplatePage(cContext& context, std::string_view pageName) {
    context.SetPagePending(false);
    std::string page = mglobal::GetTemplateBody(context, pageName);
    context.FillPage(page);
    context.Write(page);
}

}  // namespace keldrix
