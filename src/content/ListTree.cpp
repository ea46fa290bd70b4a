/*
 * Indexes the first row of each key in a recordset, so that a walk reaches a row's children by
 * bookmark. The constructor builds the index, FirstChild looks a key up, Goto moves there, and Key
 * and ID read the row reached. They share the caller's one cursor. Rows with the same key must
 * stand together, as CountBelow ends a level at the first row with another key.
 */
#include "content/ListTree.h"

#include <unordered_set>
#include <vector>

namespace keldrix {

using kdx::ado::Recordset;

ListTree::ListTree(Recordset* list, std::string_view keyColumn)
    : list_(list), keyColumn_(keyColumn) {
    if (!list_ || !list_->IsOpen()) {
        list_ = nullptr;
        return;
    }
    hasRows_ = !(list_->BOF() && list_->EOF());
    if (!hasRows_ || list_->RecordCount() < 0) return;  // forward-only: no index
    key_ = list_->Fields(keyColumn_);
    id_ = list_->Fields("ID");
    const bool onRow = OnRow();
    const Bookmark here = onRow ? list_->GetBookmark() : -1;
    // try_emplace keeps the first bookmark of a key: for rows with keys 0, 1, 1 the index holds
    // the first row for 0 and the second for 1.
    for (list_->MoveFirst(); !list_->EOF(); list_->MoveNext())
        firstChild_.try_emplace(Key(), list_->GetBookmark());
    if (!onRow || !Goto(here)) list_->MoveFirst();
}

bool ListTree::OnRow() const {
    return list_ && !list_->BOF() && !list_->EOF();
}

ListTree::Bookmark ListTree::FirstChild(int32_t key) const {
    auto it = firstChild_.find(key);
    return it == firstChild_.end() ? -1 : it->second;
}

bool ListTree::Goto(Bookmark bookmark) {
    // A -1 from FirstChild is refused before SetBookmark, so callers may pass its answer on
    // unchecked.
    return list_ && bookmark >= 0 && list_->SetBookmark(bookmark).ok();
}

ListTree::Bookmark ListTree::Position() const {
    return list_ ? list_->GetBookmark() : -1;
}

int32_t ListTree::Key() const {
    if (!OnRow()) return 0;
    return key_ ? key_->Value().AsLong(0) : list_->Value(keyColumn_).AsLong(0);
}

int32_t ListTree::ID() const {
    if (!OnRow()) return 0;
    return id_ ? id_->Value().AsLong(0) : list_->Value("ID").AsLong(0);
}

void ListTree::MoveToEnd() {
    if (!list_ || list_->EOF()) return;
    if (list_->RecordCount() >= 0) {
        list_->MoveLast();
        list_->MoveNext();
    } else {
        // A MoveNext that fails also ends the loop, which could otherwise spin on a row it never
        // leaves.
        while (!list_->EOF() && list_->MoveNext().ok()) {
        }
    }
}

int32_t ListTree::CountBelow(int32_t key) {
    // A walk with its own stack, so that a tree of any depth is counted; a row met again (a
    // damaged tree) is counted once and its rows below are not walked twice.
    int32_t n = 0;
    std::unordered_set<int32_t> visited;
    std::vector<int32_t> pending{key};
    while (!pending.empty()) {
        const int32_t parent = pending.back();
        pending.pop_back();
        if (!Goto(FirstChild(parent))) continue;
        for (; OnRow() && Key() == parent; list_->MoveNext()) {
            const int32_t id = ID();
            if (!visited.insert(id).second) continue;
            ++n;
            pending.push_back(id);
        }
    }
    if (list_ && hasRows_) list_->MoveFirst();
    return n;
}

}  // namespace keldrix
