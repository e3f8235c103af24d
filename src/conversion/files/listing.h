#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "conversion/files/unique_fd.h"
#include "conversion/processed_file.h"

namespace fotokml {

// A folder of a listing: `parent` indexes PhotoListing::folders, and `name` is its name there.
// A folder without parent is a starting point: `name` is then its path, as the user gave it.
struct ListedFolder {
    static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
    std::size_t parent = kNoParent;
    std::string name;
};

// Where a listed photo lies: the folder that holds it, and where its name starts in its path.
struct ListedPhoto {
    std::size_t folder = 0;
    std::size_t nameStart = 0;
};

// The photos of a folder, with the folder tree that leads to them, so that a run can reach each
// photo through the descriptors of its folders instead of looking its path up again.
struct PhotoListing {
    // The chosen folder, opened once by the listing: folders[0] when it is valid.
    UniqueFd root;
    std::vector<ListedFolder> folders;
    // One entry per record, in the same order.
    std::vector<ListedPhoto> photos;
    std::vector<ProcessedFile> records;

    // A listing of photos given by their paths: each photo's folder is opened by its path.
    static PhotoListing fromPaths(const std::vector<std::string>& paths);

    // The path text of folder `index`, as the records hold it.
    std::string folderPath(std::size_t index) const;
};

// Lists the photos of `folder`: every regular file whose whole path, in lower case, ends in ".jpg"
// or ".jpeg", in the order in which the file system yields the entries; with
// `includeSubdirectories` it descends depth-first into every subfolder. Symbolic links are neither
// taken nor followed (the folder itself may be one). Pipes, sockets and devices are not photos. An
// entry that vanishes while the folder is listed is passed over.
//
// Each subfolder is opened relative to its parent's descriptor, never by its path, so a folder
// swapped for a symbolic link during the listing is not followed out of the tree, and paths
// longer than the system's limit work.
//
// Hidden temporary files that an earlier run left behind when it was killed in the middle of a
// write (see removeLeftoverTemporary) are removed from every folder listed, where the folder
// allows it.
//
// All or nothing: throws FileError, naming the folder and the reason, when the folder or any
// subfolder below it cannot be read.
PhotoListing listPhotos(const std::string& folder, bool includeSubdirectories);

// The records of listPhotos alone.
std::vector<ProcessedFile> listFilesRecursively(const std::string& folder,
                                                bool includeSubdirectories);

namespace detail {

// Whether an entry's name, in lower case, ends in ".jpg" or ".jpeg".
bool hasPhotoEnding(std::string_view name);

// The entry kind of the file that `name` in `folderFd` names, without following a link, for file
// systems whose listing reports no kind: DT_REG, DT_DIR or DT_UNKNOWN (anything else), or -1
// with errno set.
int entryKindOf(int folderFd, const char* name);

}  // namespace detail

}  // namespace fotokml
