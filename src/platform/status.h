// The result of a platform call: success, or a failure with a number and a text.
// Platform layers return a Status (or a value and a Status); they never print and never exit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kdx {

class Status {
public:
    Status() = default;  // success
    static Status Ok() { return Status(); }
    static Status Error(int32_t number, std::string description) {
        Status s;
        s.ok_ = false;
        s.number_ = number;
        s.description_ = std::move(description);
        return s;
    }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    int32_t number() const { return number_; }
    const std::string& description() const { return description_; }
    // "number - description", the text form every level of the library reports.
    std::string ToString() const {
        return ok_ ? std::string() : std::to_string(number_) + " - " + description_;
    }

private:
    bool ok_ = true;
    int32_t number_ = 0;
    std::string description_;
};

// Error numbers shared by the platform layers (the values callers of the original saw).
namespace err {
constexpr int32_t kFail = -2147467259;             // unspecified failure (E_FAIL)
constexpr int32_t kInvalidArgument = -2147024809;  // E_INVALIDARG
constexpr int32_t kNotFound = -2147024894;         // file or key not found
constexpr int32_t kAccessDenied = -2147024891;     // E_ACCESSDENIED
constexpr int32_t kAlreadyExists = -2147024713;    // file or key already exists
constexpr int32_t kTypeMismatch = 13;              // VB "Type mismatch"
constexpr int32_t kOverflow = 6;                   // VB "Overflow"
}  // namespace err

}  // namespace kdx
