#include "support/forumdb.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ado/ado.h"

namespace kdx::test {

std::filesystem::path DemoMdbPath() {
    return ShareDir() / "masterdir" / "databases" / "demo.mdb";
}

ForumDb::ForumDb(Engine engine) : engine_(engine) {
    if (engine_ != Engine::SQLite)
        throw std::runtime_error("ForumDb: only the SQLite engine is available");
    const std::filesystem::path source = DemoMdbPath();
    if (!std::filesystem::is_regular_file(source))
        throw std::runtime_error("ForumDb: " + source.string() +
                                 " is missing (build the target kdx_install_data)");
    std::filesystem::create_directories(dir_.path() / "databases");
    path_ = dir_.path() / "databases" / "demo.mdb";
    std::filesystem::copy_file(source, path_);
    connectionString_ =
        "Provider=SQLite;Data Source=" + ado::ConnectionProperties::QuoteValue(path_.string());
}

ForumDb::~ForumDb() {
    // Pooled sessions on the file would outlive it otherwise.
    ado::ClearPool();
}

void ForumDb::Exec(std::string_view sql) const {
    ExecSql(connectionString_, sql);
}
Variant ForumDb::Value(std::string_view sql) const {
    return QueryValue(connectionString_, sql);
}
std::vector<std::vector<Variant>> ForumDb::Rows(std::string_view sql) const {
    return QueryRows(connectionString_, sql);
}

Status TryExecSql(std::string_view connectionString, std::string_view sql, int32_t* rowsAffected) {
    ado::Connection connection;
    Status s = connection.Open(connectionString);
    if (!s.ok()) return s;
    s = connection.Execute(sql, rowsAffected);
    connection.Close();
    return s;
}

void ExecSql(std::string_view connectionString, std::string_view sql) {
    Status s = TryExecSql(connectionString, sql);
    if (!s.ok()) ADD_FAILURE() << "SQL failed: " << s.ToString() << "\n  " << sql;
}

std::vector<std::vector<Variant>> QueryRows(std::string_view connectionString,
                                            std::string_view sql) {
    std::vector<std::vector<Variant>> rows;
    ado::Connection connection;
    Status s = connection.Open(connectionString);
    if (!s.ok()) {
        ADD_FAILURE() << "cannot open " << connectionString << ": " << s.ToString();
        return rows;
    }
    ado::Recordset rs;
    s = rs.Open(sql, connection);
    while (s.ok() && !rs.EOF()) {
        std::vector<Variant> row;
        for (size_t i = 0; i < rs.FieldCount(); ++i) row.push_back(rs.FieldAt(i)->Value());
        rows.push_back(std::move(row));
        s = rs.MoveNext();
    }
    if (!s.ok()) ADD_FAILURE() << "query failed: " << s.ToString() << "\n  " << sql;
    rs.Close();
    connection.Close();
    return rows;
}

Variant QueryValue(std::string_view connectionString, std::string_view sql) {
    auto rows = QueryRows(connectionString, sql);
    if (rows.empty() || rows.front().empty()) return Variant();
    return rows.front().front();
}

}  // namespace kdx::test
