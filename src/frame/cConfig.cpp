#include "frame/cConfig.h"

#include "frame/mglobal.h"
#include "platform/variant/variant.h"

namespace keldrix {

cConfig::cConfig() {
    mglobal::DebugLog("Enter in: cConfig_Class_Initialize");
}

cConfig::~cConfig() {
    mglobal::DebugLog("Enter in: cConfig_Class_Terminate");
    templates_.clear();
    mglobal::DebugLog("Exit from: cConfig_Class_Terminate");
}

void cConfig::LoadTemplates(kdx::ado::Connection& connection) {
    if (!templates_.empty()) return;
    auto rs = mglobal::OpenRecordset(connection,
                                     "SELECT Body, Name FROM KDXTConfigs WHERE System=0", true);
    if (!rs) return;
    for (; !rs->EOF(); rs->MoveNext()) {
        std::string name = rs->Value("Name").AsString();
        std::string body = rs->Value("Body").AsString();
        mglobal::LowerCaseTokens(name);
        mglobal::LowerCaseTokens(body);
        templates_.try_emplace(kdx::vb::LCase(name), std::move(body));
    }
}

const std::string* cConfig::Find(std::string_view name) const {
    auto it = templates_.find(kdx::vb::LCase(name));
    return it == templates_.end() ? nullptr : &it->second;
}

std::string cConfig::GetTemplate(std::string_view name) const {
    const std::string* body = Find(name);
    return body ? *body : std::string();
}

void cConfig::FillTemplates(std::string& text) const {
    if (templates_.empty() || text.find('[') == std::string::npos) return;
    std::string out;
    out.reserve(text.size() * 2);
    Fill(text, out, 0);
    text = std::move(out);
}

// Appends text to out with its template tokens filled. Past kMaxFillDepth the tokens of
// the text stay as they are.
void cConfig::Fill(std::string_view text, std::string& out, int depth) const {
    size_t done = 0;  // text[0, done) is already in out
    size_t p1 = text.find('[');
    while (p1 != std::string_view::npos) {
        size_t p2 = text.find(']', p1 + 1);
        if (p2 == std::string_view::npos) break;
        // A template that holds its own token twice doubles at every level: past the size
        // bound the tokens stay too, so the request goes on.
        const std::string* body = depth < kMaxFillDepth && out.size() < kMaxFilledSize
                                      ? Find(text.substr(p1, p2 - p1 + 1))
                                      : nullptr;
        if (body && !body->empty()) {
            out.append(text, done, p1 - done);
            Fill(*body, out, depth + 1);
            done = p2 + 1;
        }
        p1 = text.find('[', p2 + 1);
    }
    out.append(text, done, std::string_view::npos);
}

}  // namespace keldrix
