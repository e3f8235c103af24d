#pragma once

#include <exiv2/exif.hpp>

#include <cstdint>
#include <optional>
#include <span>

#include "conversion/exif/tag_map.h"

namespace fotokml {

// A tag of the plain TIFF type `type` (BYTE, ASCII, SHORT, LONG, RATIONAL and their signed forms,
// UNDEFINED, IFD; exif/tiff_fields.h) from its values' bytes as stored, in the byte order that
// `bigEndian` names. Any other type is taken for UNDEFINED: FLOAT, DOUBLE and unknown types are
// exiv2's to render.
ExifTag exifTagOf(std::uint16_t type, std::span<const std::uint8_t> bytes, bool bigEndian);

// exiv2's decoded Exif data as our tag map: the tags of the first image directory ("Image"), the
// Exif, GPS and Interoperability directories and the thumbnail's directory, each under the key
// "DIRECTORY TagName", with its printable text and its values. Tags of other directories (maker
// notes, sub-images) are left out. The Exif IFD's tag `makerNoteTag`, when given, is taken for
// the MakerNote tag.
ExifTagMap tagMapFrom(const Exiv2::ExifData& exif,
                      std::optional<std::uint16_t> makerNoteTag = std::nullopt);

}  // namespace fotokml
