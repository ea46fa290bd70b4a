// The page of the host's own answers (401, 403, 404, 405, 413, 500 and the like): a whole
// HTML document in the forum's look, standing alone, since the answer may come from outside
// any forum and may not load a forum's stylesheet.
#pragma once

#include <string>
#include <string_view>

namespace kdx::host {

// The page for an answer with that status and its reason line ("404 Not Found"). The reason
// is written HTML-encoded; the page says in plain words what the status means and offers the
// way to the start page. Never fails.
std::string AnswerPage(int status, std::string_view reason);

// A whole page in the same look: the title (HTML-encoded) as its heading, then `main`, HTML
// written as it is; `style` adds rules of the page's own.
std::string StandalonePage(std::string_view title, std::string_view main,
                           std::string_view style = "");

}  // namespace kdx::host
