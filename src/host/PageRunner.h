// The page runner: runs an entry page (".asp" file) against a scripting context.
//
// Text outside "<% %>" is written as it stands. Inside, one statement per line:
//   Set x = Server.CreateObject("PROGID")   creates the object and calls its OnStartPage
//   x.Property = literal                    text in double quotes ("" for a quote), True,
//                                           False or a number; sets the property (Let)
//   Response.Buffer = True|False
//   Set x = Nothing                         forgets the name (the page still ends the object)
//   Dim x, y / Option Explicit / ' comment / Rem comment / blank lines   (nothing to do)
// and "<%@ ... %>" directives are skipped. Anything else is an error.
// At the end of the page every object gets OnEndPage, in creation order, and is released.
//
// Errors (a statement the runner does not understand, an unknown ProgID, a property the
// object refuses, an exception from an object) end the page with the error page: status
// 500 naming the page's virtual path and line, in place of what was held (after output was
// already sent, the error text is appended). Statements are all read before the page runs,
// so a syntax error writes nothing else. No exception leaves Run.
//
// Parsed pages are cached by path, size and modification time. Thread-safe.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "host/HttpContext.h"

namespace kdx::host {

struct Page;

class PageRunner {
  public:
    PageRunner();
    ~PageRunner();

    // The size and modification time of a page file, as a stat of it answered.
    struct Stamp {
        int64_t size = -1;
        int64_t mtimeNs = 0;
    };
    static Stamp StampOf(const struct stat& st);

    // Runs the page at `physicalPath` (named `virtualPath` in error pages) and finishes the
    // response. `stamp`: the file's, when the caller has just looked at it (else it is looked
    // at here).
    void Run(const std::string& physicalPath, const std::string& virtualPath, HttpContext& context,
             std::optional<Stamp> stamp = std::nullopt);

    // The text the page at `physicalPath` sets a property to (the first "x.Property = ..."
    // naming it, ignoring case); nothing when the page cannot be read or sets none.
    std::optional<std::string> PropertyText(const std::string& physicalPath,
                                            std::string_view property);

    // Parses page text; on failure answers null and sets `error` to "line N: reason".
    static std::shared_ptr<const Page> Parse(const std::string& text, std::string& error);

  private:
    std::shared_ptr<const Page> Load(const std::string& path, std::string& error,
                                     std::optional<Stamp> stamp = std::nullopt);

    struct Cached;
    std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<Cached>> cache_;
};

// Text made safe to stand in HTML.
std::string HtmlEscape(std::string_view text);

}  // namespace kdx::host
