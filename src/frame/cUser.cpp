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

void ReadText(const kdx::ado::Recordset& rs, std::string_view column, std::string& field) {
    if (auto v = Column(rs, column))
        if (auto s = v->ToStr()) field = *s;
}

void ReadDate(const kdx::ado::Recordset& rs, std::string_view column, kdx::DateTime& field) {
    if (auto v = Column(rs, column))
        if (auto d = v->ToDate()) field = *d;
}

}  // namespace

bool cUser::ReadRow(kdx::ado::Connection& connection, std::string_view loginName,
                    const std::string_view* proof) {
    auto rs = mglobal::OpenRecordset(connection, UserQuery(loginName), true);
    if (!rs || rs->EOF()) return false;
    if (proof && !cUsersBL::ProofMatches(rs->Value("LoginProof").AsString(), *proof)) return false;
    ReadText(*rs, "LoginName", loginName_);
    ReadText(*rs, "FirstName", firstName_);
    ReadText(*rs, "LastName", lastName_);
    ReadText(*rs, "EMail", email_);
    ReadDate(*rs, "LastVisit", lastVisit_);
    ReadDate(*rs, "LastVisitAdmin", lastVisitAdmin_);
    if (auto v = Column(*rs, "Approved"))
        if (auto b = v->ToBool()) approved_ = *b;
    if (auto v = Column(*rs, "PreferedView")) {
        if (auto view = v->ToLong()) {
            folderViewType_ = *view;
            messageViewType_ = *view;
        }
    }
    return true;
}

void cUser::Load(kdx::ado::Connection& connection, std::string_view loginName) {
    if (!ReadRow(connection, loginName)) ReadRow(connection, "Anonymous");
}

void cUser::LoadSignedIn(kdx::ado::Connection& connection, std::string_view loginName,
                         std::string_view proof) {
    if (loginName.empty() || proof.empty() || !ReadRow(connection, loginName, &proof))
        ReadRow(connection, "Anonymous");
}

void cUser::UpdateLastVisit(kdx::ado::Connection& connection, bool administration) {
    // The row is keyed by its login name; the stamp goes in as a bound value.
    std::string sql = std::string("UPDATE KDXTUsers SET ") +
                      (administration ? "LastVisitAdmin" : "LastVisit") + "=? WHERE LoginName=?";
    connection.Execute(sql, {kdx::Variant(kdx::vb::Now()), kdx::Variant(loginName_)});
}

}  // namespace keldrix
