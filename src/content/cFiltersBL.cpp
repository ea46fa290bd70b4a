#include "content/cFiltersBL.h"

#include "frame/AppError.h"
#include "frame/mglobal.h"
#include "members/cSecurityBL.h"

namespace keldrix {

using kdx::Variant;
using kdx::ado::Connection;
using kdx::ado::Recordset;

namespace {

int32_t SizeOf(Recordset& rs, std::string_view column) {
    kdx::ado::Field* f = rs.Fields(column);
    return f ? f->DefinedSize() : 0;
}

// ASCII letters folded to lower case; the length and every other byte stay, so positions in
// the folded text are positions in the original.
std::string Folded(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

void cFiltersBL::AddFilter(const cUser& user, Connection& connection, std::string_view word,
                           std::string_view replacement) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    if (word.empty()) {
        // An empty word matches nothing; a row for it would only clutter the list.
        keeper.Fail(AppErrorNumber, "The forbidden word is empty - Operation canceled");
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        auto rs =
            mglobal::OpenUpdatableRecordset(connection, "SELECT * FROM KDXTFilters WHERE 1=0");
        ThrowIfFailed(rs->AddNew());
        ThrowIfFailed(rs->SetField("Word", Variant(CutToColumn(word, SizeOf(*rs, "Word")))));
        ThrowIfFailed(rs->SetField("ReplaceWith",
                                   Variant(CutToColumn(replacement, SizeOf(*rs, "ReplaceWith")))));
        kdx::Status stored = rs->Update();
        if (!stored.ok()) rs->CancelUpdate();
        rs->Close();
        ThrowIfFailed(stored);
    });
    keeper.RaiseIfFailed();
}

cFiltersBL::FilterList cFiltersBL::ReadFilters(Connection& connection) {
    FilterList filters;
    auto rs = mglobal::OpenRecordset(connection, "SELECT * FROM KDXTFilters", true);
    if (!rs) return filters;
    while (!rs->EOF()) {
        Variant word = rs->Value("Word");
        Variant with = rs->Value("ReplaceWith");
        if (!word.IsNull() && !word.IsEmpty() && !with.IsNull() && !with.IsEmpty())
            filters.emplace_back(word.AsString(), with.AsString());
        if (!rs->MoveNext().ok()) break;
    }
    rs->Close();
    return filters;
}

void cFiltersBL::ApplyFilterList(const FilterList& filters, std::string& text) {
    for (const auto& [word, with] : filters) {
        if (word.empty()) continue;  // an empty word would match everywhere and never end
        const std::string folded = Folded(text);
        const std::string needle = Folded(word);
        size_t at = folded.find(needle);
        if (at == std::string::npos) continue;
        std::string out;
        out.reserve(text.size() + with.size());
        size_t from = 0;
        while (at != std::string::npos) {
            out.append(text, from, at - from);
            out += with;
            from = at + needle.size();
            at = folded.find(needle, from);
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
}

void cFiltersBL::ApplyFilters(Connection& connection, std::string& text) {
    ApplyFilterList(ReadFilters(connection), text);
}

void cFiltersBL::DeleteFilter(const cUser& user, Connection& connection, std::string_view word) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        mglobal::ExecuteSQL(connection,
                            "DELETE FROM KDXTFilters WHERE Word='" + mglobal::SqlQuote(word) + "'");
    });
    keeper.RaiseIfFailed();
}

void cFiltersBL::UpdateFilter(const cUser& user, Connection& connection, std::string_view word,
                              std::string_view replacement) {
    ErrorKeeper keeper;
    if (!cSecurityBL::IsAdministrator(connection, user.LoginName())) {
        keeper.Refuse();
        keeper.RaiseIfFailed();
    }
    keeper.Step([&] {
        auto rs = mglobal::OpenUpdatableRecordset(
            connection, "Select * from KDXTFilters WHERE Word='" + mglobal::SqlQuote(word) + "'");
        if (rs->EOF()) {
            rs->Close();
            throw AppError(kdx::ado::kErrNoCurrentRecord,
                           "Either BOF or EOF is True, or the current record has been deleted. "
                           "Requested operation requires a current record.");
        }
        ThrowIfFailed(rs->SetField("ReplaceWith",
                                   Variant(CutToColumn(replacement, SizeOf(*rs, "ReplaceWith")))));
        kdx::Status stored = rs->Update();
        if (!stored.ok()) rs->CancelUpdate();
        rs->Close();
        ThrowIfFailed(stored);
    });
    keeper.RaiseIfFailed();
}

std::unique_ptr<Recordset> cFiltersBL::GetFilter(Connection& connection, std::string_view word) {
    return mglobal::OpenRecordset(
        connection, "SELECT * from KDXTFilters WHERE word='" + mglobal::SqlQuote(word) + "'", true);
}

std::unique_ptr<Recordset> cFiltersBL::GetFilterList(const cUser& /*user*/, Connection& connection,
                                                     std::string_view sortColumn, bool descending) {
    std::string sql = "Select * from KDXTFilters";
    // The clause names the column itself, never the request's text.
    for (const char* column : {"Word", "ReplaceWith"}) {
        if (kdx::vb::EqualsNoCase(sortColumn, column)) {
            sql += std::string(" Order by ") + column + (descending ? " DESC" : " ASC");
            break;
        }
    }
    return mglobal::OpenRecordset(connection, sql, false);
}

std::string cFiltersBL::CutToColumn(std::string_view text, int32_t size) {
    if (size <= 0) return std::string(text);
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a UTF-8 sequence starts a new character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == static_cast<size_t>(size)) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

}  // namespace keldrix
