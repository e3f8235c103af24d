#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace fotokml {

// The Exif data of a photo is damaged or beyond the reader's limits. `what()` is the reason in
// German, as the reader's failure shows it.
class ExifDataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kTooLargeReason = "Die Metadaten sind zu umfangreich für ein Foto";
inline constexpr const char* kTruncatedReason = "Die Datei endet mitten in den Exif-Daten";
// Why exiv2 could not decode an Exif block, in German, by exiv2's error code (Exiv2::ErrorCode).
// exiv2's own English text only for a code that reading Exif data is not known to give.
std::string exiv2FailureReason(int code, std::string_view english);

// Why libheif could not read a HEIF file's structure, in German, by libheif's error code
// (heif_error_code); libheif's English text for a code not in the table.
std::string heifFailureReason(int code, std::string_view english);

}  // namespace fotokml
