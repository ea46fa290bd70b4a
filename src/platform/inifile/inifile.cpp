#include "platform/inifile/inifile.h"

#include <fstream>
#include <sstream>

#include "platform/variant/variant.h"

namespace kdx::inifile {

namespace {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string Cut(std::string_view s) {
    return std::string(s.substr(0, kMaxValueLength));
}

}  // namespace

std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view defaultValue) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Cut(defaultValue);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string_view text = buffer.view();
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    const std::string_view wantSection = TrimBlanks(section);
    const std::string_view wantKey = TrimBlanks(key);
    bool inSection = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        const std::string_view line = TrimBlanks(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            inSection = vb::EqualsNoCase(TrimBlanks(line.substr(1, close - 1)), wantSection);
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!vb::EqualsNoCase(TrimBlanks(line.substr(0, eq)), wantKey)) continue;
        std::string_view value = TrimBlanks(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return Cut(value);
    }
    return Cut(defaultValue);
}

}  // namespace kdx::inifile
