// The outline view of folders and of messages: one walk over a ListTree that writes a row per
// item and opens only the rows on the open path.
//
// Contract:
//  - Each row gets, in place of "[expandtype]", its level's indent and then: the level's
//    collapse link filled from its first child when it is the open row of its level; the
//    expand link (with expandToken set to the path down to the row, then the first child's
//    tokens and the context's) when it has children; else the blank icon. With bareTopLevel
//    the top level's open and childless rows show the indent alone.
//  - rowOf(below, row) appends the row at the list's current position (below: its depth
//    under parentID); fillFromChild(link) fills a link with the tokens of the row the list
//    stands on, which is the first child (the walk puts the list back); prepare(at, path)
//    gives the level below an open row at depth at - 1; pageFull() ends the walk after a
//    top-level row.
//  - Rows deeper than ListTree::kMaxDepth are not opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/ListTree.h"
#include "content/PageText.h"
#include "frame/cContext.h"
#include "frame/mglobal.h"

namespace keldrix {

// Replaces each token in out from `from` on, left to right, as ReplaceToken does in a text of
// its own: a row is filled straight into the page and its "[expandtype]" set in place.
inline void ReplaceTokenFrom(std::string& out, size_t from, std::string_view token,
                             std::string_view value) {
    for (size_t hit = out.find(token, from); hit != std::string::npos;
         hit = out.find(token, hit + value.size()))
        out.replace(hit, token.size(), value);
}

template <class RowOf, class FillFromChild, class Prepare, class Full>
std::string WalkOutline(cContext& context, ListTree& list, int32_t parentID, int32_t level,
                        OutlineLevel first, std::string_view expandToken, const std::string& expand,
                        const std::string& blankIcon, bool bareTopLevel, RowOf&& rowOf,
                        FillFromChild&& fillFromChild, Prepare&& prepare, Full&& pageFull) {
    std::vector<OutlineLevel> levels;
    levels.push_back(std::move(first));
    std::string out;
    list.WalkTree(
        parentID,
        [&](int32_t below) {
            levels.resize(below + 1);
            const OutlineLevel& l = levels.back();
            const int32_t at = level + below;
            const size_t row = out.size();
            rowOf(below, out);
            const auto here = list.Position();
            const int32_t id = list.ID();
            const auto firstChild = list.FirstChild(id);
            auto childLink = [&](std::string link) {
                list.Goto(firstChild);
                fillFromChild(link);
                list.Goto(here);
                return link;
            };
            const std::string openPath = mglobal::AddListItem(l.path, std::to_string(id));
            const bool open = firstChild >= 0 && l.openID && *l.openID == id;
            const bool bare = bareTopLevel && at == 0;
            if (open) {
                ReplaceTokenFrom(out, row, "[expandtype]",
                                 bare ? l.indent : l.indent + childLink(l.collapse));
            } else if (firstChild >= 0) {
                std::string link = expand;
                ReplaceToken(link, expandToken, openPath);
                link = childLink(std::move(link));
                context.ReplaceContextTokens(link);
                ReplaceTokenFrom(out, row, "[expandtype]", l.indent + link);
            } else {
                ReplaceTokenFrom(out, row, "[expandtype]", bare ? l.indent : l.indent + blankIcon);
            }
            if (!open || at >= ListTree::kMaxDepth) return false;
            levels.push_back(prepare(at + 1, openPath));
            return true;
        },
        pageFull);
    return out;
}

}  // namespace keldrix
