// The web-alias table ("KeldrixTools.WebDir"): which physical directory the host publishes
// under each alias (the first segment of a URL path), and its default page.
//
// The table lives in the registry store, one key per alias under kWebAliasKey with the
// values "Path" and "DefaultPage", so that the installer, the forum library and the host
// (other processes included) share it.
//
// Rules:
//  - An alias name is trimmed; it must then be non-empty, at most 255 characters, not "."
//    or "..", and hold no "/", "\", "?", "#" or control character. Names compare ignoring
//    case and keep the case of their creation.
//  - The directory must be an absolute path; a trailing "/" is dropped. The default page is
//    empty or a plain file name.
// Contract of WebAliases (thread-safe):
//  - Exists answers true when the alias is in the table (an invalid name never is).
//  - Create adds an alias; an alias already in the table answers err::kAlreadyExists, a bad
//    name, directory or page err::kInvalidArgument; nothing is changed on failure.
//  - Delete removes an alias; removing one that is not there succeeds (nothing to do).
//  - Find answers the alias, read from the store when it changed since the last call and
//    from memory otherwise, so a new alias is seen at once and a lookup costs little.
//    Lookup answers the same without copying it, from an immutable snapshot of the table
//    that each thread keeps a copy of: a lookup takes no lock and touches no memory that
//    other threads write. The snapshot is rebuilt only when the store's change stamp moves.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/companions/com.h"
#include "platform/registry/registry.h"
#include "platform/status.h"

namespace kdx::com {

inline constexpr const char* kWebAliasKey = "software\\Tessavine\\KeldrixTools\\WebDir";

struct WebAlias {
    std::string name;
    std::string directory;
    std::string defaultPage;
};

class WebAliases {
  public:
    // Over the machine store of the current state directory.
    WebAliases();
    explicit WebAliases(std::shared_ptr<registry::Store> store);

    bool Exists(std::string_view name);
    Status Create(std::string_view name, std::string_view directory, std::string_view defaultPage);
    Status Delete(std::string_view name);
    std::optional<WebAlias> Find(std::string_view name);
    std::shared_ptr<const WebAlias> Lookup(std::string_view name);
    Status List(std::vector<WebAlias>& out);

    // The trimmed name when it is a valid alias name, else nullopt.
    static std::optional<std::string> NormalizeName(std::string_view name);

  private:
    struct Snapshot {
        uint64_t stamp = 0;
        std::unordered_map<std::string, WebAlias> byName;  // lower-case name
    };
    // The table as of the store's current stamp.
    std::shared_ptr<const Snapshot> Current();

    std::shared_ptr<registry::Store> store_;
    const uint64_t id_;  // tells this table's thread copies from another table's
    std::mutex mu_;      // over latest_; taken only when the stamp moved
    std::shared_ptr<const Snapshot> latest_;
};

// The late-bound object "KeldrixTools.WebDir": ExistWebDirectory(alias) answers a Boolean;
// CreateWebVirtualDir(alias, directory, default page) and DeleteWebVirtualDir(alias) answer
// True, or a failure with the reason.
std::unique_ptr<Object> NewWebDirObject();

}  // namespace kdx::com
