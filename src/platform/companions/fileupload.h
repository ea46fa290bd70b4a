// Storing the file posted with a request ("KeldrixTools.FileUpload").
//
// The file is the first file part of the multipart/form-data body that carries a file (a
// non-empty file name or content), or the part of the given form field (ignoring case).
// Contract of both functions:
//  - Success only when the whole file was stored under the target: it is written to a
//    temporary file in the target's directory and then linked into place without replacing,
//    so a reader never sees half a file and an existing file is never overwritten.
//  - Refused (a failure, nothing stored): no file posted, an empty file, a file larger than
//    kdx::state::UploadLimit(), a target that already exists, a target path that is not
//    absolute or holds a "." or ".." segment. The target's directory is created when it is
//    missing and its parent exists (the forum's "upload" directory).
//  - StoreUploadedFileIn also refuses a file name that is not a plain name (empty, "." or
//    "..", or holding "/" or a control character), so the file lands inside `directory`.
// Thread-safe: concurrent uploads to distinct names all succeed; to one name, one succeeds.
#pragma once

#include <string_view>

#include "platform/asp/asp.h"
#include "platform/companions/com.h"
#include "platform/status.h"

namespace kdx::com {

// The file part that the two functions below store; nullptr when none was posted.
const asp::UploadedFile* PostedFile(const asp::Request& request, std::string_view fieldName = "");

Status StoreUploadedFile(const asp::Request& request, std::string_view targetPath,
                         std::string_view fieldName = "");
Status StoreUploadedFileIn(const asp::Request& request, std::string_view directory,
                           std::string_view fileName, std::string_view fieldName = "");

// The late-bound object "KeldrixTools.FileUpload": UploadFile(context, target path[, field])
// (or UploadFile(target path)) answers True when the file is stored and False when it is
// refused. The request is the one of the page that created the object (OnStartPage), else
// the one published on this thread (asp::CurrentContext); without either the call fails.
std::unique_ptr<Object> NewFileUploadObject();

}  // namespace kdx::com
