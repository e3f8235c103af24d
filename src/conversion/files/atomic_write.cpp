#include "conversion/files/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>

#include "conversion/files/file_error.h"
#include "conversion/files/platform_files.h"
#include "conversion/files/unique_fd.h"

namespace fotokml {

namespace {

// The running user that a RunningUserScope gives this thread, if any.
thread_local std::optional<uid_t> runningUser;

// The effective user of this process: the one given to this thread, or else the system's answer.
uid_t effectiveUser() {
    return runningUser ? *runningUser : ::geteuid();
}

// How often a fresh temporary name is tried when the one drawn is taken.
constexpr int kNameAttempts = 100;

// Temporary names: the prefix, kDrawnLetters of kLetters, the suffix.
constexpr std::string_view kTemporaryPrefix = ".fotokml-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kDrawnLetters = 12;

std::string temporaryName() {
    thread_local std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string name(kTemporaryPrefix);
    for (std::size_t i = 0; i < kDrawnLetters; ++i) {
        name += kLetters[pick(generator)];
    }
    return name.append(kTemporarySuffix);
}

// Writes all of `content`; gives errno, or 0.
int writeAll(int fd, std::string_view content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// close() reports late write errors (NFS, quota). Don't retry it on EINTR: the descriptor is gone.
int closeChecked(UniqueFd& fd) {
    if (::close(fd.release()) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

// The checks a write in place would meet, made on the file that stands at the name now. Gives its
// status, or nothing when there is none.
std::optional<NameStatus> checkExisting(int folderFd, const std::string& name,
                                        const std::string& path) {
    NameStatus existing;
    if (const int error = statName(folderFd, name.c_str(), existing); error != 0) {
        if (error == ENOENT) {
            return std::nullopt;
        }
        throw FileError(kCreateStep, path, systemErrorText(error));
    }
    if (S_ISLNK(existing.mode)) {
        throw FileError(kRefuseStep, path, "An ihrer Stelle steht eine symbolische Verknüpfung");
    }
    if (S_ISDIR(existing.mode)) {
        throw FileError(kCreateStep, path, systemErrorText(EISDIR));
    }
    if (!S_ISREG(existing.mode)) {
        throw FileError(kRefuseStep, path, "An ihrer Stelle steht keine reguläre Datei");
    }
    // What a write in place would be told: the attributes stop everyone, root included...
    if (existing.immutable || existing.appendOnly) {
        throw FileError(kCreateStep, path, systemErrorText(EPERM));
    }
    const uid_t user = effectiveUser();
    // ... the permission bits (and access lists) everyone but root.
    if (user != 0 && ::faccessat(folderFd, name.c_str(), W_OK, AT_EACCESS) != 0) {
        throw FileError(kCreateStep, path, systemErrorText(errno));
    }
    // The rule that Linux applies with protected_regular: in a sticky folder, a file of another
    // user is not opened for writing unless the folder's owner owns it.
    if (existing.owner != user) {
        struct stat folder {};
        if (::fstat(folderFd, &folder) != 0) {
            throw FileError(kCreateStep, path, systemErrorText(errno));
        }
        if ((folder.st_mode & S_ISVTX) != 0 && existing.owner != folder.st_uid) {
            throw FileError(kRefuseStep, path,
                            "Sie gehört einem anderen Benutzer in einem geteilten Verzeichnis");
        }
    }
    return existing;
}

// Whether who may read a new file depends on its group: group-readable, not readable by all.
bool groupDecides(const NewFileAccess& newFile) {
    return (newFile.mode & S_IRGRP) != 0 && (newFile.mode & S_IROTH) == 0;
}

// The mode a new file is created with: where its group decides, without group bits until it has
// the group they are meant for (a named file may be opened at any moment, and an open descriptor
// keeps its rights).
mode_t creationMode(const NewFileAccess& newFile) {
    return groupDecides(newFile) ? newFile.mode & ~S_IRWXG : newFile.mode;
}

// The permission bits of a file that replaces `existing`: the replaced one's, but readable by no
// one whom the photo does not let read, so that replacing never widens access to its position.
// Set-user-ID, set-group-ID and sticky bits are never carried over.
mode_t replacementMode(const NameStatus& existing, const NewFileAccess& newFile) {
    const mode_t readBits = S_IRUSR | S_IRGRP | S_IROTH;
    return (existing.mode & 0777 & ~readBits) | (existing.mode & newFile.mode & readBits);
}

// Gives the new file `fd`, which is to replace `existing`, its access: replacementMode, and as far
// as allowed the replaced one's owner and group. A new file need not have the user's group (a
// set-group-ID folder, macOS): its own is asked for. Throws FileError when the file system refuses
// the permission bits and the file does not have them already: the replaced file's access would
// change unseen.
void takeOverAccess(int fd, const NameStatus& existing, const NewFileAccess& newFile,
                    const std::string& path) {
    mode_t mode = replacementMode(existing, newFile);
    const uid_t user = effectiveUser();
    uid_t owner = user;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != existing.owner || info.st_gid != existing.group) {
        const uid_t wanted = user == 0 ? existing.owner : static_cast<uid_t>(-1);
        // A user may not give a file away, nor always pass it to the old group; the group bits
        // are for the old group alone.
        if (::fchown(fd, wanted, existing.group) == 0) {
            owner = user == 0 ? existing.owner : user;
        } else if (info.st_gid != existing.group) {
            mode &= ~S_IRWXG;
        }
    } else {
        owner = info.st_uid;
    }
    // Where not everyone may read the photo, the old owner may read only where it is the photo's
    // owner or the user who read it, and the old group only where it is the photo's group.
    if ((newFile.mode & S_IROTH) == 0 && owner != user && owner != newFile.owner) {
        mode &= ~S_IRUSR;
    }
    if (groupDecides(newFile) && existing.group != newFile.group) {
        mode &= ~S_IRGRP;
    }
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        if (::fstat(fd, &info) != 0 || (info.st_mode & 07777) != mode) {
            throw FileError(kReplaceStep, path,
                            "Die Zugriffsrechte der alten Datei können nicht übernommen werden: " +
                                systemErrorText(error));
        }
    }
}

// Gives the new file `fd`, created with creationMode, the group that its group bits are meant for,
// and then the group's read permission; where the user may not give it that group, it stays
// without. Gives errno, or 0.
int fitGroup(int fd, const NewFileAccess& newFile) {
    if (!groupDecides(newFile)) {
        return 0;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    if (info.st_gid != newFile.group && ::fchown(fd, static_cast<uid_t>(-1), newFile.group) != 0) {
        return 0;
    }
    return ::fchmod(fd, (info.st_mode & 07777) | S_IRGRP) == 0 ? 0 : errno;
}

[[noreturn]] void failCreate(const std::optional<NameStatus>& existing, const std::string& path,
                             int error) {
    if (existing) {
        throw FileError(
            kReplaceStep, path,
            "Im Verzeichnis kann keine neue Datei angelegt werden: " + systemErrorText(error));
    }
    throw FileError(kCreateStep, path, systemErrorText(error));
}

// Draws hidden temporary names until `claim` takes one (true) and gives that name; a failure
// other than a name that is taken ends the write.
template <typename Claim>
std::string claimTemporaryName(Claim claim, const std::optional<NameStatus>& existing,
                               const std::string& path) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string temporary = temporaryName();
        if (claim(temporary)) {
            return temporary;
        }
        if (errno != EEXIST) {
            failCreate(existing, path, errno);
        }
    }
    failCreate(existing, path, EEXIST);
}

// Puts the complete, closed file `temporary` in place of `name`.
void renameInPlace(int folderFd, const std::string& temporary, const std::string& name,
                   const std::string& path) {
    if (::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folderFd, temporary.c_str(), 0);
        throw FileError(kReplaceStep, path, systemErrorText(error));
    }
}

// For the file `temporary`, to replace what took `name` after the name was found free: checks that
// as a file found at the start is checked, and gives `temporary` its access. Removes `temporary`
// when the checks fail.
void checkWhatTookTheName(int folderFd, const std::string& temporary, const std::string& name,
                          const std::string& path, const NewFileAccess& newFile) {
    try {
        if (const std::optional<NameStatus> existing = checkExisting(folderFd, name, path)) {
            const UniqueFd fd(
                ::openat(folderFd, temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.valid()) {
                throw FileError(kReplaceStep, path, systemErrorText(errno));
            }
            takeOverAccess(fd.get(), *existing, newFile, path);
        }
    } catch (...) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        throw;
    }
}

// Where unnamed files are not to be had: a hidden temporary file, created exclusively. One that
// is to replace a file is created with the permission bits it is to have (without group bits
// until it has its group), so that a file system that refuses to change them later, as some
// shares do, may still give them.
void writeNamedTemporary(int folderFd, const std::string& name, const std::string& path,
                         const ContentWriter& writeContent,
                         const std::optional<NameStatus>& existing, const NewFileAccess& newFile) {
    const mode_t mode = creationMode(
        existing ? NewFileAccess{replacementMode(*existing, newFile), newFile.group, newFile.owner}
                 : newFile);
    UniqueFd fd;
    const std::string temporary = claimTemporaryName(
        [&](const std::string& candidate) {
            fd = UniqueFd(::openat(folderFd, candidate.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            return fd.valid();
        },
        existing, path);
    int error = 0;
    try {
        error = existing ? 0 : fitGroup(fd.get(), newFile);
        if (error == 0) {
            error = writeContent(fd.get());
        }
        if (error == 0 && existing) {
            takeOverAccess(fd.get(), *existing, newFile, path);
        }
    } catch (...) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        throw;
    }
    const int closeError = closeChecked(fd);
    if (error == 0) {
        error = closeError;
    }
    if (error != 0) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        throw FileError(kWriteStep, path, systemErrorText(error));
    }
    if (!existing) {
        if (renameWithoutReplacing(folderFd, temporary, name)) {
            return;
        }
        if (errno == EEXIST) {
            // Something took the name since it was checked: it meets the same checks.
            checkWhatTookTheName(folderFd, temporary, name, path, newFile);
        }
        // Elsewhere the rename below tells its own failure, or works where an exclusive rename is
        // not to be had.
    }
    renameInPlace(folderFd, temporary, name, path);
}

}  // namespace

RunningUserScope::RunningUserScope(uid_t user) : outer_(runningUser) {
    runningUser = user;
}

RunningUserScope::~RunningUserScope() {
    runningUser = outer_;
}

bool isTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + kDrawnLetters + kTemporarySuffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    return name.substr(kTemporaryPrefix.size(), kDrawnLetters).find_first_not_of(kLetters) ==
           std::string_view::npos;
}

void removeLeftoverTemporary(int folderFd, const std::string& name) {
    struct stat info {};
    // Only the user's own: a file of another user merely bears a name like ours (in a shared
    // folder, root could remove it).
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != effectiveUser()) {
        return;
    }
    const auto written = std::chrono::system_clock::from_time_t(info.st_mtime);
    if (std::chrono::system_clock::now() - written > kLeftoverAge) {
        ::unlinkat(folderFd, name.c_str(), 0);
    }
}

UniqueFd createScratchFile(int folderFd) {
    constexpr mode_t kPrivate = S_IRUSR | S_IWUSR;
    UniqueFd fd = createUnnamedFile(folderFd, kPrivate, O_RDWR);
    if (fd.valid() || !unnamedFilesUnsupported(errno)) {
        return fd;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temporary = temporaryName();
        fd = UniqueFd(::openat(folderFd, temporary.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate));
        if (fd.valid()) {
            ::unlinkat(folderFd, temporary.c_str(), 0);
            return fd;
        }
        if (errno != EEXIST) {
            return fd;
        }
    }
    return fd;
}

void writeFileAtomically(int folderFd, const std::string& name, const std::string& path,
                         std::string_view content, const NewFileAccess& newFile) {
    writeFileAtomically(
        folderFd, name, path, [content](int fd) { return writeAll(fd, content); }, newFile);
}

void writeFileAtomically(int folderFd, const std::string& name, const std::string& path,
                         const ContentWriter& writeContent, const NewFileAccess& newFile) {
    std::optional<NameStatus> existing = checkExisting(folderFd, name, path);

    UniqueFd fd = createUnnamedFile(folderFd, creationMode(newFile));
    if (!fd.valid()) {
        if (unnamedFilesUnsupported(errno)) {
            writeNamedTemporary(folderFd, name, path, writeContent, existing, newFile);
            return;
        }
        failCreate(existing, path, errno);
    }
    // Until it gets a name, the file vanishes with its descriptor: a failure leaves nothing.
    if (const int error = existing ? 0 : fitGroup(fd.get(), newFile); error != 0) {
        throw FileError(kWriteStep, path, systemErrorText(error));
    }
    if (const int error = writeContent(fd.get()); error != 0) {
        throw FileError(kWriteStep, path, systemErrorText(error));
    }
    if (!existing) {
        if (linkUnnamedFile(fd.get(), folderFd, name)) {
            // A new file appears complete under its own name.
            if (const int error = closeChecked(fd); error != 0) {
                ::unlinkat(folderFd, name.c_str(), 0);
                throw FileError(kWriteStep, path, systemErrorText(error));
            }
            return;
        }
        if (errno != EEXIST) {
            if (unnamedFilesUnsupported(errno)) {
                writeNamedTemporary(folderFd, name, path, writeContent, existing, newFile);
                return;
            }
            failCreate(existing, path, errno);
        }
        // Something took the name since it was checked: it meets the same checks.
        existing = checkExisting(folderFd, name, path);
    }
    if (existing) {
        takeOverAccess(fd.get(), *existing, newFile, path);
    }
    // Replacing: a hidden name first, then one rename over the old file.
    const std::string temporary = claimTemporaryName(
        [&](const std::string& candidate) {
            return linkUnnamedFile(fd.get(), folderFd, candidate);
        },
        existing, path);
    if (const int error = closeChecked(fd); error != 0) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        throw FileError(kWriteStep, path, systemErrorText(error));
    }
    renameInPlace(folderFd, temporary, name, path);
}

namespace detail {

void writeThroughTemporaryName(int folderFd, const std::string& name, const std::string& path,
                               const ContentWriter& writeContent, const NewFileAccess& newFile) {
    writeNamedTemporary(folderFd, name, path, writeContent, checkExisting(folderFd, name, path),
                        newFile);
}

}  // namespace detail

}  // namespace fotokml
