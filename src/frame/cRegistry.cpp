#include "frame/cRegistry.h"

#include <utility>

#include "platform/variant/variant.h"

namespace keldrix {

using kdx::registry::Value;
using kdx::registry::ValueType;

cRegistry::cRegistry() : store_(kdx::registry::Machine()) {}

cRegistry::cRegistry(std::shared_ptr<kdx::registry::Store> store) : store_(std::move(store)) {}

kdx::registry::Store* cRegistry::StoreFor(HKey root) const {
    return root == HKey::LocalMachine ? store_.get() : nullptr;
}

bool cRegistry::CreateKey(HKey root, std::string_view keyPath) {
    auto* store = StoreFor(root);
    return store && store->CreateKey(keyPath).ok();
}

void cRegistry::DeleteKey(HKey root, std::string_view keyPath) {
    auto* store = StoreFor(root);
    // The store removes the sub-keys with the key; a missing key is nothing to do.
    if (store) store->DeleteKey(keyPath);
}

bool cRegistry::SetStringValue(HKey root, std::string_view keyPath, std::string_view valueName,
                               std::string& value) {
    if (value.empty()) value.assign(1, ' ');  // an empty text is stored as one blank
    auto* store = StoreFor(root);
    if (!store || !store->KeyExists(keyPath)) return false;
    return store->SetValue(keyPath, valueName, ValueType::String, value).ok();
}

std::optional<std::vector<std::string>> cRegistry::EnumKeys(HKey root, std::string_view keyPath) {
    auto* store = StoreFor(root);
    if (!store) return std::nullopt;
    std::vector<std::string> names;
    if (!store->EnumKeys(keyPath, names).ok() || names.empty()) return std::nullopt;
    return names;
}

std::optional<mglobal::PairList> cRegistry::EnumValues(HKey root, std::string_view keyPath) {
    auto* store = StoreFor(root);
    if (!store) return std::nullopt;
    std::vector<kdx::registry::NamedValue> values;
    if (!store->EnumValues(keyPath, values).ok() || values.empty()) return std::nullopt;
    mglobal::PairList pairs;
    pairs.reserve(values.size());
    for (auto& v : values) {
        std::string data = v.value.type == ValueType::String ? kdx::vb::Trim(v.value.data)
                                                             : std::move(v.value.data);
        pairs.emplace_back(std::move(v.name), std::move(data));
    }
    return pairs;
}

bool cRegistry::KeyExists(HKey root, std::string_view keyPath, uint32_t /*access*/) {
    auto* store = StoreFor(root);
    return store && store->KeyExists(keyPath);
}

std::string cRegistry::GetStringValue(HKey root, std::string_view keyPath,
                                      std::string_view valueName) {
    auto* store = StoreFor(root);
    if (!store) return std::string();
    Value value;
    if (!store->GetValue(keyPath, valueName, value).ok()) return std::string();
    return kdx::vb::Trim(value.data);
}

bool cRegistry::SetBinaryValue(HKey root, std::string_view keyPath, std::string_view valueName,
                               const std::vector<uint8_t>& bytes) {
    auto* store = StoreFor(root);
    if (!store || !store->KeyExists(keyPath)) return false;
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return store->SetValue(keyPath, valueName, ValueType::Binary, data).ok();
}

Value cRegistry::GetValueAndType(HKey root, std::string_view keyPath, std::string_view valueName) {
    Value value;
    auto* store = StoreFor(root);
    if (!store || !store->GetValue(keyPath, valueName, value).ok()) return Value();
    if (value.type == ValueType::String) value.data = kdx::vb::Trim(value.data);
    return value;
}

}  // namespace keldrix
