/*
 * Turns a folder index into an open descriptor by keeping open the chain of folders that leads to
 * it. descriptor() answers at once if the chain already ends there; otherwise it collects the path
 * upwards in wanted_, keeps the part that both share, drops the rest and opens what is missing.
 */
#include "conversion/folder_cursor.h"

#include <fcntl.h>

#include <cerrno>

#include "conversion/file_error.h"

namespace fotokml {

FolderCursor::FolderCursor(const PhotoListing& listing) : listing_(listing) {}

int FolderCursor::descriptor(std::size_t index) {
    if (!chain_.empty() && chain_.back().folder == index) {
        return chain_.back().fd.get();
    }
    wanted_.clear();
    for (std::size_t folder = index; folder != ListedFolder::kNoParent;
         folder = listing_.folders[folder].parent) {
        wanted_.push_back(folder);
    }
    // wanted_ runs from the folder up to its starting point; chain_ from a starting point down.
    std::size_t kept = 0;
    // With folders 0, 2, 5 in chain_ and folder 7 below 2 wanted, wanted_ is 7, 2, 0 and kept
    // becomes 2.
    while (kept < chain_.size() && kept < wanted_.size() &&
           chain_[kept].folder == wanted_[wanted_.size() - 1 - kept]) {
        ++kept;
    }
    // Must come before the loop, which takes chain_.back() as the parent of the next folder to
    // open.
    chain_.resize(kept);
    for (std::size_t depth = kept; depth < wanted_.size(); ++depth) {
        const std::size_t folder = wanted_[wanted_.size() - 1 - depth];
        const ListedFolder& listed = listing_.folders[folder];
        UniqueFd fd;
        if (listed.parent != ListedFolder::kNoParent) {
            fd = UniqueFd(::openat(chain_.back().fd.get(), listed.name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        } else if (folder == 0 && listing_.root.valid()) {
            // The duplicate lets chain_ drop its descriptor while listing_.root stays open.
            fd = UniqueFd(::fcntl(listing_.root.get(), F_DUPFD_CLOEXEC, 0));
        } else {
            fd = openFolder(listed.name);
        }
        if (!fd.valid()) {
            // Saved first, because building the path may change errno.
            const int error = errno;
            const std::string path = listing_.folderPath(folder);
            if (listed.parent != ListedFolder::kNoParent && (error == ELOOP || error == ENOTDIR)) {
                throw FileError("Verzeichnis %1 wird nicht betreten", path,
                                "An seiner Stelle steht kein Verzeichnis mehr");
            }
            throw FileError("Verzeichnis %1 kann nicht geöffnet werden", path,
                            systemErrorText(error));
        }
        chain_.push_back({folder, std::move(fd)});
    }
    return chain_.back().fd.get();
}

}  // namespace fotokml
