#include "platform/fs/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kdx::fs {

namespace stdfs = std::filesystem;

namespace {

int32_t NumberOf(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return err::kNotFound;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
        return err::kAccessDenied;
    if (ec == std::errc::file_exists) return err::kAlreadyExists;
    return err::kFail;
}

Status Failure(const std::error_code& ec, const std::string& what, const stdfs::path& path) {
    return Status::Error(NumberOf(ec), what + " " + path.string() + ": " + ec.message());
}

Status FromErrno(const std::string& what, const std::string& path) {
    return Failure(std::error_code(errno, std::generic_category()), what, path);
}

// True when `inner` is `outer` or lies below it (both made absolute and normalised).
bool IsWithin(const stdfs::path& inner, const stdfs::path& outer) {
    std::error_code ec;
    const stdfs::path a = stdfs::weakly_canonical(inner, ec);
    if (ec) return false;
    const stdfs::path b = stdfs::weakly_canonical(outer, ec);
    if (ec) return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;  // a trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

struct Entry {
    stdfs::path relative;
    bool directory;
};

Status ReadAll(const std::string& path, std::string& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FromErrno("cannot open", path);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return Status::Error(err::kInvalidArgument, "not a file: " + path);
    }
    std::string data;
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const Status s = FromErrno("cannot read", path);
            close(fd);
            return s;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    out = std::move(data);
    return Status::Ok();
}

}  // namespace

Status CopyTree(const std::string& from, const std::string& to, bool overwrite) {
    std::error_code ec;
    if (!stdfs::is_directory(from, ec))
        return Status::Error(err::kNotFound, "Path not found: " + from);
    if (stdfs::exists(to, ec) && !stdfs::is_directory(to, ec))
        return Status::Error(err::kAlreadyExists, "File already exists: " + to);
    if (IsWithin(to, from))
        return Status::Error(err::kInvalidArgument,
                             "cannot copy " + from + " into itself (" + to + ")");

    // Collect the tree first, so that a refused copy writes nothing.
    std::vector<Entry> entries;
    stdfs::recursive_directory_iterator it(from, ec), end;
    if (ec) return Failure(ec, "cannot read", from);
    for (; it != end; it.increment(ec)) {
        if (ec) return Failure(ec, "cannot read", from);
        const stdfs::path rel = it->path().lexically_relative(from);
        std::error_code sec;
        const auto st = stdfs::status(it->path(), sec);  // follows links, as a copy does
        if (stdfs::is_directory(st))
            entries.push_back({rel, true});
        else if (stdfs::is_regular_file(st))
            entries.push_back({rel, false});
        // Sockets, pipes and dangling links are not copied.
    }
    if (ec) return Failure(ec, "cannot read", from);

    const stdfs::path dest(to);
    for (const auto& e : entries) {
        const stdfs::path target = dest / e.relative;
        std::error_code sec;
        const auto st = stdfs::symlink_status(target, sec);
        if (!stdfs::exists(st)) continue;
        if (e.directory && !stdfs::is_directory(stdfs::status(target, sec)))
            return Status::Error(err::kAlreadyExists, "File already exists: " + target.string());
        if (!e.directory && (!overwrite || stdfs::is_directory(stdfs::status(target, sec))))
            return Status::Error(err::kAlreadyExists, "File already exists: " + target.string());
    }

    stdfs::create_directories(dest, ec);
    if (ec) return Failure(ec, "cannot create", dest);
    for (const auto& e : entries) {
        const stdfs::path source = stdfs::path(from) / e.relative;
        const stdfs::path target = dest / e.relative;
        if (e.directory) {
            stdfs::create_directories(target, ec);
            if (ec) return Failure(ec, "cannot create", target);
        } else {
            stdfs::copy_file(
                source, target,
                overwrite ? stdfs::copy_options::overwrite_existing : stdfs::copy_options::none,
                ec);
            if (ec) {
                if (ec == std::errc::file_exists)
                    return Status::Error(err::kAlreadyExists,
                                         "File already exists: " + target.string());
                return Failure(ec, "cannot copy to", target);
            }
        }
    }
    return Status::Ok();
}

Status DeleteTree(const std::string& path) {
    std::error_code ec;
    if (path.empty() || stdfs::path(path).relative_path().empty())
        return Status::Error(err::kInvalidArgument, "refusing to delete \"" + path + "\"");
    const auto st = stdfs::symlink_status(path, ec);
    if (!stdfs::exists(st)) return Status::Error(err::kNotFound, "Path not found: " + path);
    if (!stdfs::is_directory(st) && !stdfs::is_symlink(st))
        return Status::Error(err::kInvalidArgument, "not a directory: " + path);
    stdfs::remove_all(path, ec);
    if (!ec) return Status::Ok();
    // Read-only directories keep their entries: make every directory of the tree writable by
    // its owner and try once more.
    if (stdfs::is_directory(st)) {
        std::error_code pec;
        stdfs::permissions(path, stdfs::perms::owner_all, stdfs::perm_options::add, pec);
        stdfs::recursive_directory_iterator it(path, pec), end;
        for (; !pec && it != end; it.increment(pec)) {
            std::error_code e2;
            if (it->is_directory(e2) && !it->is_symlink(e2))
                stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add,
                                   e2);
        }
        ec.clear();
        stdfs::remove_all(path, ec);
    }
    if (ec) return Failure(ec, "cannot delete", path);
    return Status::Ok();
}

Status DeleteFile(const std::string& path) {
    std::error_code ec;
    const auto st = stdfs::symlink_status(path, ec);
    if (!stdfs::exists(st)) return Status::Error(err::kNotFound, "File not found: " + path);
    if (stdfs::is_directory(st)) return Status::Error(err::kInvalidArgument, "not a file: " + path);
    stdfs::remove(path, ec);
    if (ec) return Failure(ec, "cannot delete", path);
    return Status::Ok();
}

Status ListSubdirectories(const std::string& dir, std::vector<std::string>& names) {
    std::error_code ec;
    std::vector<std::string> out;
    stdfs::directory_iterator it(dir, ec), end;
    if (ec) return Failure(ec, "cannot list", dir);
    for (; it != end; it.increment(ec)) {
        if (ec) return Failure(ec, "cannot list", dir);
        std::error_code e2;
        if (it->is_directory(e2)) out.push_back(it->path().filename().string());
    }
    if (ec) return Failure(ec, "cannot list", dir);
    std::sort(out.begin(), out.end());
    names = std::move(out);
    return Status::Ok();
}

Status ReadTextFile(const std::string& path, std::string& text) {
    return ReadAll(path, text);
}

Status WriteTextFile(const std::string& path, std::string_view text, mode_t mode) {
    std::string temp = path + ".tmpXXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return FromErrno("cannot create", temp);
    bool ok = fchmod(fd, mode) == 0;
    size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    Status s;
    if (!ok) s = FromErrno("cannot write", path);
    if (close(fd) != 0 && ok) {
        ok = false;
        s = FromErrno("cannot write", path);
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        s = FromErrno("cannot replace", path);
    }
    if (!ok) unlink(temp.c_str());
    return s;
}

Status ReadLines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (Status s = ReadAll(path, text); !s) return s;
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        out.emplace_back(text, start, i - start);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) out.emplace_back(text, start);
    lines = std::move(out);
    return Status::Ok();
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return stdfs::exists(path, ec);
}

bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return stdfs::is_directory(path, ec);
}

std::optional<uint64_t> FileSize(const std::string& path) {
    std::error_code ec;
    if (!stdfs::is_regular_file(path, ec)) return std::nullopt;
    uintmax_t size = stdfs::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(size);
}

Status CreateDirectories(const std::string& path) {
    std::error_code ec;
    stdfs::create_directories(path, ec);
    if (ec) return Failure(ec, "cannot create", path);
    if (!stdfs::is_directory(path, ec))
        return Status::Error(err::kAlreadyExists, "File already exists: " + path);
    return Status::Ok();
}

}  // namespace kdx::fs
