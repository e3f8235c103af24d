#pragma once

#include <string>
#include <vector>

#include "processed_file.h"

namespace fotokml {

// Lists the photos of `folder`: every regular file whose whole path, in lower case, ends in ".jpg"
// or ".jpeg", in the order in which the file system yields the entries; with `includeSubfolders`
// it descends depth-first into every subfolder. Symbolic links are neither taken nor followed
// (the folder itself may be one). Pipes, sockets and devices are not photos. An entry that
// vanishes while the folder is listed is passed over.
//
// All or nothing: throws FileError, naming the folder and the reason, when the folder or any
// subfolder below it cannot be read.
std::vector<ProcessedFile> listFilesRecursively(const std::string& folder, bool includeSubfolders);

}  // namespace fotokml
