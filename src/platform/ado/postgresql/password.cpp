// The password of a registered server database, read from the machine store.
#include <filesystem>

#include "platform/ado/postgresql/postgresql.h"
#include "platform/crypto/crypto.h"
#include "platform/registry/registry.h"
#include "platform/state.h"
#include "platform/variant/variant.h"

namespace kdx::ado::postgresql {

namespace {

constexpr const char kProductKey[] = "software\\Tessavine\\keldrix2";
constexpr const char kDefaultPort[] = "5432";

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

ServerAddress SplitServerAddress(std::string_view server, std::string_view port) {
    ServerAddress a{std::string(server), std::string(port)};
    std::string& host = a.host;
    if (size_t colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
        a.port = host.substr(colon + 1);
        host.resize(colon);
    } else if (host.size() > 2 && host.front() == '[') {
        size_t close = host.find(']');
        if (close != std::string::npos) {
            if (close + 2 < host.size() && host[close + 1] == ':') a.port = host.substr(close + 2);
            host = host.substr(1, close - 1);
        }
    }
    return a;
}

std::optional<std::string> RegisteredPassword(std::string_view forum, const ServerAddress& server,
                                              std::string_view database, std::string_view user) {
    // A forum name is one key name: a backslash would lead to another key of the store.
    if (forum.empty() || forum.find('\\') != std::string_view::npos || database.empty() ||
        database.find('\\') != std::string_view::npos)
        return std::nullopt;
    // No installation state, or no store yet: nothing registered (and no store is created).
    if (state::Directory().empty()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(state::RegistryPath(), ec)) return std::nullopt;
    std::shared_ptr<registry::Store> store = registry::Machine();
    // Every text value of the registration reads trimmed, as the forum's registry reads it.
    auto text = [&store](const std::string& key, std::string_view name) {
        return vb::Trim(store->GetString(key, name));
    };
    const std::string path = std::string(kProductKey) + "\\" + std::string(forum) +
                             "\\databases\\" + std::string(database);
    if (!store->KeyExists(path)) return std::nullopt;
    // The password goes only to the server and role it was registered for.
    if (text(path, "UserName") != user) return std::nullopt;
    ServerAddress registered = SplitServerAddress(text(path, "ServerName"), "");
    const std::string wantedPort = server.port.empty() ? kDefaultPort : server.port;
    if (!SameText(registered.host, server.host) ||
        (registered.port.empty() ? kDefaultPort : registered.port) != wantedPort)
        return std::nullopt;

    registry::Value value;
    if (!store->GetValue(path, "Password", value).ok()) return std::nullopt;
    // A text value is a clear password, trimmed like every text value.
    if (value.type == registry::ValueType::String) return text(path, "Password");
    if (value.type != registry::ValueType::Binary) return std::nullopt;
    crypto::MachineKey key;
    if (!crypto::MachineKey::Load(state::MachineKeyPath(), key).ok()) return std::nullopt;
    // Protected with another machine's key (or damaged): no password of this machine.
    return key.Unprotect(std::vector<uint8_t>(value.data.begin(), value.data.end()));
}

}  // namespace kdx::ado::postgresql
