// The template cache of one request: the bodies of the KDXTConfigs rows whose System is 0.
//
// Contract:
//  - LoadTemplates reads every cached row with one query, once per object (a second call
//    does nothing). Names and bodies have their token runs lower-cased; keys compare ignoring
//    case; when two rows share a name the first one returned stays. A failed query leaves the
//    cache empty.
//  - GetTemplate answers the cached body, or "" when none.
//  - FillTemplates replaces, left to right, each token "[name]" that names a cached row with a
//    non-empty body by that body, filled in turn; the scan goes on after the inserted body.
//    A "[" inside a bracketed run belongs to that run. A token nobody fills stays as it is.
//    Filling nested deeper than kMaxFillDepth leaves the token unfilled there (a template
//    that holds its own token would otherwise recurse without end), and once the filled text
//    passes kMaxFilledSize no further template is inserted (one holding its own token twice
//    would otherwise double at every level).
// Creating and destroying the object writes the debug lines of mglobal::DebugLog.
// Not thread-safe: one request, one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ado/ado.h"

namespace keldrix {

class cConfig {
  public:
    static constexpr int kMaxFillDepth = 32;
    // Filled text past this size inserts no further template.
    static constexpr size_t kMaxFilledSize = 8u << 20;

    cConfig();
    ~cConfig();
    cConfig(const cConfig&) = delete;
    cConfig& operator=(const cConfig&) = delete;

    void LoadTemplates(kdx::ado::Connection& connection);
    std::string GetTemplate(std::string_view name) const;
    void FillTemplates(std::string& text) const;
    size_t Count() const { return templates_.size(); }

  private:
    const std::string* Find(std::string_view name) const;
    void Fill(std::string_view text, std::string& out, int depth) const;

    std::unordered_map<std::string, std::string> templates_;  // key: name lower-cased
};

}  // namespace keldrix
