// Starting another program in the background, without a shell and without waiting.
//
// Contract of Spawn(program, arguments, pid):
//  - program is an absolute path; it is run directly (no shell, no PATH search) with argv[0]
//    the program path and argv[1..] the arguments, each passed as one argument whatever it
//    holds, and the caller's environment.
//  - The child's standard input, output and error are /dev/null; it inherits no other open
//    file of the caller, starts with the default signal dispositions and an empty signal
//    mask, and runs in a session of its own (a terminal's signals to the caller do not reach
//    it).
//  - Answers once the program is running (or failed to start): a missing or non-executable
//    program is a failure naming it (err::kNotFound, err::kAccessDenied). It never waits
//    for the child to end.
//  - Every child is reaped when it ends (a detached thread waits for it), so none is left a
//    zombie; the caller must not wait for it. pid, when given, receives the child's id.
// Thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/status.h"

namespace kdx::process {

Status Spawn(const std::string& program, const std::vector<std::string>& arguments,
             pid_t* pid = nullptr);

}  // namespace kdx::process
