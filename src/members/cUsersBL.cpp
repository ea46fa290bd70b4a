/*
 * Mints a random login proof, keeps only its SHA-256 digest in the user's row, and later tests a
 * presented proof against that digest. Each issue overwrites the digest before it, so an older
 * proof stops matching. The database check fetches the stored digest and leaves the comparison to
 * the check that takes a value already read.
 */
#include "members/cUsersBL.h"

#include <string>

#include "frame/AppError.h"
#include "frame/mglobal.h"
#include "platform/crypto/crypto.h"

namespace keldrix {

namespace {

// Upper-case digits fail too: the digest is taken over the text, so another letter case would hash
// differently.
bool IsLowerHex32(std::string_view proof) {
    if (proof.size() != 32) return false;
    for (char c : proof)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// Adds a column of KDXTUsers to a database made before it existed.
void cUsersBL::EnsureUserColumn(kdx::ado::Connection& connection, std::string_view column,
                                std::string_view type) {
    mglobal::EnsureColumn(connection, "KDXTUsers", column, type);
}

namespace {

void EnsureLoginProofColumn(kdx::ado::Connection& connection) {
    cUsersBL::EnsureUserColumn(connection, "LoginProof", "VARCHAR(64)");
}

}  // namespace

std::string cUsersBL::IssueLoginProof(kdx::ado::Connection& connection,
                                      std::string_view loginName) {
    ErrorKeeper errors;
    std::string proof = kdx::crypto::RandomHex(16);
    // Runs first because the UPDATE below names the column.
    errors.Step([&] { EnsureLoginProofColumn(connection); });
    errors.Step([&] {
        mglobal::ExecuteSQL(connection, "UPDATE KDXTUsers SET LoginProof='" +
                                            kdx::crypto::Sha256Hex(proof) + "' WHERE LoginName='" +
                                            mglobal::SqlQuote(loginName) + "'");
    });
    errors.RaiseIfFailed();
    return proof;
}

bool cUsersBL::IsValidLoginProof(kdx::ado::Connection& connection, std::string_view loginName,
                                 std::string_view proof) {
    // A malformed proof is turned away before the database is asked.
    if (!IsLowerHex32(proof)) return false;
    auto rs = mglobal::OpenRecordset(
        connection,
        "SELECT LoginProof FROM KDXTUsers WHERE LoginName='" + mglobal::SqlQuote(loginName) + "'",
        true);
    if (!rs || rs->EOF()) return false;
    return ProofMatches(rs->Value("LoginProof").AsString(), proof);
}

bool cUsersBL::ProofMatches(std::string_view stored, std::string_view proof) {
    // An empty digest matches no proof.
    if (stored.empty() || !IsLowerHex32(proof)) return false;
    return kdx::crypto::ConstantTimeEquals(kdx::crypto::Sha256Hex(proof), stored);
}

}  // namespace keldrix
