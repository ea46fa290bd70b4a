// The machine-wide registry store: the HKEY_LOCAL_MACHINE hive kept in one SQLite file.
//
// Keys form a tree under one root. A key path is a text of names separated by "\"
// ("software\Tessavine\keldrix2"); empty names (a leading, trailing or doubled "\") are
// skipped, so "" and "\" name the root itself. Key and value names compare ignoring case
// (ASCII) and keep the case in which they were first written.
//
// Contract of Store:
//  - CreateKey creates the key and every missing parent; it succeeds when the key exists
//    afterwards (also when it existed before).
//  - KeyExists answers whether the key exists (the root always does).
//  - DeleteKey removes the key with all its sub-keys and values; a missing key answers
//    err::kNotFound. The root cannot be deleted (err::kInvalidArgument).
//  - SetValue writes a value of an existing key (it never creates the key: a missing key
//    answers err::kNotFound); an existing value of that name is replaced, type included.
//    The data is stored exactly as given: the blank-for-empty and trimming rules belong to
//    the library's registry wrapper, not to the store.
//  - GetValue answers the value with its type; a missing key or value answers err::kNotFound
//    and leaves `out` with type None.
//  - DeleteValue removes one value; a missing key or value answers err::kNotFound.
//  - EnumKeys / EnumValues list the direct sub-keys / the values of a key in name order
//    (ignoring case); a missing key answers err::kNotFound and an empty list.
//  - ChangeStamp answers a number that differs from any earlier answer whenever the store's
//    content may have changed since (by this process or another); callers cache on it.
//    It is meant to be asked on every request: it reads two counters shared through a
//    small file beside the store ("<store>.stamp", moved by every writer of every process)
//    and runs no statement, unless a write is under way.
// Every operation is one short transaction; a store object is thread-safe, and several
// processes may use the same file at once (writers wait for each other up to a timeout).
// A store whose file could not be opened answers that failure from every operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kdx::registry {

// The registry's own type codes.
enum class ValueType : uint32_t {
    None = 0,
    String = 1,  // REG_SZ
    Binary = 3,  // REG_BINARY
};

struct Value {
    ValueType type = ValueType::None;
    std::string data;  // the text, or the bytes of a binary value
};

struct NamedValue {
    std::string name;
    Value value;
};

class Store {
  public:
    virtual ~Store() = default;
    virtual Status CreateKey(std::string_view path) = 0;
    virtual bool KeyExists(std::string_view path) = 0;
    virtual Status DeleteKey(std::string_view path) = 0;
    virtual Status SetValue(std::string_view path, std::string_view name, ValueType type,
                            std::string_view data) = 0;
    virtual Status GetValue(std::string_view path, std::string_view name, Value& out) = 0;
    virtual Status DeleteValue(std::string_view path, std::string_view name) = 0;
    virtual Status EnumKeys(std::string_view path, std::vector<std::string>& names) = 0;
    virtual Status EnumValues(std::string_view path, std::vector<NamedValue>& values) = 0;
    virtual uint64_t ChangeStamp() = 0;

    // Conveniences over the operations above.
    Status SetString(std::string_view path, std::string_view name, std::string_view text) {
        return SetValue(path, name, ValueType::String, text);
    }
    // The text of a value ("" when it is missing or not a text).
    std::string GetString(std::string_view path, std::string_view name);
};

// Opens (creating when missing, mode 0600) the store file at `path`.
std::unique_ptr<Store> OpenStore(const std::string& path);

// The machine store of this process: the file at kdx::state::RegistryPath(), opened once per
// path and shared. Never null; when the file cannot be opened every operation fails.
std::shared_ptr<Store> Machine();

// Splits a key path into its names (empty names skipped).
std::vector<std::string> SplitKeyPath(std::string_view path);

}  // namespace kdx::registry
