#pragma once

#include <cstddef>
#include <vector>

#include "conversion/listing.h"
#include "conversion/unique_fd.h"

namespace fotokml {

// Reaches the folders of a listing through descriptors: each folder is opened relative to its
// parent's descriptor without following a symbolic link, and the descriptors of the folders on
// the path to the current one stay open. A run's photos come folder by folder (a folder's photos
// may come before and after those of its subfolders), so moving on costs a system call only where
// the run enters a folder. A folder swapped for a symbolic link after the listing is never entered.
class FolderCursor {
  public:
    // `listing` must outlive the cursor.
    explicit FolderCursor(const PhotoListing& listing);

    // The descriptor of folder `index`, valid until the next call. Throws FileError naming the
    // folder that cannot be opened.
    int descriptor(std::size_t index);

  private:
    struct OpenFolder {
        std::size_t folder;
        UniqueFd fd;
    };

    const PhotoListing& listing_;
    std::vector<OpenFolder> chain_;  // from a starting point down to the current folder
    std::vector<std::size_t> wanted_;
};

}  // namespace fotokml
