#pragma once

#include "conversion/exif/block.h"
#include "conversion/exif/tag_map.h"

namespace fotokml {

// The tags of an Exif block, decoded by exiv2's Exif parser alone: nothing else of the photo (XMP,
// IPTC, ICC profiles, comments) is parsed.
//
// Throws ExifDataError with a German reason when exiv2 finds the block damaged, or when its values
// go beyond kMaxTiffValueBytes.
// A block with bytes of its own may be changed on the way.
ExifTagMap decodeExifBlock(ExifBlock& block);

}  // namespace fotokml
