// Archiving of old threads: every thread quiet for longer than its folder's MaxMsgAge (in
// days) is copied into KDXTArchiveMessages and removed from the live tables.
//
// Contract:
//  - ArchiveOldThreads needs an administrator; otherwise it changes nothing and throws the
//    refusal. It reads the roots once, then handles each thread on its own: a failure of one
//    thread leaves that thread as it was and the run goes on with the next (the last failure
//    is thrown at the end).
//  - A thread's age is the number of midnights between its last activity (the latest
//    DateCreated of the root and its replies at any depth) and now (kdx::vb::Now). It is old
//    when the age is greater than MaxMsgAge; a Null MaxMsgAge keeps every thread.
//  - One thread is archived in one transaction: every message of the tree is copied (an
//    archive row of the same id is replaced, so a System root archived before holds its
//    latest values), and only the messages copied are deleted, with their subscriptions,
//    attachment rows and files; System messages stay live. When a copy fails nothing of the
//    thread is deleted. The tree is read again after the copy, so a reply that arrived
//    meanwhile is copied too before anything goes.
//  - GetThreadLastDate / GetLatestReplyDate answer nullopt for a missing message / a message
//    without replies. Walks never visit a message twice.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/variant/variant.h"

namespace keldrix {

class cContext;

class cArchivesBL {
  public:
    // Answers how many threads it archived.
    static int32_t ArchiveOldThreads(cContext& context);
    static std::optional<kdx::DateTime> GetThreadLastDate(kdx::ado::Connection& connection,
                                                          int32_t messageID);
    static std::optional<kdx::DateTime> GetLatestReplyDate(kdx::ado::Connection& connection,
                                                           int32_t messageID);

  private:
    // Copies and deletes one thread; throws AppError when it was left as it was.
    static void ArchiveThread(cContext& context, int32_t rootID);
};

}  // namespace keldrix
