#include "conversion/files/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "conversion/files/atomic_write.h"
#include "conversion/files/file_error.h"
#include "conversion/files/platform_files.h"
#include "conversion/utf8.h"

namespace fotokml {

namespace {

enum class EntryKind { Photo, Folder };

struct Entry {
    std::string name;
    EntryKind kind;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

[[noreturn]] void failListing(const std::string& path, int error) {
    throw FileError("Verzeichnis %1 kann nicht gelesen werden", path, systemErrorText(error));
}

// Reads all entries of the open folder `fd` (which stays open for its subfolders), and removes
// the temporary files that writes cut short left there.
void readEntries(int fd, const std::string& path, std::vector<Entry>& entries) {
    // The directory stream takes its own descriptor, which closedir closes.
    const int streamFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (streamFd < 0) {
        failListing(path, errno);
    }
    DIR* dir = ::fdopendir(streamFd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(streamFd);
        failListing(path, error);
    }
    // Reading starts at the beginning even if the descriptor was read before.
    ::rewinddir(dir);
    std::vector<std::string> temporaries;
    while (true) {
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
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        int type = entry->d_type;
        if (type == DT_UNKNOWN) {
            type = detail::entryKindOf(fd, entry->d_name);
            if (type < 0) {
                if (errno == ENOENT) {
                    continue;  // vanished while listed
                }
                const int error = errno;
                ::closedir(dir);
                failListing(path, error);
            }
        }
        if (type == DT_REG && isTemporaryName(name)) {
            temporaries.emplace_back(name);
        } else if (type == DT_REG) {
            entries.push_back({std::string(name), EntryKind::Photo});
        } else if (type == DT_DIR) {
            entries.push_back({std::string(name), EntryKind::Folder});
        }
    }
    ::closedir(dir);
    // Not while the stream reads: some file systems skip entries after a removal.
    for (const std::string& temporary : temporaries) {
        removeLeftoverTemporary(fd, temporary);
    }
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

namespace detail {

bool hasPhotoEnding(std::string_view name) {
    const auto endsWith = [name](std::string_view ending) {
        if (name.size() < ending.size()) {
            return false;
        }
        for (std::size_t i = 0; i < ending.size(); ++i) {
            if (asciiLower(name[name.size() - ending.size() + i]) != ending[i]) {
                return false;
            }
        }
        return true;
    };
    return endsWith(".jpg") || endsWith(".jpeg");
}

int entryKindOf(int folderFd, const char* name) {
    struct stat info {};
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    return S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
}

}  // namespace detail

PhotoListing listPhotos(const std::string& folder, bool includeSubdirectories) {
    raiseOpenFileLimit();
    // The folders from the chosen one down to the one being read. Their paths share one string,
    // `path`, which holds the deepest one's: each level keeps only the length of its own, so a
    // deep tree costs memory in proportion to its depth, not to its square.
    struct Level {
        std::size_t folder;
        UniqueFd fd;
        std::size_t pathLength;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    PhotoListing listing;
    listing.root = openFolder(folder);
    if (!listing.root.valid()) {
        failListing(folder, errno);
    }
    listing.folders.push_back({ListedFolder::kNoParent, folder});

    std::string path = folder;
    std::vector<Level> stack;
    stack.push_back({0, UniqueFd(), path.size(), {}, 0});
    readEntries(listing.root.get(), folder, stack.back().entries);
    while (!stack.empty()) {
        Level& level = stack.back();
        path.resize(level.pathLength);
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry& entry = level.entries[level.next++];
        if (entry.kind == EntryKind::Photo) {
            if (detail::hasPhotoEnding(entry.name)) {
                std::string photoPath = joined(path, entry.name);
                listing.photos.push_back({level.folder, photoPath.size() - entry.name.size()});
                listing.records.push_back({std::move(photoPath)});
            }
            continue;
        }
        if (!includeSubdirectories) {
            continue;
        }
        const int parentFd = level.fd.valid() ? level.fd.get() : listing.root.get();
        // O_NOFOLLOW: a subfolder replaced by a symbolic link since it was read is not followed.
        UniqueFd child(::openat(parentFd, entry.name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!child.valid()) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
                continue;  // removed or replaced since its parent was read
            }
            failListing(joined(path, entry.name), errno);
        }
        listing.folders.push_back({level.folder, entry.name});
        if (!path.ends_with('/')) {
            path += '/';
        }
        path += entry.name;
        Level next{listing.folders.size() - 1, std::move(child), path.size(), {}, 0};
        readEntries(next.fd.get(), path, next.entries);
        stack.push_back(std::move(next));
    }
    return listing;
}

std::vector<ProcessedFile> listFilesRecursively(const std::string& folder,
                                                bool includeSubdirectories) {
    return listPhotos(folder, includeSubdirectories).records;
}

PhotoListing PhotoListing::fromPaths(const std::vector<std::string>& paths) {
    PhotoListing listing;
    // One index per folder, also when its photos are not next to each other in the list: photos
    // that write the same KML file are told by their folder's index.
    std::unordered_map<std::string, std::size_t> folderIndex;
    for (const std::string& path : paths) {
        const std::size_t slash = path.rfind('/');
        const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        std::string folder =
            slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
        const auto [at, added] = folderIndex.try_emplace(folder, listing.folders.size());
        if (added) {
            listing.folders.push_back({ListedFolder::kNoParent, std::move(folder)});
        }
        listing.photos.push_back({at->second, nameStart});
        listing.records.push_back({path});
    }
    return listing;
}

std::string PhotoListing::folderPath(std::size_t index) const {
    const ListedFolder& folder = folders[index];
    if (folder.parent == ListedFolder::kNoParent) {
        return folder.name;
    }
    return joined(folderPath(folder.parent), folder.name);
}

}  // namespace fotokml
