/*
 * Keeps a process-wide table of creators that RegisterClass fills and CreateObject reads, both
 * under the table's mutex. The platform's own ProgIDs are found only after RegisterPlatformClasses
 * has run, since nothing here registers them by itself.
 */
#include "platform/companions/com.h"

#include <map>
#include <mutex>

#include "platform/companions/fileupload.h"
#include "platform/companions/webdir.h"
#include "platform/variant/variant.h"

namespace kdx::com {

namespace {

struct Factory {
    std::mutex mu;
    std::map<std::string, Creator> creators;  // by lower-case ProgID
};

Factory& TheFactory() {
    static Factory f;
    return f;
}

}  // namespace

void RegisterClass(std::string_view progId, Creator creator) {
    auto& f = TheFactory();
    std::lock_guard lock(f.mu);
    f.creators[vb::LCase(progId)] = std::move(creator);
}

std::unique_ptr<Object> CreateObject(std::string_view progId) {
    Creator creator;
    {
        auto& f = TheFactory();
        std::lock_guard lock(f.mu);
        auto it = f.creators.find(vb::LCase(progId));
        if (it == f.creators.end() || !it->second) return nullptr;
        // Copied so the creator runs unlocked; it may then create or register classes itself
        // without deadlocking on the mutex.
        creator = it->second;
    }
    return creator();
}

void RegisterPlatformClasses() {
    RegisterClass("KeldrixTools.WebDir", [] { return NewWebDirObject(); });
    RegisterClass("KeldrixTools.FileUpload", [] { return NewFileUploadObject(); });
}

}  // namespace kdx::com
