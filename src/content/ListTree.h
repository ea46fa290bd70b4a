// A list of rows that forms a tree through one key column (ParentID of folders, ReplyToID of
// messages), as the folder and message pages walk it.
//
// Contract:
//  - Built over a client-side static recordset (not owned): reads the list once, notes for
//    each key the bookmark of the first row holding it, and puts the list back on its first
//    row. The walks then find a row's first child without a search and go back to a
//    remembered row by bookmark, so a page runs no query per row.
//  - A forward-only or missing list has no index: FirstChild answers -1 and only the linear
//    walk is possible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ado/ado.h"

namespace keldrix {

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

  private:
    kdx::ado::Recordset* list_;
    std::string keyColumn_;
    bool hasRows_ = false;
    std::unordered_map<int32_t, Bookmark> firstChild_;
};

}  // namespace keldrix
