/*
 * Stores one posted file on disk so that the target name appears only once the bytes are complete.
 * StoreUploadedFileIn checks a plain name and joins it to a directory, then hands over to
 * StoreUploadedFile, which checks the path, picks the part through PostedFile, writes a temporary
 * file and renames it. The script object maps UploadFile onto the same path. No lock is held:
 * concurrent uploads are kept apart by exclusive creation and the no-replace rename.
 */
#include "platform/companions/fileupload.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/companions/current_context.h"
#include "platform/state.h"
#include "platform/variant/variant.h"

namespace kdx::com {

namespace {

Status Refused(std::string text) {
    return Status::Error(err::kInvalidArgument, std::move(text));
}

Status SystemError(const std::string& what) {
    return Status::Error(err::kFail, what + ": " + std::strerror(errno));
}

// Accepts an absolute path naming a file, judged as text without touching the disk. "/a/../b"
// splits into "a", ".." and "b" and fails on the second; empty segments, as in "/a//b", pass.
bool ValidTargetPath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.back() == '/') return false;
    // The system calls take c_str(), which would cut the path at an embedded zero byte.
    if (path.find('\0') != std::string_view::npos) return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(start, end - start);
        if (seg == "." || seg == "..") return false;
        start = end + 1;
    }
    return true;
}

// write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
// rest; a call interrupted by a signal is simply repeated.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Moves the finished temporary file to its name, failing when the name is taken.
int LinkNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two codes lead on to the hard link; others, EEXIST among them, are final and
    // reach the caller through errno.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the no-replace rename: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

const asp::UploadedFile* PostedFile(const asp::Request& request, std::string_view fieldName) {
    for (const auto& f : request.UploadedFiles()) {
        // A named field matches even when its part is empty; without a name, parts with neither
        // file name nor content are passed over. The pointer refers into the request's own list.
        if (!fieldName.empty()) {
            if (vb::EqualsNoCase(f.fieldName, fieldName)) return &f;
        } else if (!f.fileName.empty() || !f.data.empty()) {
            return &f;
        }
    }
    return nullptr;
}

Status StoreUploadedFile(const asp::Request& request, std::string_view targetPath,
                         std::string_view fieldName) {
    std::string target(targetPath);
    if (!ValidTargetPath(target)) return Refused("The upload target '" + target + "' is not valid");
    const asp::UploadedFile* file = PostedFile(request, fieldName);
    if (!file) return Refused("No file was posted");
    if (file->data.empty()) return Refused("The posted file is empty");
    if (file->data.size() > state::UploadLimit()) {
        return Refused("The posted file is larger than " + std::to_string(state::UploadLimit()) +
                       " bytes");
    }

    std::string dir = target.substr(0, target.rfind('/'));
    if (dir.empty()) dir = "/";
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        // A missing directory is created one level deep. EEXIST from mkdir means something else
        // made the name in the meantime, so the upload goes on.
        if (errno != ENOENT || ::mkdir(dir.c_str(), 0750) != 0) {
            if (errno != EEXIST) return SystemError("Cannot create the directory " + dir);
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return Refused("The upload directory " + dir + " is not a directory");
    }
    // lstat does not follow links, so even a dangling symbolic link counts as taken. This spares a
    // useless write; the rename below makes the binding check.
    if (::lstat(target.c_str(), &st) == 0) {
        return Status::Error(err::kAlreadyExists, "The file " + target + " already exists");
    }

    static std::atomic<uint64_t> counter{0};
    std::string temp;
    int fd = -1;
    // The process id and counter keep names apart between processes and threads; a leftover file
    // of the same name gives EEXIST and the next number is tried.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/.upload-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd < 0 && errno != EEXIST) return SystemError("Cannot write in " + dir);
    }
    if (fd < 0) return SystemError("Cannot write in " + dir);
    // Synced before the rename, so the final name is not given to data still waiting to reach the
    // disk.
    bool written = WriteAll(fd, file->data) && ::fsync(fd) == 0;
    int savedErrno = errno;
    if (::close(fd) != 0) written = false;
    if (!written) {
        ::unlink(temp.c_str());
        errno = savedErrno;
        return SystemError("Cannot write the file " + target);
    }
    if (LinkNoReplace(temp, target) != 0) {
        // Saved because unlink may overwrite errno.
        int e = errno;
        ::unlink(temp.c_str());
        if (e == EEXIST) {
            return Status::Error(err::kAlreadyExists, "The file " + target + " already exists");
        }
        errno = e;
        return SystemError("Cannot store the file " + target);
    }
    return Status::Ok();
}

Status StoreUploadedFileIn(const asp::Request& request, std::string_view directory,
                           std::string_view fileName, std::string_view fieldName) {
    if (fileName.empty() || fileName == "." || fileName == "..") {
        return Refused("The file name '" + std::string(fileName) + "' is not valid");
    }
    // unsigned char keeps UTF-8 bytes above 0x7f from comparing as negative, which would refuse
    // them as control characters.
    for (unsigned char c : fileName) {
        if (c == '/' || c < 0x20 || c == 0x7f) {
            return Refused("The file name '" + std::string(fileName) + "' is not valid");
        }
    }
    std::string dir(directory);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return StoreUploadedFile(request, dir + "/" + std::string(fileName), fieldName);
}

namespace {

class FileUploadObject : public Object {
  public:
    void OnStartPage(asp::ScriptingContext& context) override { context_ = &context; }
    void OnEndPage() override { context_ = nullptr; }

    Status Let(std::string_view property, const Variant&) override { return Unknown(property); }
    Status Get(std::string_view property, Variant&) override { return Unknown(property); }

    Status Call(std::string_view method, const std::vector<Variant>& args,
                Variant& result) override {
        if (!vb::EqualsNoCase(method, "UploadFile")) return Unknown(method);
        // UploadFile(context, target[, field]); the context travels outside the arguments,
        // so the first of two or three is only a place holder. UploadFile(target) also works.
        if (args.empty() || args.size() > 3) {
            return Status::Error(err::kInvalidArgument, "Wrong number of arguments for UploadFile");
        }
        size_t targetIndex = args.size() == 1 ? 0 : 1;
        std::string target = args[targetIndex].AsString();
        std::string field = args.size() == 3 ? args[2].AsString() : std::string();
        asp::ScriptingContext* context = context_ ? context_ : asp::CurrentContext();
        if (!context) {
            return Status::Error(err::kFail,
                                 "UploadFile needs the scripting context of a page request");
        }
        result = Variant(StoreUploadedFile(context->GetRequest(), target, field).ok());
        return Status::Ok();
    }

  private:
    static Status Unknown(std::string_view name) {
        return Status::Error(err::kInvalidArgument,
                             "KeldrixTools.FileUpload has no member '" + std::string(name) + "'");
    }

    // Borrowed from the page, and cleared at its end so that no later call uses that page's
    // context.
    asp::ScriptingContext* context_ = nullptr;
};

}  // namespace

std::unique_ptr<Object> NewFileUploadObject() {
    return std::make_unique<FileUploadObject>();
}

}  // namespace kdx::com
