// A list of rows that forms a tree through one key column (ParentID of folders, ReplyToID of
// messages), as the folder and message pages walk it.
//
// Contract:
//  - Built over a client-side static recordset (not owned): reads the list once, notes for
//    each key the bookmark of the first row holding it, and puts the list back on the row it
//    stood on (its first row when it stood on none). The walks then find a row's first child
//    without a search and go back to a remembered row by bookmark, so a page runs no query per row.
//  - A forward-only or missing list has no index: FirstChild answers -1 and only the linear
//    walk is possible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ado/ado.h"

namespace keldrix {

// The ids of a tree in pre-order from root (a node, then the tree of each child in the order
// childrenOf(id) gives them), each once, so that a cycle in the data ends the walk; with a
// stack of its own, so that a tree of any depth is walked.
template <class ChildrenOf>
std::vector<int32_t> PreOrderIDs(int32_t root, ChildrenOf&& childrenOf) {
    std::vector<int32_t> ids;
    std::unordered_set<int32_t> visited;
    std::vector<int32_t> pending{root};
    while (!pending.empty()) {
        const int32_t id = pending.back();
        pending.pop_back();
        if (!visited.insert(id).second) continue;
        ids.push_back(id);
        const std::vector<int32_t> children = childrenOf(id);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return ids;
}

class ListTree {
  public:
    using Bookmark = kdx::ado::Recordset::Bookmark;
    // The page walks go no deeper, whatever rows a damaged or hostile tree holds: a row's
    // indent grows with its depth, so a deeper chain would make a page too large to write.
    static constexpr int32_t kMaxDepth = 1000;

    ListTree(kdx::ado::Recordset* list, std::string_view keyColumn);

    kdx::ado::Recordset* List() const { return list_; }
    // The list stands on a row.
    bool OnRow() const;
    // The list holds at least one row.
    bool HasRows() const { return hasRows_; }
    // The bookmark of the first row, in list order, whose key is key; -1 when none.
    Bookmark FirstChild(int32_t key) const;
    // Moves to the row of the bookmark; false (list unchanged) when it is no row.
    bool Goto(Bookmark bookmark);
    Bookmark Position() const;
    // Key and ID of the current row (0 when unreadable).
    int32_t Key() const;
    int32_t ID() const;
    // Leaves the list past its last row, so that a walk from here lists nothing.
    void MoveToEnd();
    // The number of rows below key at every depth, each row once; the list is then on its
    // first row. 0 without an index.
    int32_t CountBelow(int32_t key);

    // Walks the rows below key in tree order (a row, then the rows below it), from the list's
    // current row on, with a stack of its own, so that a tree of any depth is walked whole; a
    // row met again (a damaged tree) is passed over, so no cycle keeps the walk going.
    // visit(depth) handles the current row (depth 0 directly below key) and answers whether
    // to walk the rows below it; once a row of depth 0 is done with all below it, ended()
    // answering true ends the walk there.
    template <class Visit, class Ended>
    void WalkTree(int32_t key, Visit&& visit, Ended&& ended) {
        struct Level {
            int32_t key;
            Bookmark here;  // the row whose rows below are being walked
        };
        std::vector<Level> levels;
        std::unordered_set<int32_t> visited;
        while (true) {
            if (OnRow() && Key() == key) {
                const int32_t id = ID();
                if (!visited.insert(id).second) {
                    list_->MoveNext();
                    continue;
                }
                const bool top = levels.empty();
                const bool below = visit(static_cast<int32_t>(levels.size()));
                const Bookmark here = Position();
                if (below && Goto(FirstChild(id))) {
                    levels.push_back({key, here});
                    key = id;
                    continue;
                }
                if (top && ended()) return;
                list_->MoveNext();
                continue;
            }
            // The rows of this level are walked: back to the row they belong to.
            if (levels.empty()) return;
            const Level back = levels.back();
            levels.pop_back();
            key = back.key;
            Goto(back.here);
            if (levels.empty() && ended()) return;
            list_->MoveNext();
        }
    }

  private:
    kdx::ado::Recordset* list_;
    std::string keyColumn_;
    // The key and ID columns of a static list, found once: Key and ID are asked for every row
    // a walk passes.
    kdx::ado::Field* key_ = nullptr;
    kdx::ado::Field* id_ = nullptr;
    bool hasRows_ = false;
    std::unordered_map<int32_t, Bookmark> firstChild_;
};

}  // namespace keldrix
