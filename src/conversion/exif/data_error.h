#pragma once

#include <stdexcept>

namespace fotokml {

// The Exif data of a photo is damaged or beyond the reader's limits. `what()` is the reason in
// German, as the reader's failure shows it.
class ExifDataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kTooLargeReason = "Die Metadaten sind zu umfangreich für ein Foto";
inline constexpr const char* kTruncatedReason = "Die Datei endet mitten in den Exif-Daten";

}  // namespace fotokml
