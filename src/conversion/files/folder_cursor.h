#pragma once

#include <cstddef>
#include <vector>

#include "conversion/files/listing.h"
#include "conversion/files/unique_fd.h"

namespace fotokml {

// Reaches the folders of a listing through descriptors: each folder is opened relative to its
// parent's descriptor without following a symbolic link, and the descriptors of the last folders
// on the path to the current one stay open (at most `keptFolders`), so that moving to a folder
// nearby costs a system call or two. Further up a deep tree, the path is walked again from its
// start: every thread of a run holds a cursor, and descriptors for each level of a tree thousands
// of folders deep, in every thread, would run out. A folder swapped for a symbolic link after the
// listing is never entered.
//
// The listing's own descriptor of its chosen folder is used as it is, never duplicated: it stays
// open as long as the listing, and it is not one of the cursor's kept folders, which count only
// the descriptors that the cursor opened itself.
class FolderCursor {
  public:
    // `listing` must outlive the cursor, and its root stay open while the cursor is used;
    // `keptFolders` is at least 1.
    FolderCursor(const PhotoListing& listing, std::size_t keptFolders);

    // The descriptor of folder `index`, valid until the next call. Throws FileError naming the
    // folder that cannot be opened.
    int descriptor(std::size_t index);

  private:
    struct OpenFolder {
        std::size_t folder;
        int fd;
        UniqueFd owned;  // the cursor's own descriptor, or none for the listing's root
    };

    void keepFolder(std::size_t folder, int fd, UniqueFd owned);

    const PhotoListing& listing_;
    const std::size_t keptFolders_;
    std::vector<OpenFolder> chain_;  // from a folder on the path down to the current folder
    std::size_t ownedInChain_ = 0;   // how many of chain_ the cursor opened itself
    std::vector<std::size_t> wanted_;
};

}  // namespace fotokml
