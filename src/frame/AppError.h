// The one way business operations fail.
//
// Contract:
//  - An operation that fails throws AppError: a number and a description. The text that
//    callers show is Text(): the number in decimal, " - ", the description.
//  - The application error number is AppErrorNumber (-2147216504). A refused right is raised
//    as AppError(AppErrorNumber, kInsufficientRights) in place of the refused work.
//  - A business operation runs every step even after one failed: it wraps each step in
//    ErrorKeeper::Step (or records a failure with Fail), and ends with RaiseIfFailed, which
//    throws AppError(AppErrorNumber, Text() of the last failure) when one is pending. Each
//    level that passes a failure on so puts its number and " - " in front of the text once.
//  - Page handlers catch what reaches them and put its Text() into cContext::ErrorMessage;
//    ErrorTextOf does that catch in one line.
// Any other std::exception met inside a step is kept as a failure with AppErrorNumber and its
// what() text, so a fault in one step never skips the steps after it.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/status.h"

namespace keldrix {

constexpr int32_t AppErrorNumber = -2147216504;
inline constexpr const char* kInsufficientRights =
    "You can't perform this task because you don't have sufficient rights";
// A post that asked to attach a file where its poster may not: the message is stored, the
// file is not asked for.
inline constexpr const char* kAttachRefusedAfterPost =
    "Your message has been posted, but you do not have the right to attach a file to it in "
    "this folder";

class AppError : public std::runtime_error {
  public:
    AppError(int32_t number, std::string description)
        : std::runtime_error(std::to_string(number) + " - " + description),
          number_(number),
          description_(std::move(description)) {}
    int32_t Number() const { return number_; }
    const std::string& Description() const { return description_; }
    // "number - description".
    std::string Text() const { return what(); }

  private:
    int32_t number_;
    std::string description_;
};

// A failed platform call as the step's failure, with the provider's own number and text.
inline void ThrowIfFailed(const kdx::Status& status) {
    if (!status.ok()) throw AppError(status.number(), status.description());
}

// Throws AppError(AppErrorNumber, description).
[[noreturn]] inline void RaiseAppError(std::string description) {
    throw AppError(AppErrorNumber, std::move(description));
}

// A failed platform call raised the way ExecuteSQL raises a database failure:
// AppError(AppErrorNumber, "number - description").
inline void RaiseFailure(const kdx::Status& status) {
    if (!status.ok()) RaiseAppError(status.ToString());
}

// Keeps the last failure of an operation while its steps go on.
class ErrorKeeper {
  public:
    // Runs one step; a failure it throws is kept (replacing an earlier one) and not rethrown.
    template <class F>
    void Step(F&& step) {
        try {
            std::forward<F>(step)();
        } catch (const AppError& e) {
            Fail(e.Number(), e.Description());
        } catch (const std::exception& e) {
            Fail(AppErrorNumber, e.what());
        }
    }
    void Fail(int32_t number, std::string description) {
        failed_ = true;
        number_ = number;
        description_ = std::move(description);
    }
    // The refusal of a right, in place of the refused work.
    void Refuse() { Fail(AppErrorNumber, kInsufficientRights); }
    bool Failed() const { return failed_; }
    // "number - description" of the last failure, or "" when none.
    std::string LastText() const {
        return failed_ ? std::to_string(number_) + " - " + description_ : std::string();
    }
    // Ends the operation: throws AppError(AppErrorNumber, LastText()) when a failure is kept.
    void RaiseIfFailed() const {
        if (failed_) throw AppError(AppErrorNumber, LastText());
    }

  private:
    bool failed_ = false;
    int32_t number_ = 0;
    std::string description_;
};

// Runs f; answers "" when it succeeds, else the Text() of what it threw (other exceptions
// as AppErrorNumber with their what()). Page handlers put the answer into ErrorMessage.
template <class F>
std::string ErrorTextOf(F&& f) {
    try {
        std::forward<F>(f)();
        return std::string();
    } catch (const AppError& e) {
        return e.Text();
    } catch (const std::exception& e) {
        return std::to_string(AppErrorNumber) + " - " + e.what();
    }
}

}  // namespace keldrix
