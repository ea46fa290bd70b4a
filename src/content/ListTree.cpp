#include "content/ListTree.h"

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
    for (; !list_->EOF(); list_->MoveNext()) firstChild_.try_emplace(Key(), list_->GetBookmark());
    list_->MoveFirst();
}

bool ListTree::OnRow() const {
    return list_ && !list_->BOF() && !list_->EOF();
}

ListTree::Bookmark ListTree::FirstChild(int32_t key) const {
    auto it = firstChild_.find(key);
    return it == firstChild_.end() ? -1 : it->second;
}

bool ListTree::Goto(Bookmark bookmark) {
    return list_ && bookmark >= 0 && list_->SetBookmark(bookmark).ok();
}

ListTree::Bookmark ListTree::Position() const {
    return list_ ? list_->GetBookmark() : -1;
}

int32_t ListTree::Key() const {
    return OnRow() ? list_->Value(keyColumn_).AsLong(0) : 0;
}

int32_t ListTree::ID() const {
    return OnRow() ? list_->Value("ID").AsLong(0) : 0;
}

void ListTree::MoveToEnd() {
    if (!list_ || list_->EOF()) return;
    if (list_->RecordCount() >= 0) {
        list_->MoveLast();
        list_->MoveNext();
    } else {
        while (!list_->EOF() && list_->MoveNext().ok()) {
        }
    }
}

int32_t ListTree::CountBelow(int32_t key) {
    const int32_t n = CountBelow(key, 0);
    if (list_ && hasRows_) list_->MoveFirst();
    return n;
}

int32_t ListTree::CountBelow(int32_t key, int32_t depth) {
    if (depth > kMaxDepth || !Goto(FirstChild(key))) return 0;
    int32_t n = 0;
    while (OnRow() && Key() == key) {
        const Bookmark here = Position();
        ++n;
        n += CountBelow(ID(), depth + 1);
        Goto(here);
        list_->MoveNext();
    }
    return n;
}

}  // namespace keldrix
