#pragma once

#include <exiv2/exif.hpp>

#include <cstdint>
#include <optional>

#include "conversion/exif/tag_map.h"

namespace fotokml {

// exiv2's decoded Exif data as our tag map: the tags of the first image directory ("Image"), the
// Exif, GPS and Interoperability directories and the thumbnail's directory, each under the key
// "DIRECTORY TagName", with its printable text and its values. Tags of other directories (maker
// notes, sub-images) are left out. The Exif IFD's tag `makerNoteTag`, when given, is taken for
// the MakerNote tag.
ExifTagMap tagMapFrom(const Exiv2::ExifData& exif,
                      std::optional<std::uint16_t> makerNoteTag = std::nullopt);

}  // namespace fotokml
