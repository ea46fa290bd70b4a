#include "frame/cUser.h"

#include <optional>
#include <string>

#include "frame/mglobal.h"
#include "members/cUsersBL.h"

namespace keldrix {

namespace {

std::string UserQuery(std::string_view loginName) {
    return "SELECT * FROM KDXTUsers WHERE LoginName='" + mglobal::SqlQuote(loginName) + "'";
}

// The value of a column, or nullopt when it is Null or the row has no such column.
std::optional<kdx::Variant> Column(const kdx::ado::Recordset& rs, std::string_view column) {
    kdx::Variant v = rs.Value(column);
    if (v.IsNull() || v.IsEmpty()) return std::nullopt;
    return v;
}

// The user row of the login name; nullopt inside when there is none, nullopt outside when
// the query fails.
std::optional<std::optional<cUser::Row>> QueryRow(kdx::ado::Connection& connection,
                                                  std::string_view loginName) {
    auto rs = mglobal::OpenRecordset(connection, UserQuery(loginName), true);
    if (!rs) return std::nullopt;
    if (rs->EOF()) return std::optional<cUser::Row>();
    cUser::Row row;
    auto text = [&](std::string_view column, std::optional<std::string>& field) {
        if (auto v = Column(*rs, column))
            if (auto s = v->ToStr()) field = std::move(*s);
    };
    auto date = [&](std::string_view column, std::optional<kdx::DateTime>& field) {
        if (auto v = Column(*rs, column))
            if (auto d = v->ToDate()) field = *d;
    };
    text("LoginName", row.loginName);
    text("FirstName", row.firstName);
    text("LastName", row.lastName);
    text("EMail", row.email);
    date("LastVisit", row.lastVisit);
    date("LastVisitAdmin", row.lastVisitAdmin);
    if (auto v = Column(*rs, "Approved")) row.approved = v->ToBool();
    if (auto v = Column(*rs, "PreferedView")) row.view = v->ToLong();
    row.loginProof = rs->Value("LoginProof").AsString();
    rs->Close();
    return std::optional<cUser::Row>(std::move(row));
}

}  // namespace

void cUser::Apply(const Row& row) {
    if (row.loginName) loginName_ = *row.loginName;
    if (row.firstName) firstName_ = *row.firstName;
    if (row.lastName) lastName_ = *row.lastName;
    if (row.email) email_ = *row.email;
    if (row.lastVisit) lastVisit_ = *row.lastVisit;
    if (row.lastVisitAdmin) lastVisitAdmin_ = *row.lastVisitAdmin;
    if (row.approved) approved_ = *row.approved;
    if (row.view) folderViewType_ = messageViewType_ = *row.view;
}

bool cUser::ReadRow(kdx::ado::Connection& connection, std::string_view loginName,
                    const std::string_view* proof, cConfig::KeptRows* kept) {
    std::optional<std::optional<Row>> row;
    if (kept) row = kept->Find(kept->users, loginName);
    if (!row) {
        row = QueryRow(connection, loginName);
        if (!row) return false;  // a failed query is not kept
        if (kept) kept->Add(kept->users, std::string(loginName), loginName, *row);
    }
    if (!*row) return false;
    if (proof && !cUsersBL::ProofMatches((*row)->loginProof, *proof)) return false;
    Apply(**row);
    return true;
}

void cUser::Load(kdx::ado::Connection& connection, std::string_view loginName) {
    if (!ReadRow(connection, loginName)) ReadRow(connection, "Anonymous");
}

void cUser::LoadSignedIn(kdx::ado::Connection& connection, std::string_view loginName,
                         std::string_view proof, cConfig::KeptRows* kept) {
    if (loginName.empty() || proof.empty() || !ReadRow(connection, loginName, &proof, kept))
        ReadRow(connection, "Anonymous", nullptr, kept);
}

void cUser::UpdateLastVisit(kdx::ado::Connection& connection, bool administration) {
    // The row is keyed by its login name; the stamp goes in as a bound value.
    std::string sql = std::string("UPDATE KDXTUsers SET ") +
                      (administration ? "LastVisitAdmin" : "LastVisit") + "=? WHERE LoginName=?";
    connection.Execute(sql, {kdx::Variant(kdx::vb::Now()), kdx::Variant(loginName_)});
}

}  // namespace keldrix
