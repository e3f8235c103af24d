#include "platform_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace fotokml {

void adviseWillNeed(int fd, long bytes) {
#if defined(__APPLE__)
    radvisory advice{};
    advice.ra_offset = 0;
    advice.ra_count = static_cast<int>(bytes);
    ::fcntl(fd, F_RDADVISE, &advice);
#else
    ::posix_fadvise(fd, 0, bytes, POSIX_FADV_WILLNEED);
#endif
}

UniqueFd createUnnamedFile(int folderFd) {
#if defined(O_TMPFILE)
    return UniqueFd(::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
#else
    (void)folderFd;
    errno = EOPNOTSUPP;
    return UniqueFd();
#endif
}

bool linkUnnamedFile(int fd, int folderFd, const std::string& name) {
#if defined(O_TMPFILE)
    // linkat with AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the descriptor's entry under /proc
    // works for everyone (open(2), O_TMPFILE).
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, procPath.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
#else
    (void)fd;
    (void)folderFd;
    (void)name;
    errno = EOPNOTSUPP;
    return false;
#endif
}

bool unnamedFilesUnsupported(int error) {
    // EISDIR: kernels before 3.11 take O_TMPFILE for O_DIRECTORY; ENOENT from linkat: no /proc.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT ||
           error == ENOSYS;
}

void raiseOpenFileLimit() {
    static std::once_flag once;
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

}  // namespace fotokml
