#pragma once

#include "conversion/exif/block.h"
#include "conversion/exif/tag_map.h"

namespace fotokml {

// The used tags (exif/used_tags.h) of an Exif block: exactly those of decodeAllExifTags, and the
// same failures. They are read straight from the TIFF structure's entries where its directories
// hold only plain entries, as a photo's do (exif/used_tag_walk.h), and taken from exiv2's decoding
// otherwise.
ExifTagMap decodeExifBlock(ExifBlock& block);

// Every tag of an Exif block's first image directory, Exif, GPS and Interoperability directories
// and the thumbnail's directory (exif/tag_conversion.h), decoded by exiv2's Exif parser alone:
// nothing else of the photo (XMP, IPTC, ICC profiles, comments) is parsed.
//
// Both throw ExifDataError with a German reason when exiv2 finds the block damaged, or when its
// values go beyond kMaxTiffValueBytes.
// A block with bytes of its own may be changed on the way.
ExifTagMap decodeAllExifTags(ExifBlock& block);

}  // namespace fotokml
