#pragma once

#include <libheif/heif.h>

namespace fotokml {

// The few calls of libheif that find a HEIF photo's Exif item. On Linux they come from the
// library loaded on the first HEIF photo rather than when the program starts: libheif brings its
// codecs along (x265, libde265, dav1d, aom), whose loading and start-up a folder of JPEG photos
// never needs. On macOS, where a bundle carries the libraries that the program links, it is
// linked.
struct HeifLibrary {
    decltype(&heif_check_filetype) checkFiletype;
    decltype(&heif_context_alloc) contextAlloc;
    decltype(&heif_context_free) contextFree;
    decltype(&heif_context_read_from_reader) contextReadFromReader;
    decltype(&heif_context_get_primary_image_handle) contextGetPrimaryImageHandle;
    decltype(&heif_image_handle_release) imageHandleRelease;
    decltype(&heif_image_handle_get_list_of_metadata_block_IDs) imageHandleGetMetadataIds;
    decltype(&heif_image_handle_get_metadata_size) imageHandleGetMetadataSize;
    decltype(&heif_image_handle_get_metadata) imageHandleGetMetadata;
};

// libheif, loaded once for the whole process on the first call. Throws ExifDataError with the
// German reason when it cannot be loaded.
const HeifLibrary& heifLibrary();

}  // namespace fotokml
