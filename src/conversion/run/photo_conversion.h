#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "conversion/files/folder_cursor.h"
#include "conversion/files/listing.h"
#include "conversion/processed_file.h"

namespace fotokml {

// What became of one photo, as the file worker hands it to the owner's thread.
struct PhotoOutcome {
    Outcome kind = Outcome::Pending;
    std::string failure;  // the failure's text
    std::optional<Placemark> placemark;
    // The failure's text where no memory was left to hold one in `failure`.
    const char* fixedFailure = nullptr;

    std::string failureText() const { return fixedFailure ? fixedFailure : failure; }
};

// The file work of photo `index` of a listing: reads its position and capture time and writes its
// KML file. The photo is reached through its folder's descriptor and opened without following a
// symbolic link; its modification time comes from the open file, and the KML file goes into the
// same folder. Never throws: a failure becomes the outcome.
PhotoOutcome convertPhoto(const PhotoListing& listing, FolderCursor& folders, std::size_t index);

}  // namespace fotokml
