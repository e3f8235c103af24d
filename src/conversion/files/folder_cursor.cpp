#include "conversion/files/folder_cursor.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "conversion/files/file_error.h"
#include "conversion/files/platform_files.h"

namespace fotokml {

FolderCursor::FolderCursor(const PhotoListing& listing, std::size_t keptFolders)
    : listing_(listing), keptFolders_(std::max<std::size_t>(1, keptFolders)) {}

int FolderCursor::descriptor(std::size_t index) {
    if (!chain_.empty() && chain_.back().folder == index) {
        return chain_.back().fd;
    }
    wanted_.clear();
    for (std::size_t folder = index; folder != ListedFolder::kNoParent;
         folder = listing_.folders[folder].parent) {
        wanted_.push_back(folder);
    }
    // wanted_ runs from the folder up to its starting point, chain_ from a folder on some path
    // down. What of chain_ lies on the wanted path is kept; with nothing of it there, the walk
    // starts again at the starting point.
    const auto top = chain_.empty()
                         ? wanted_.end()
                         : std::find(wanted_.begin(), wanted_.end(), chain_.front().folder);
    const std::size_t topDepth =
        top == wanted_.end() ? 0 : static_cast<std::size_t>(wanted_.end() - 1 - top);
    std::size_t kept = 0;
    if (top != wanted_.end()) {
        while (kept < chain_.size() && topDepth + kept < wanted_.size() &&
               chain_[kept].folder == wanted_[wanted_.size() - 1 - topDepth - kept]) {
            ++kept;
        }
    }
    for (std::size_t i = kept; i < chain_.size(); ++i) {
        ownedInChain_ -= chain_[i].owned.valid() ? 1 : 0;
    }
    chain_.resize(kept);
    for (std::size_t depth = kept == 0 ? 0 : topDepth + kept; depth < wanted_.size(); ++depth) {
        const std::size_t folder = wanted_[wanted_.size() - 1 - depth];
        const ListedFolder& listed = listing_.folders[folder];
        if (listed.parent == ListedFolder::kNoParent && folder == 0 && listing_.root.valid()) {
            keepFolder(folder, listing_.root.get(), UniqueFd());
            continue;
        }
        UniqueFd fd = listed.parent != ListedFolder::kNoParent
                          ? UniqueFd(::openat(chain_.back().fd, listed.name.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
                          : openFolder(listed.name);
        if (!fd.valid()) {
            const int error = errno;
            const std::string path = listing_.folderPath(folder);
            if (listed.parent != ListedFolder::kNoParent && (error == ELOOP || error == ENOTDIR)) {
                throw FileError("Verzeichnis %1 wird nicht betreten", path,
                                "An seiner Stelle steht kein Verzeichnis mehr");
            }
            throw FileError("Verzeichnis %1 kann nicht geöffnet werden", path,
                            systemErrorText(error));
        }
        const int descriptor = fd.get();
        keepFolder(folder, descriptor, std::move(fd));
    }
    return chain_.back().fd;
}

// Puts `folder` at the end of the chain, and lets go of folders at its start while the cursor
// holds more descriptors of its own than it may keep.
void FolderCursor::keepFolder(std::size_t folder, int fd, UniqueFd owned) {
    const bool ownsOne = owned.valid();
    chain_.push_back({folder, fd, std::move(owned)});
    ownedInChain_ += ownsOne ? 1 : 0;
    while (ownedInChain_ > keptFolders_) {
        ownedInChain_ -= chain_.front().owned.valid() ? 1 : 0;
        chain_.erase(chain_.begin());
    }
}

}  // namespace fotokml
