// Creation of the library's scriptable objects by ProgID, as the page runner and the library
// ask for them ("KELDRIX2.Forum", "KeldrixTools.WebDir", "KeldrixTools.FileUpload").
//
// Contract:
//  - RegisterClass stores a creator under a ProgID (ignoring case); a later registration of the
//    same ProgID replaces the earlier one. Thread-safe.
//  - CreateObject answers a new object, or nullptr when the ProgID is unknown. Thread-safe;
//    each object is then used by one thread.
//  - Object::Let sets a script property from a literal; an unknown property answers a failure
//    whose description names it. OnStartPage / OnEndPage are the page events the host calls
//    (when the page creates the object, and when the page ends).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asp/asp.h"
#include "platform/status.h"
#include "platform/variant/variant.h"

namespace kdx::com {

class Object {
public:
    virtual ~Object() = default;
    virtual Status Let(std::string_view property, const Variant& value) = 0;
    virtual Status Get(std::string_view property, Variant& value) = 0;
    // A late-bound method call (the companions' methods); unknown methods answer a failure.
    virtual Status Call(std::string_view method, const std::vector<Variant>& args,
                        Variant& result) = 0;
    virtual void OnStartPage(asp::ScriptingContext& /*context*/) {}
    virtual void OnEndPage() {}
};

using Creator = std::function<std::unique_ptr<Object>()>;

void RegisterClass(std::string_view progId, Creator creator);
std::unique_ptr<Object> CreateObject(std::string_view progId);

// Registers the companions "KeldrixTools.WebDir" and "KeldrixTools.FileUpload".
void RegisterPlatformClasses();

}  // namespace kdx::com
