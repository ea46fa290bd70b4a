// What one request's kept things stand on, checked by the same rule everywhere: a kept copy
// (the visitors' pages, the templates and layouts, the folder facts) is used only while
// everything it was made from still answers the same. The database's counters and the request
// values are compared by the caches themselves; this object holds the two parts that belong
// to the request:
//  - Unwritten: the request has not written to its database since the object was made (once
//    it has, what it still shows is read after the write, never from a kept copy);
//  - the clock: a rule bound to time that let the page through (a sign-in window) names the
//    first moment it would refuse; Until answers the earliest such moment, and a kept page is
//    served only before it.
// One object serves one request on one thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ado/ado.h"
#include "platform/variant/variant.h"

namespace keldrix {

class Freshness {
  public:
    explicit Freshness(const kdx::ado::Connection& connection)
        : connection_(connection), writeCount_(connection.WriteCount()) {}

    bool Unwritten() const { return connection_.WriteCount() == writeCount_; }
    // A rule that holds only before `moment` let this request through.
    void BoundBy(const kdx::DateTime& moment) {
        if (!until_ || kdx::vb::DateDiffMinutes(moment, *until_) > 0) until_ = moment;
    }
    const std::optional<kdx::DateTime>& Until() const { return until_; }
    // Whether something made under the bound `until` (a whole minute) may still be used at
    // `now`.
    static bool Holds(const std::optional<kdx::DateTime>& until, const kdx::DateTime& now) {
        return !until || kdx::vb::DateDiffMinutes(*until, now) < 0;
    }

  private:
    const kdx::ado::Connection& connection_;
    const uint64_t writeCount_;
    std::optional<kdx::DateTime> until_;
};

}  // namespace keldrix
