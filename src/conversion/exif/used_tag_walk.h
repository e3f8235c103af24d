#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "conversion/exif/tag_map.h"

namespace fotokml {

// The used tags (exif/used_tags.h) of the TIFF structure at the start of `tiff`, read straight
// from its directories. exiv2's Exif parser decodes every tag of every directory into objects of
// its own; this walk reads the few entries that the program uses and gives the tag map that
// exiv2's decoding gives, cut down to those tags. It follows exiv2's reading step by step: the
// same directories through the same pointers in the same order, a directory that was read once
// not read again, the same bounds on directories, entries and values, and of two equal tags the
// later.
//
// Gives nothing where exiv2 does more than read plain entries, so that the caller asks exiv2: a
// header that exiv2 refuses, a maker note that it would decode (any but the entry at
// `plainMakerNoteEntry`, which the caller hides from it), XMP or IPTC data in the first directory,
// a used tag of a type whose text exiv2 renders itself (FLOAT, DOUBLE, unknown types), and more
// directories than photos have.
std::optional<ExifTagMap> readUsedTags(std::span<const std::uint8_t> tiff,
                                       std::optional<std::uint64_t> plainMakerNoteEntry);

}  // namespace fotokml
