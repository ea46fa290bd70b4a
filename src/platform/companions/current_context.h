// The scripting context of the page being run on this thread.
//
// The host's page runner publishes the context of the request it runs (CurrentContextScope)
// so that a companion created by the library, rather than by the page, can still reach the
// request ("KeldrixTools.FileUpload" reads the posted file through it).
//
// Contract: CurrentContext answers the context published on the calling thread, or nullptr.
// A scope restores the previous value when it ends. Per thread; no locking needed.
#pragma once

#include "platform/asp/asp.h"

namespace kdx::asp {

void SetCurrentContext(ScriptingContext* context);
ScriptingContext* CurrentContext();

class CurrentContextScope {
  public:
    explicit CurrentContextScope(ScriptingContext* context) : previous_(CurrentContext()) {
        SetCurrentContext(context);
    }
    ~CurrentContextScope() { SetCurrentContext(previous_); }
    CurrentContextScope(const CurrentContextScope&) = delete;
    CurrentContextScope& operator=(const CurrentContextScope&) = delete;

  private:
    ScriptingContext* previous_;
};

}  // namespace kdx::asp
