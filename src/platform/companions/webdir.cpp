/*
 * Keeps web aliases, each a name with a directory and a default page, as keys below one registry
 * key, and offers them to scripts. Create and Delete write to the store and do not touch the
 * cached table; Lookup, Find and List go through Current, which notices a change by the store's
 * stamp and reloads. Exists and the existence check in Create ask the store directly. Names given
 * by callers pass through NormalizeName first, so one that fails it reaches no key.
 */
#include "platform/companions/webdir.h"

#include <atomic>

#include "platform/variant/variant.h"

namespace kdx::com {

namespace {

constexpr const char* kPathValue = "Path";
constexpr const char* kDefaultPageValue = "DefaultPage";

std::string AliasKey(const std::string& name) {
    return std::string(kWebAliasKey) + "\\" + name;
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

Status Invalid(std::string text) {
    return Status::Error(err::kInvalidArgument, std::move(text));
}

}  // namespace

namespace {
// Starts at 1, so the owner 0 of an unused thread copy matches no table.
uint64_t NextTableId() {
    static std::atomic<uint64_t> next{0};
    return ++next;
}
}  // namespace

WebAliases::WebAliases() : WebAliases(registry::Machine()) {}
WebAliases::WebAliases(std::shared_ptr<registry::Store> store)
    : store_(std::move(store)), id_(NextTableId()) {}

// Trims first, so " Forum " gives "Forum" and a name of blanks is refused. The case is kept, and
// the limit of 255 counts bytes after trimming.
std::optional<std::string> WebAliases::NormalizeName(std::string_view name) {
    std::string n = vb::Trim(name);
    if (n.empty() || n.size() > 255 || n == "." || n == "..") return std::nullopt;
    // A backslash is what AliasKey joins levels with, so one inside a name would point to a deeper
    // key.
    for (unsigned char c : n) {
        if (c == '/' || c == '\\' || c == '?' || c == '#' || c < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    return n;
}

// Answers the table for the store's present stamp, trying this thread's copy, then the shared one
// under the mutex, then the store. Snapshots are not changed once published, so callers read them
// without a lock.
std::shared_ptr<const WebAliases::Snapshot> WebAliases::Current() {
    // The stamp is read before the table, so a change made meanwhile moves it again and the
    // next lookup reloads.
    const uint64_t stamp = store_->ChangeStamp();
    // This thread's own copy, so that taking it counts uses on a line no other thread writes.
    struct Local {
        uint64_t owner = 0;
        std::shared_ptr<const Snapshot> snapshot;
    };
    thread_local Local local;
    // The thread's one copy serves whichever table was used last, so the id tells whose it is; an
    // address could be reused by a later table.
    if (local.owner == id_ && local.snapshot && local.snapshot->stamp == stamp) {
        return local.snapshot;
    }
    std::shared_ptr<const Snapshot> latest;
    {
        std::lock_guard lock(mu_);
        if (!latest_ || latest_->stamp != stamp) {
            auto fresh = std::make_shared<Snapshot>();
            std::vector<std::string> names;
            store_->EnumKeys(kWebAliasKey, names);
            for (const auto& name : names) {
                WebAlias a;
                a.name = name;
                a.directory = store_->GetString(AliasKey(name), kPathValue);
                a.defaultPage = store_->GetString(AliasKey(name), kDefaultPageValue);
                // An alias without a path is left out of the table, though Exists still reports
                // its key.
                if (a.directory.empty()) continue;
                fresh->byName[vb::LCase(name)] = std::move(a);
            }
            fresh->stamp = stamp;
            latest_ = std::move(fresh);
        }
        latest = latest_;
    }
    local.owner = id_;
    local.snapshot = std::make_shared<const Snapshot>(*latest);
    return local.snapshot;
}

std::shared_ptr<const WebAlias> WebAliases::Lookup(std::string_view name) {
    auto n = NormalizeName(name);
    if (!n) return nullptr;
    auto snap = Current();
    auto it = snap->byName.find(vb::LCase(*n));
    if (it == snap->byName.end()) return nullptr;
    // Shares the snapshot's lifetime: the entry stays valid while the caller holds it.
    return std::shared_ptr<const WebAlias>(snap, &it->second);
}

std::optional<WebAlias> WebAliases::Find(std::string_view name) {
    auto alias = Lookup(name);
    if (!alias) return std::nullopt;
    return *alias;
}

bool WebAliases::Exists(std::string_view name) {
    auto n = NormalizeName(name);
    if (!n) return false;
    return store_->KeyExists(AliasKey(*n));
}

Status WebAliases::Create(std::string_view name, std::string_view directory,
                          std::string_view defaultPage) {
    auto n = NormalizeName(name);
    if (!n) return Invalid("The web alias name '" + std::string(name) + "' is not valid");
    std::string dir(directory);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The loop above stops at one character, so "/srv/forum//" becomes "/srv/forum" and "/" stays.
    if (dir.empty() || dir.front() != '/') {
        return Invalid("The directory of a web alias must be an absolute path: '" + dir + "'");
    }
    std::string page = vb::Trim(defaultPage);
    if (!page.empty() && !IsPlainFileName(page)) {
        return Invalid("The default page '" + page + "' is not a file name");
    }
    std::string key = AliasKey(*n);
    if (store_->KeyExists(key)) {
        return Status::Error(err::kAlreadyExists, "The web alias " + *n + " already exists");
    }
    Status s = store_->CreateKey(key);
    if (s) s = store_->SetString(key, kDefaultPageValue, page);
    // The path is written last: an alias without a path is not served.
    if (s) s = store_->SetString(key, kPathValue, dir);
    // Undoes a half-made alias; the result of this delete is ignored and the first error is the
    // one answered.
    if (!s) store_->DeleteKey(key);
    return s;
}

Status WebAliases::Delete(std::string_view name) {
    auto n = NormalizeName(name);
    // A name that cannot exist counts as deleted, as does a missing key below, so deleting twice
    // succeeds.
    if (!n) return Status::Ok();
    Status s = store_->DeleteKey(AliasKey(*n));
    if (!s && s.number() == err::kNotFound) return Status::Ok();
    return s;
}

Status WebAliases::List(std::vector<WebAlias>& out) {
    out.clear();
    auto snap = Current();
    std::vector<std::string> names;
    Status s = store_->EnumKeys(kWebAliasKey, names);
    // The enumeration gives the order and the snapshot the values, so a name missing from either,
    // such as a key without a path, is left out.
    for (const auto& name : names) {
        auto it = snap->byName.find(vb::LCase(name));
        if (it != snap->byName.end()) out.push_back(it->second);
    }
    // Without the parent key there are no aliases, which is an empty list and not a failure.
    if (!s && s.number() == err::kNotFound) return Status::Ok();
    return s;
}

namespace {

std::string ArgText(const std::vector<Variant>& args, size_t i) {
    return i < args.size() ? args[i].AsString() : std::string();
}

class WebDirObject : public Object {
  public:
    Status Let(std::string_view property, const Variant&) override {
        return Unknown("property", property);
    }
    Status Get(std::string_view property, Variant&) override {
        return Unknown("property", property);
    }
    Status Call(std::string_view method, const std::vector<Variant>& args,
                Variant& result) override {
        if (vb::EqualsNoCase(method, "ExistWebDirectory")) {
            if (args.size() != 1) return WrongArgs(method);
            result = Variant(aliases_.Exists(ArgText(args, 0)));
            return Status::Ok();
        }
        if (vb::EqualsNoCase(method, "CreateWebVirtualDir")) {
            if (args.size() != 3) return WrongArgs(method);
            Status s = aliases_.Create(ArgText(args, 0), ArgText(args, 1), ArgText(args, 2));
            // On failure the result is set to False and the status is returned as well, so its
            // description reaches the caller.
            result = Variant(s.ok());
            return s;
        }
        if (vb::EqualsNoCase(method, "DeleteWebVirtualDir")) {
            if (args.size() != 1) return WrongArgs(method);
            Status s = aliases_.Delete(ArgText(args, 0));
            result = Variant(s.ok());
            return s;
        }
        return Unknown("method", method);
    }

  private:
    static Status Unknown(const char* kind, std::string_view name) {
        return Status::Error(
            err::kInvalidArgument,
            "KeldrixTools.WebDir has no " + std::string(kind) + " '" + std::string(name) + "'");
    }
    static Status WrongArgs(std::string_view method) {
        return Status::Error(err::kInvalidArgument,
                             "Wrong number of arguments for " + std::string(method));
    }

    // The methods above use only calls that go straight to the store, so a new object never loads
    // the table.
    WebAliases aliases_;
};

}  // namespace

std::unique_ptr<Object> NewWebDirObject() {
    return std::make_unique<WebDirObject>();
}

}  // namespace kdx::com
