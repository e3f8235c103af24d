// exiv2's own cost per photo, the ceiling of any converter built on it: opens each listed photo
// with Exiv2::ImageFactory and reads its metadata, one after another, nothing else. Prints the
// photos per second of that loop (the listing is not timed).
//
// With --memory, each photo's first 64 KiB are read with one call and parsed from memory, as the
// Exif reader does for JPEGs; without it exiv2 opens and reads the file itself.
//
// Usage: exiv2_parse [--recursive] [--memory] FOLDER

#include <fcntl.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "listing.h"

int main(int argc, char* argv[]) {
    bool recursive = false;
    bool fromMemory = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recursive") == 0) {
            recursive = true;
        } else if (std::strcmp(argv[i], "--memory") == 0) {
            fromMemory = true;
        } else {
            folder = argv[i];
        }
    }
    if (folder.empty()) {
        std::fputs("usage: exiv2_parse [--recursive] [--memory] FOLDER\n", stderr);
        return 2;
    }
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    const std::vector<fotokml::ProcessedFile> photos =
        fotokml::listFilesRecursively(folder, recursive);

    const Exiv2::ExifKey latitudeKey("Exif.GPSInfo.GPSLatitude");
    std::size_t withPosition = 0;
    std::vector<Exiv2::byte> head(64 * 1024);
    const auto start = std::chrono::steady_clock::now();
    for (const fotokml::ProcessedFile& photo : photos) {
        try {
            decltype(Exiv2::ImageFactory::open(photo.file)) image;
            if (fromMemory) {
                const int fd = ::open(photo.file.c_str(), O_RDONLY | O_CLOEXEC);
                const ssize_t got = fd < 0 ? -1 : ::pread(fd, head.data(), head.size(), 0);
                if (fd >= 0) {
                    ::close(fd);
                }
                if (got <= 0) {
                    continue;
                }
                image = Exiv2::ImageFactory::open(head.data(), got);
            } else {
                image = Exiv2::ImageFactory::open(photo.file);
            }
            image->readMetadata();
            const Exiv2::ExifData& exif = image->exifData();
            if (exif.findKey(latitudeKey) != exif.end()) {
                ++withPosition;
            }
        } catch (const std::exception&) {
            // Not an image, or a broken one: its cost is counted all the same.
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu photos, %zu with a position, %.3f s, %.0f photos/s\n", photos.size(),
                withPosition, seconds, static_cast<double>(photos.size()) / seconds);
    return 0;
}
