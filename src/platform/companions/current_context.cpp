/*
 * Keeps one context pointer per thread, not owned and null until set on that thread.
 */
#include "platform/companions/current_context.h"

namespace kdx::asp {

namespace {
thread_local ScriptingContext* t_current = nullptr;
}  // namespace

void SetCurrentContext(ScriptingContext* context) {
    t_current = context;
}
ScriptingContext* CurrentContext() {
    return t_current;
}

}  // namespace kdx::asp
