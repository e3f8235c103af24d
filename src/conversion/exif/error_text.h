#pragma once

#include <string>
#include <string_view>

namespace fotokml {

// Why exiv2 could not decode an Exif block, in German, by exiv2's error code (Exiv2::ErrorCode).
// exiv2's own English text only for a code that reading Exif data is not known to give.
std::string exiv2FailureReason(int code, std::string_view english);

// Why libheif could not read a HEIF file's structure, in German, by libheif's error code
// (heif_error_code); libheif's English text for a code not in the table.
std::string heifFailureReason(int code, std::string_view english);

inline constexpr const char* kOutOfMemoryReason = "Nicht genügend Hauptspeicher verfügbar";

}  // namespace fotokml
