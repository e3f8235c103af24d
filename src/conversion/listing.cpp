/*
 * Lists the photos of a folder, and of its subfolders if wanted, by a depth-first walk with its
 * own stack in place of recursion. readFolder reads one folder completely into entries;
 * listFilesRecursively works through them, pushes a level for each subfolder it can read and
 * afterwards returns to the parent's next entry. The paths come in the order in which the system
 * delivers the entries, unsorted.
 */
#include "listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_error.h"

namespace fotokml {

namespace {

// Photo stands for each regular file at first; the ending is checked later, in
// listFilesRecursively.
enum class EntryKind { Photo, Folder, Other };

struct Entry {
    std::string name;
    EntryKind kind;
};

bool hasPhotoEnding(const std::string& name) {
    const auto endsWith = [&name](std::string_view ending) {
        if (name.size() < ending.size()) {
            return false;
        }
        for (std::size_t i = 0; i < ending.size(); ++i) {
            // Only A to Z are lowered, whatever the locale, so `ending` must be in lower case:
            // "IMG.JPG" matches ".jpg".
            char c = name[name.size() - ending.size() + i];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != ending[i]) {
                return false;
            }
        }
        return true;
    };
    return endsWith(".jpg") || endsWith(".jpeg");
}

[[noreturn]] void failListing(const std::string& path, int error) {
    throw FileError("Verzeichnis %1 kann nicht gelesen werden", path, systemErrorText(error));
}

// Reads all entries of one folder and closes it again, so that a deep tree never holds more than
// one folder open. Returns false when the folder vanished before it could be opened.
bool readFolder(const std::string& path, bool followLink, std::vector<Entry>& entries) {
    // The starting folder may be a symbolic link, a subfolder may not; so no link can lead the
    // walk in a circle.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        if (!followLink && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)) {
            return false;  // removed or replaced since its parent was read
        }
        failListing(path, errno);
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Saved because close may change errno. The descriptor must be closed here, since
        // fdopendir takes it over only on success.
        const int error = errno;
        ::close(fd);
        failListing(path, error);
    }
    while (true) {
        // readdir returns null both at the end and on an error, and only an error sets errno, so
        // it must be zero before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                const int error = errno;
                ::closedir(dir);
                failListing(path, error);
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Some file systems do not report the type here; fstatat then finds it without following a
        // link. Links, sockets and devices match neither case below and are left out.
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;  // vanished while listed
                }
                const int error = errno;
                ::closedir(dir);
                failListing(path, error);
            }
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG) {
            entries.push_back({name, EntryKind::Photo});
        } else if (type == DT_DIR) {
            entries.push_back({name, EntryKind::Folder});
        }
    }
    ::closedir(dir);
    return true;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

std::vector<ProcessedFile> listFilesRecursively(const std::string& folder, bool includeSubfolders) {
    struct Level {
        std::string path;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    std::vector<ProcessedFile> photos;
    std::vector<Level> stack;
    stack.push_back({folder, {}, 0});
    // With followLink set, readFolder returns true or throws, so the result needs no check.
    readFolder(folder, true, stack.back().entries);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        // The position moves on before a child is pushed, so the walk resumes behind that
        // subfolder. The push may move the levels in memory, so `level` and `entry` must not be
        // used after it.
        const Entry& entry = level.entries[level.next++];
        std::string path = joined(level.path, entry.name);
        if (entry.kind == EntryKind::Photo) {
            if (hasPhotoEnding(path)) {
                photos.push_back({std::move(path)});
            }
        } else if (entry.kind == EntryKind::Folder && includeSubfolders) {
            Level child{std::move(path), {}, 0};
            if (readFolder(child.path, false, child.entries)) {
                stack.push_back(std::move(child));
            }
        }
    }
    return photos;
}

}  // namespace fotokml
