// libFuzzer target over the reading of a photo: the location of its Exif block (JPEG, TIFF, PNG,
// WebP, and HEIF and AVIF through libheif), exiv2's decoding of the block, the decision about the
// position and the KML document built from it. Each input is one photo file's bytes.
//
// The reader must answer every input with a tag map or a FileError: any other exception, a crash,
// a hang or a runaway allocation is a fault (see README.md in this folder).

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "conversion/exif/image_geo_data.h"
#include "conversion/exif/reader.h"
#include "conversion/files/file_error.h"
#include "conversion/kml/kml_file.h"

namespace {

// One in-memory file for the whole run, rewritten for each input: no disk traffic.
int inputFile() {
    static const int fd = [] {
        const int created = ::memfd_create("fuzz-photo.jpg", MFD_CLOEXEC);
        if (created < 0) {
            std::abort();
        }
        return created;
    }();
    return fd;
}

void replaceContent(int fd, const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            std::abort();
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = inputFile();
    replaceContent(fd, data, size);

    fotokml::ExifTagMap tags;
    try {
        // The descriptor as the run hands it over; the reader reads it with positioned reads.
        tags = fotokml::readExifTags(fd, "/photos/fuzz.jpg");
    } catch (const fotokml::FileError&) {
        return 0;  // damaged data: the photo gets its failure outcome
    }
    const std::optional<fotokml::ImageGeoData> geo = fotokml::imageGeoDataFromTags(tags);
    if (geo) {
        const auto time = geo->captureTime.value_or(
            *fotokml::LocalDateTime::fromFieldsWithCarry(2000, 1, 1, 0, 0, 0));
        const std::string document = fotokml::detail::kmlDocument("/photos/fuzz.jpg", time, 0,
                                                                  geo->latitude, geo->longitude);
        if (document.empty()) {
            std::abort();
        }
    }
    return 0;
}
