/*
 * Rewrites a statement in one left-to-right scan that copies quoted spans and comments unchanged
 * and replaces only date literals, the words True and False and, on request, the parameter marks.
 * A cheap pre-check lets a statement with nothing to change skip the scan, unless parameters must
 * be numbered. Each step of the scan consumes at least one character and appends either what it
 * read or its replacement, so the order of the text is kept.
 */
#include "platform/ado/sqltext.h"

#include <optional>

#include "platform/variant/variant.h"

namespace kdx::ado {

namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 name is not cut in two; the cast is needed
// because char may be signed.
bool IsWordStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool IsWordChar(char c) {
    return IsWordStart(c) || (c >= '0' && c <= '9') || c == '$';
}

// The common case needs no rewriting: no '#' and no word that may be True or False.
bool MayNeedTranslation(std::string_view sql) {
    if (sql.find('#') != std::string_view::npos) return true;
    // Written as i + 4 <= size because size - 4 would wrap around on a shorter text. A hit inside
    // a longer word, such as "Trueness", only costs a full scan.
    for (size_t i = 0; i + 4 <= sql.size(); ++i) {
        char c = UpperAscii(sql[i]);
        if ((c == 'T' && EqualsUpperAscii(sql.substr(i, 4), "TRUE")) ||
            (c == 'F' && i + 5 <= sql.size() && EqualsUpperAscii(sql.substr(i, 5), "FALSE")))
            return true;
    }
    return false;
}

}  // namespace

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The second argument must already be upper case, since only the first is folded.
bool EqualsUpperAscii(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (UpperAscii(word[i]) != upper[i]) return false;
    return true;
}

SqlTranslation TranslateSql(std::string_view sql, bool numberedParameters) {
    SqlTranslation t;
    // On this path spelledNames stays empty, as no words are read.
    if (!numberedParameters && !MayNeedTranslation(sql)) {
        t.text = std::string(sql);
        return t;
    }
    std::string& out = t.text;
    out.reserve(sql.size() + 16);
    size_t i = 0;
    const size_t n = sql.size();
    auto copyQuoted = [&](char close) {
        // From the opening character through the closing one; a doubled closing character
        // inside stands for itself.
        out += sql[i++];
        while (i < n) {
            char c = sql[i++];
            out += c;
            if (c == close) {
                // Brackets have no doubled form: the first ] ends the name, whereas 'it''s' is
                // copied as one text.
                if (close != ']' && i < n && sql[i] == close) {
                    out += sql[i++];
                    continue;
                }
                return;
            }
        }
    };
    while (i < n) {
        char c = sql[i];
        if (c == '\'') {
            copyQuoted('\'');
        } else if (c == '"') {
            copyQuoted('"');
        } else if (c == '`') {
            copyQuoted('`');
        } else if (c == '[') {
            copyQuoted(']');
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            size_t end = sql.find('\n', i);
            end = end == std::string_view::npos ? n : end;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t end = sql.find("*/", i + 2);
            end = end == std::string_view::npos ? n : end + 2;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '?' && numberedParameters) {
            out += '$';
            out += std::to_string(++t.parameters);
            ++i;
        } else if (c == '#') {
            size_t close = sql.find('#', i + 1);
            std::optional<DateTime> d;
            // For #2024-01-05# the distance is 11 and Parse gets the 10 characters in between. The
            // limit stops a lone # from pairing with one far away; if nothing parses, only the #
            // is copied and the scan goes on right after it.
            if (close != std::string_view::npos && close - i <= 40)
                d = DateTime::Parse(sql.substr(i + 1, close - i - 1));
            if (d) {
                out += '\'';
                out += d->Iso();
                out += '\'';
                i = close + 1;
            } else {
                out += c;
                ++i;
            }
        } else if (c >= '0' && c <= '9') {
            // A number (or a word that starts with digits) is copied whole.
            while (i < n && (IsWordChar(sql[i]) || sql[i] == '.')) out += sql[i++];
        } else if (IsWordStart(c)) {
            size_t start = i;
            bool capital = false;
            while (i < n && IsWordChar(sql[i])) {
                if (sql[i] >= 'A' && sql[i] <= 'Z') capital = true;
                ++i;
            }
            std::string_view word = sql.substr(start, i - start);
            // A qualified name (x.True) or a function call is not the keyword.
            size_t before = start;
            while (before > 0 && (sql[before - 1] == ' ' || sql[before - 1] == '\t')) --before;
            bool qualified = (before > 0 && sql[before - 1] == '.') || (i < n && sql[i] == '.') ||
                             (i < n && sql[i] == '(');
            if (!qualified && EqualsUpperAscii(word, "TRUE")) {
                out += '1';
            } else if (!qualified && EqualsUpperAscii(word, "FALSE")) {
                out += '0';
            } else {
                out.append(word);
                // Keywords typed in capitals land here too, and repeats are kept.
                if (capital) t.spelledNames.emplace_back(word);
            }
        } else {
            out += c;
            ++i;
        }
    }
    return t;
}

}  // namespace kdx::ado
