#pragma once

#include <fcntl.h>

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "conversion/files/unique_fd.h"

namespace fotokml {

// The few file calls that differ between Linux and macOS, each with a portable fallback. The rest
// of the program uses these names and never a platform macro.

// Opens a folder by its path, following symbolic links as any path lookup does, also when the
// path is longer than the system's limit for one lookup. Invalid with errno set on failure.
UniqueFd openFolder(const std::string& path);

// A new regular file in the folder `folderFd` that has no name yet (Linux O_TMPFILE), open for
// writing (`access`: O_WRONLY or O_RDWR), with `mode` less the umask. Invalid, with errno set,
// where the platform or the file system cannot make one; errno is EOPNOTSUPP when the caller should
// fall back to a named file.
UniqueFd createUnnamedFile(int folderFd, mode_t mode, int access = O_WRONLY);

// Gives the unnamed file `fd` the name `name` in `folderFd`; fails with EEXIST when the name is
// taken. Returns false with errno set on failure.
bool linkUnnamedFile(int fd, int folderFd, const std::string& name);

// Renames `from` to `to`, both in `folderFd`, unless `to` exists: then it fails with EEXIST (Linux
// renameat2 RENAME_NOREPLACE, macOS renameatx_np RENAME_EXCL). Returns false with errno set on
// failure; errno is ENOSYS, EINVAL or ENOTSUP where the platform or the file system cannot rename
// exclusively.
bool renameWithoutReplacing(int folderFd, const std::string& from, const std::string& to);

// Whether `error` from createUnnamedFile or linkUnnamedFile means that unnamed files cannot be
// used here at all (old kernel, file system without support, no /proc), as opposed to a failure
// that a named file would meet as well (no space, no permission).
bool unnamedFilesUnsupported(int error);

// What the program must know of a file before it replaces it.
struct NameStatus {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    // The immutable and append-only attributes (Linux chattr +i / +a, BSD uchg / uappnd): the
    // file may not be written in place, not even by root.
    bool immutable = false;
    bool appendOnly = false;
};

// The status of `name` in `folderFd` without following a symbolic link, with one system call;
// gives errno, or 0.
int statName(int folderFd, const char* name, NameStatus& status);

// Raises the soft limit of open descriptors to the hard limit: a run keeps one descriptor open
// for each folder on the path to the photo in hand, and deep trees are deeper than the usual soft
// limit of 1,024.
void raiseOpenFileLimit();

// The soft limit of open descriptors (a very large number where there is none).
std::size_t openFileLimit();

// How many descriptors this process has open now.
std::size_t openDescriptorCount();

}  // namespace fotokml
