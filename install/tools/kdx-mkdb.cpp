// kdx-mkdb OUTPUT SQLFILE...: builds the forum database OUTPUT by running the SQL files in the
// order given, in one transaction, into a temporary file beside OUTPUT that is renamed over it
// once every statement has run. A failing statement stops the build with the file, the line
// and the SQLite message, and leaves OUTPUT as it was. An UPDATE or DELETE that changes no row
// fails too: in seed data it always means a mistyped key.
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return static_cast<bool>(in) || in.eof();
}

int LineOf(std::string_view text, size_t offset) {
    int line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') ++line;
    return line;
}

// The offset of the first character at or after i that is neither blank nor in a comment.
size_t SkipBlanksAndComments(std::string_view sql, size_t i) {
    while (i < sql.size()) {
        if (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n') {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (sql.substr(i, 2) == "/*") {
            size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

// The first word of a statement, upper-cased.
std::string FirstWord(std::string_view sql) {
    std::string word;
    for (size_t i = SkipBlanksAndComments(sql, 0);
         i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i)
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
    return word;
}

// Runs every statement of one file; prints the failure and answers false.
bool RunFile(sqlite3* db, const std::string& path) {
    std::string text;
    if (!ReadFile(path, text)) {
        std::fprintf(stderr, "kdx-mkdb: %s: cannot read the file\n", path.c_str());
        return false;
    }
    const char* start = text.c_str();
    const char* p = start;
    while (*p) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db, p, -1, &stmt, &tail);
        // Report the line of the statement itself, past the blanks and comments before it.
        size_t offset = SkipBlanksAndComments(text, static_cast<size_t>(p - start));
        if (rc != SQLITE_OK) {
            std::fprintf(stderr, "%s:%d: error: %s\n", path.c_str(), LineOf(text, offset),
                         sqlite3_errmsg(db));
            sqlite3_finalize(stmt);
            return false;
        }
        if (!stmt) {  // only blanks or comments were left
            p = tail;
            continue;
        }
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        std::string_view sql(p, static_cast<size_t>(tail - p));
        std::string word = FirstWord(sql);
        if (rc != SQLITE_DONE) {
            std::fprintf(stderr, "%s:%d: error: %s\n", path.c_str(), LineOf(text, offset),
                         sqlite3_errmsg(db));
            sqlite3_finalize(stmt);
            return false;
        }
        if ((word == "UPDATE" || word == "DELETE") && sqlite3_changes(db) == 0) {
            std::fprintf(stderr, "%s:%d: error: the statement changed no row\n", path.c_str(),
                         LineOf(text, offset));
            sqlite3_finalize(stmt);
            return false;
        }
        sqlite3_finalize(stmt);
        p = tail;
    }
    return true;
}

bool Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::fprintf(stderr, "kdx-mkdb: %s: %s\n", sql, message ? message : "failed");
    sqlite3_free(message);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kdx-mkdb OUTPUT SQLFILE...\n");
        return 2;
    }
    const std::filesystem::path output = argv[1];
    std::error_code ec;
    if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), ec);
    const std::filesystem::path temp =
        output.string() + ".tmp" + std::to_string(static_cast<long>(getpid()));
    std::filesystem::remove(temp, ec);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "kdx-mkdb: %s: %s\n", temp.c_str(),
                     db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        std::filesystem::remove(temp, ec);
        return 1;
    }
    bool ok = Exec(db, "BEGIN");
    for (int i = 2; ok && i < argc; ++i) ok = RunFile(db, argv[i]);
    ok = ok && Exec(db, "COMMIT") && Exec(db, "VACUUM");
    if (sqlite3_close(db) != SQLITE_OK) ok = false;
    if (ok) {
        std::filesystem::rename(temp, output, ec);
        if (ec) {
            std::fprintf(stderr, "kdx-mkdb: cannot rename %s to %s: %s\n", temp.c_str(),
                         output.c_str(), ec.message().c_str());
            ok = false;
        }
    }
    if (!ok) std::filesystem::remove(temp, ec);
    return ok ? 0 : 1;
}
