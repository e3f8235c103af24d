#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/files/unique_fd.h"

namespace fotokml {

// Who may use a new file: its permission bits (less the umask), the group that its group bits are
// meant for, and the user that its owner bits are meant for. Where the file is readable by its
// group and not by all, it is given that group where the user may, and then only read permission
// for it; else it has no group bits.
struct NewFileAccess {
    mode_t mode;
    gid_t group;
    uid_t owner;
};

// Writes `content` as the file `name` in the open folder `folderFd`, all or nothing: the content
// goes into a new file that gets its name only once it is completely written, so that a reader,
// another process, a full disk or an interruption never sees a partial file. Where the platform
// allows, the new file has no name until it is complete; elsewhere it has a hidden temporary name
// in the same folder, which is removed on every failure.
//
// An existing file of that name is replaced by a rename and never written: its content, and any
// file hard-linked to it, stay as they were. It is replaced only where a write in place would be
// allowed: not when it is write-protected for the running user (mode bits, or the immutable or
// append-only attribute), and not in a shared folder (sticky bit) when another user owns it. The
// new file takes the replaced one's permission bits (and, where allowed, its owner and group), but
// is readable only by whom `newFile` would be: replacing never widens access, and a file that
// once was readable by all becomes private with a private photo. Where the file system refuses to
// give the new file those bits, the old file stays. A file that stands at no name gets `newFile`'s
// access. A symbolic link, a folder or any other non-regular file at the name is left alone.
//
// `path` names the file in messages. Throws FileError naming the failed step and the reason; the
// folder then holds what it held before.
void writeFileAtomically(int folderFd, const std::string& name, const std::string& path,
                         std::string_view content, const NewFileAccess& newFile);

// Writes the content of a new file into the open descriptor it is given, from its start; gives 0
// or the errno of a failed write. It may throw; the file is then dropped and the exception goes
// on. It may be called a second time, on a fresh file, where the platform refuses to give an
// unnamed file its name.
using ContentWriter = std::function<int(int fd)>;

// The same with the content written by `writeContent`: for content too large to be held in
// memory.
void writeFileAtomically(int folderFd, const std::string& name, const std::string& path,
                         const ContentWriter& writeContent, const NewFileAccess& newFile);

// Whether `name` is one of the hidden temporary names that a write takes on its way to its
// file's name. A process killed between the two leaves it behind.
bool isTemporaryName(std::string_view name);

// Removes the file `name` (a temporary name) from the folder `folderFd` when it is left over from
// a write that was cut short: a regular file of the running user, last written more than
// kLeftoverAge ago. A write in progress, of this process or another, keeps its temporary name for
// milliseconds; another user's file is never ours. Best effort: a failure leaves the file.
void removeLeftoverTemporary(int folderFd, const std::string& name);

inline constexpr std::chrono::seconds kLeftoverAge{60};

// For its life, on the thread that makes it, the functions above take `user` as the running
// (effective) user instead of asking the system for every file: a run asks once, at its start,
// and its threads write hundreds of files a second. Elsewhere each of them asks for itself.
class RunningUserScope {
  public:
    explicit RunningUserScope(uid_t user);
    ~RunningUserScope();
    RunningUserScope(const RunningUserScope&) = delete;
    RunningUserScope& operator=(const RunningUserScope&) = delete;

  private:
    std::optional<uid_t> outer_;
};

// A file for scratch data in the open folder `folderFd`, open for reading and writing and readable
// by the running user alone: an unnamed one, or where the platform has none, a hidden temporary
// that is removed at once. It vanishes with its descriptor. Invalid, with errno set, when it
// cannot be made.
UniqueFd createScratchFile(int folderFd);

namespace detail {

// The same through a hidden temporary name, the way taken where unnamed files cannot be made.
void writeThroughTemporaryName(int folderFd, const std::string& name, const std::string& path,
                               const ContentWriter& writeContent, const NewFileAccess& newFile);

}  // namespace detail

}  // namespace fotokml
