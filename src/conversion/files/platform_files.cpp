/*
 * Wraps file system calls whose form depends on the platform, with the variant chosen at compile
 * time. Where a platform lacks an operation, the function sets errno and reports failure, so the
 * caller can take another way. A write can create an unnamed file and later link it to its name,
 * asking unnamedFilesUnsupported after a failure whether a named file is worth trying. The
 * remaining functions open folders, including ones with overlong paths, and manage the process's
 * descriptor limit.
 */
#include "conversion/files/platform_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace fotokml {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

UniqueFd createUnnamedFile(int folderFd, mode_t mode, int access) {
#if defined(O_TMPFILE)
    // O_TMPFILE expects a directory as its path, and "." is the folder behind the descriptor.
    // O_EXCL is left out because it would forbid linking the file later.
    return UniqueFd(::openat(folderFd, ".", O_TMPFILE | access | O_CLOEXEC, mode));
#else
    (void)folderFd;
    (void)mode;
    (void)access;
    errno = EOPNOTSUPP;
    return UniqueFd();
#endif
}

bool linkUnnamedFile(int fd, int folderFd, const std::string& name) {
#if defined(O_TMPFILE)
    // linkat on the descriptor itself (AT_EMPTY_PATH) needs CAP_DAC_READ_SEARCH; the descriptor's
    // entry under /proc works for everyone (open(2), O_TMPFILE) but costs a lookup in /proc.
    static std::atomic<bool> emptyPathRefused{false};
    // Relaxed order is enough: the flag guards no other data, and a thread that still reads false
    // merely makes one more refused call.
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) {
            return true;
        }
        // Other errors, such as EEXIST for a taken name, are final, as the way through /proc would
        // meet them too.
        if (errno != ENOENT && errno != EPERM) {
            return false;
        }
        emptyPathRefused.store(true, std::memory_order_relaxed);
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is a symbolic link, so without AT_SYMLINK_FOLLOW linkat would try to link
    // that entry instead of the open file.
    return ::linkat(AT_FDCWD, procPath.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
#else
    (void)fd;
    (void)folderFd;
    (void)name;
    errno = EOPNOTSUPP;
    return false;
#endif
}

bool renameWithoutReplacing(int folderFd, const std::string& from, const std::string& to) {
#if defined(__APPLE__)
    return ::renameatx_np(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_EXCL) == 0;
#elif defined(RENAME_NOREPLACE)
    // The kernel checks and renames in one step, so no other process can create the target in
    // between.
    return ::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0;
#else
    (void)folderFd;
    (void)from;
    (void)to;
    errno = ENOSYS;
    return false;
#endif
}

int statName(int folderFd, const char* name, NameStatus& status) {
#if defined(STATX_BASIC_STATS) && defined(STATX_ATTR_IMMUTABLE)
    struct statx info {};
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID, &info) != 0) {
        // On failure the caller's status stays untouched.
        return errno;
    }
    status.mode = info.stx_mode;
    status.owner = info.stx_uid;
    status.group = info.stx_gid;
    status.immutable = (info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    status.appendOnly = (info.stx_attributes & STATX_ATTR_APPEND) != 0;
#else
    struct stat info {};
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    status.mode = info.st_mode;
    status.owner = info.st_uid;
    status.group = info.st_gid;
#if defined(__APPLE__)
    status.immutable = (info.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE)) != 0;
    status.appendOnly = (info.st_flags & (UF_APPEND | SF_APPEND)) != 0;
#endif
#endif
    return 0;
}

bool unnamedFilesUnsupported(int error) {
    // EISDIR: kernels before 3.11 take O_TMPFILE for O_DIRECTORY; ENOENT from linkat: no /proc.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT ||
           error == ENOSYS;
}

void raiseOpenFileLimit() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until it has finished, so none goes on with
    // the old limit.
    std::call_once(once, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
#if defined(__APPLE__)
            // macOS refuses a soft limit above OPEN_MAX for setrlimit.
            if (limit.rlim_cur > OPEN_MAX) {
                limit.rlim_cur = OPEN_MAX;
            }
#endif
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

std::size_t openFileLimit() {
    rlimit limit{};
    // A limit that cannot be read counts as no limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return static_cast<std::size_t>(-1);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t openDescriptorCount() {
#if defined(__APPLE__)
    constexpr const char* kOwnDescriptors = "/dev/fd";
#else
    constexpr const char* kOwnDescriptors = "/proc/self/fd";
#endif
    DIR* dir = ::opendir(kOwnDescriptors);
    if (dir == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    // With descriptors 0, 1 and 2 open, the folder's own stream adds a fourth entry, and the
    // result is 3. A result of 0 can also mean that the folder could not be opened.
    return count > 0 ? count - 1 : 0;  // less the listing's own
}

UniqueFd openFolder(const std::string& path) {
    // PATH_MAX includes the terminating null, so a path of exactly that length is already too
    // long.
    if (path.size() < PATH_MAX) {
        UniqueFd fd(::open(path.c_str(), kFolderFlags));
        if (fd.valid() || errno != ENAMETOOLONG) {
            return fd;
        }
    }
    // Too long for one lookup: one name at a time, each relative to the folder before it.
#if defined(O_PATH)
    constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no read permission
#else
    constexpr int kPassFlags = kFolderFlags;
#endif
    // For "/a//b" the walk starts at "/", then opens "a" and "b", skipping repeated slashes. A
    // relative path starts at the working directory.
    UniqueFd fd(::open(path.starts_with('/') ? "/" : ".", kPassFlags));
    std::size_t start = 0;
    while (fd.valid()) {
        while (start < path.size() && path[start] == '/') {
            ++start;
        }
        if (start == path.size()) {
            // Reopened for reading: the walk's descriptors may be mere path handles.
            return UniqueFd(::openat(fd.get(), ".", kFolderFlags));
        }
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string name = path.substr(start, end - start);
        // The parent's descriptor is still open during this lookup, since the right side is
        // evaluated before the assignment replaces it.
        fd = UniqueFd(::openat(fd.get(), name.c_str(), kPassFlags));
        start = end;
    }
    return fd;
}

}  // namespace fotokml
