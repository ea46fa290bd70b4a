// The connected user of one request: a KDXTUsers row, or the predefined user "Anonymous".
//
// Contract:
//  - Fields start empty, zero, False (stamps: the zero date, 1899-12-30 00:00:00).
//  - Load reads the row of the login name (any text: it stands in SQL quoted); when there is
//    no such row, or the query fails, it reads "Anonymous". A Null column or a missing row
//    leaves the field as it was. Never fails.
//  - UpdateLastVisit stamps LastVisitAdmin (administration true) or LastVisit of this user's
//    row with the current time (kdx::vb::Now); the object's own stamps do not change; a
//    failure leaves the row as it was and is not reported.
//  - LoadSignedIn, given the rows kept for the request's state of the database (cConfig::Rows),
//    takes the row from there when it was read at that state, and keeps what it reads; the
//    proof is checked on each call.
//  - SetLastVisit / SetLastVisitAdmin / SetFolderViewType / SetMessageViewType change only
//    the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/cConfig.h"
#include "platform/ado/ado.h"
#include "platform/variant/variant.h"

namespace keldrix {

class cUser {
  public:
    using Row = cConfig::UserRow;

    bool Approved() const { return approved_; }
    const std::string& FirstName() const { return firstName_; }
    const std::string& LastName() const { return lastName_; }
    const std::string& EMail() const { return email_; }
    int32_t FolderViewType() const { return folderViewType_; }
    void SetFolderViewType(int32_t v) { folderViewType_ = v; }
    int32_t MessageViewType() const { return messageViewType_; }
    void SetMessageViewType(int32_t v) { messageViewType_ = v; }
    const kdx::DateTime& LastVisit() const { return lastVisit_; }
    void SetLastVisit(const kdx::DateTime& d) { lastVisit_ = d; }
    const kdx::DateTime& LastVisitAdmin() const { return lastVisitAdmin_; }
    void SetLastVisitAdmin(const kdx::DateTime& d) { lastVisitAdmin_ = d; }
    const std::string& LoginName() const { return loginName_; }

    void UpdateLastVisit(kdx::ado::Connection& connection, bool administration);
    void Load(kdx::ado::Connection& connection, std::string_view loginName);
    // Loads the member when `proof` is the member's current login proof, else Anonymous; the
    // proof is checked on the member's row as read for the rest (one query).
    void LoadSignedIn(kdx::ado::Connection& connection, std::string_view loginName,
                      std::string_view proof, cConfig::KeptRows* kept = nullptr);

  private:
    // With `proof`, a row whose login proof does not match counts as none.
    bool ReadRow(kdx::ado::Connection& connection, std::string_view loginName,
                 const std::string_view* proof = nullptr, cConfig::KeptRows* kept = nullptr);
    void Apply(const Row& row);

    std::string loginName_;
    std::string firstName_;
    std::string lastName_;
    std::string email_;
    kdx::DateTime lastVisit_;
    kdx::DateTime lastVisitAdmin_;
    bool approved_ = false;
    int32_t folderViewType_ = 0;
    int32_t messageViewType_ = 0;
};

}  // namespace keldrix
