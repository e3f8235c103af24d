#pragma once

// The differences between the exiv2 versions that the reader builds with (0.27 of Debian 12,
// 0.28 of Homebrew), in one place.

#include <exiv2/exiv2.hpp>

namespace fotokml {

#if EXIV2_TEST_VERSION(0, 28, 0)
using Exiv2Error = Exiv2::Error;
#else
using Exiv2Error = Exiv2::AnyError;
#endif

// exiv2's error code as a number: 0.27 gives an int, 0.28 an enum class. The codes are the
// enumerators of Exiv2::ErrorCode in both.
inline int exiv2ErrorCode(const Exiv2Error& error) {
    return static_cast<int>(error.code());
}

// Reads the Exif data of an image held in memory (exiv2 reads it through its MemIo; no file is
// opened) into `exif`.
inline void readExifOfImageInMemory(const Exiv2::byte* data, std::size_t size,
                                    Exiv2::ExifData& exif) {
#if EXIV2_TEST_VERSION(0, 28, 0)
    const auto image = Exiv2::ImageFactory::open(data, size);
#else
    const auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
#endif
    image->readMetadata();
    exif = image->exifData();
}

}  // namespace fotokml
