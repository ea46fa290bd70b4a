// File-system operations the library needs: copy and delete directory trees, list
// sub-directories, read and write whole text files, read a text file line by line.
//
// Contract: every function answers a Status (numbers from status.h: err::kNotFound for a
// missing path, err::kAlreadyExists for a file that may not be replaced, err::kAccessDenied,
// err::kInvalidArgument, else err::kFail) whose description names the path; none throws.
// Texts are bytes: no code-page conversion and no line-end conversion on write.
//  - CopyTree(from, to, overwrite): copies every file and directory below `from` into `to`,
//    creating `to` and the directories on the way. With overwrite false the copy fails when a
//    file to be written exists already, reporting that file; this is checked before anything
//    is written, so a refused copy leaves `to` as it was. With overwrite true existing files of
//    the same name are replaced; files of `to` that `from` lacks stay. Copying a tree into
//    itself is refused.
//  - DeleteTree(path): removes a directory with everything below it, read-only entries
//    included. A missing path fails with err::kNotFound.
//  - DeleteFile(path): removes one file (not a directory).
//  - ListSubdirectories(dir, names): the names (not paths) of the directories directly inside
//    dir, sorted by name (byte order); names is replaced.
//  - ReadTextFile(path, text): the whole file.
//  - WriteTextFile(path, text, mode): creates or replaces the file whole, atomically (written
//    to a temporary file in the same directory, synced, then renamed over the path): readers
//    see the old or the new content, never a part. The parent directory must exist.
//  - ReadLines(path, lines): the lines of the file; a line ends with CR, CR LF or LF, which is
//    not part of it; a final line without an end is kept, an empty last line is not.
//  - Exists / IsDirectory answer false on any error. CreateDirectories creates a directory and
//    its missing parents; an existing directory is success.
// Thread-safe as the underlying file system is; concurrent writers of one path each leave a
// whole file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kdx::fs {

Status CopyTree(const std::string& from, const std::string& to, bool overwrite);
Status DeleteTree(const std::string& path);
Status DeleteFile(const std::string& path);
Status ListSubdirectories(const std::string& dir, std::vector<std::string>& names);
Status ReadTextFile(const std::string& path, std::string& text);
Status WriteTextFile(const std::string& path, std::string_view text, mode_t mode = 0644);
Status ReadLines(const std::string& path, std::vector<std::string>& lines);
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
// The size in bytes of the regular file at path; nothing when there is none.
std::optional<uint64_t> FileSize(const std::string& path);
Status CreateDirectories(const std::string& path);

}  // namespace kdx::fs
