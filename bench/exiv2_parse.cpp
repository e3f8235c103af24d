// exiv2's own cost per photo, one photo after another, nothing else; prints the photos per second
// of the loop (the listing is not timed). Modes:
//
//   (none)            exiv2 opens each photo itself and reads all its metadata (whole image)
//   --memory          the first 64 KiB are read with one call and exiv2 reads all the metadata
//                     of the image in memory
//   --exif-block      the first 64 KiB are read with one call, the JPEG's Exif segment is found
//                     in them and only its block is decoded with Exiv2::ExifParser, as the Exif
//                     reader does
//   --skip-makernote  as --exif-block, with the maker note entry of the Exif IFD renamed to an
//                     unknown tag in a copy of the block first, so that exiv2 keeps its bytes
//                     without decoding the maker note; shows what decoding maker notes costs
//
// Usage: exiv2_parse [--recursive] [--memory | --exif-block | --skip-makernote] FOLDER

#include <fcntl.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conversion/files/listing.h"

namespace {

enum class Mode { file, memory, exifBlock, skipMakerNote };

// The Exif block (the TIFF structure after "Exif\0\0") of the first APP1 segment in `head`.
std::pair<const Exiv2::byte*, std::size_t> exifBlock(const Exiv2::byte* head, std::size_t size) {
    std::size_t at = 2;
    while (at + 4 <= size && head[at] == 0xFF) {
        const std::size_t length = std::size_t{head[at + 2]} << 8 | head[at + 3];
        if (head[at + 1] == 0xDA) {
            break;
        }
        if (head[at + 1] == 0xE1 && at + 2 + length <= size &&
            std::memcmp(head + at + 4, "Exif\0\0", 6) == 0) {
            return {head + at + 10, length - 8};
        }
        at += 2 + length;
    }
    return {nullptr, 0};
}

std::uint32_t get(const Exiv2::byte* p, int bytes, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | p[bigEndian ? i : bytes - 1 - i];
    }
    return value;
}

// Renames the MakerNote entry (0x927C) of the Exif IFD in `tiff`.
void hideMakerNote(std::vector<Exiv2::byte>& tiff) {
    if (tiff.size() < 8) {
        return;
    }
    const bool big = tiff[0] == 'M';
    const auto entryOf = [&](std::uint32_t ifd, std::uint16_t tag) -> std::size_t {
        if (ifd + 2 > tiff.size()) {
            return 0;
        }
        const std::uint32_t count = get(&tiff[ifd], 2, big);
        for (std::uint32_t i = 0; i < count && ifd + 14 + 12 * i <= tiff.size(); ++i) {
            if (get(&tiff[ifd + 2 + 12 * i], 2, big) == tag) {
                return ifd + 2 + 12 * i;
            }
        }
        return 0;
    };
    const std::size_t exifPointer = entryOf(get(&tiff[4], 4, big), 0x8769);
    if (exifPointer == 0) {
        return;
    }
    const std::size_t makerNote = entryOf(get(&tiff[exifPointer + 8], 4, big), 0x927C);
    if (makerNote != 0) {
        // Tag 0x927D: a tag that exiv2 does not know, whose bytes it keeps without decoding them.
        tiff[makerNote + (big ? 1 : 0)] = 0x7D;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    bool recursive = false;
    Mode mode = Mode::file;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recursive") == 0) {
            recursive = true;
        } else if (std::strcmp(argv[i], "--memory") == 0) {
            mode = Mode::memory;
        } else if (std::strcmp(argv[i], "--exif-block") == 0) {
            mode = Mode::exifBlock;
        } else if (std::strcmp(argv[i], "--skip-makernote") == 0) {
            mode = Mode::skipMakerNote;
        } else {
            folder = argv[i];
        }
    }
    if (folder.empty()) {
        std::fputs(
            "usage: exiv2_parse [--recursive] [--memory | --exif-block | --skip-makernote] "
            "FOLDER\n",
            stderr);
        return 2;
    }
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);
    const std::vector<fotokml::ProcessedFile> photos =
        fotokml::listFilesRecursively(folder, recursive);

    const Exiv2::ExifKey latitudeKey("Exif.GPSInfo.GPSLatitude");
    std::size_t withPosition = 0;
    std::vector<Exiv2::byte> head(64 * 1024);
    std::vector<Exiv2::byte> copy;
    const auto start = std::chrono::steady_clock::now();
    for (const fotokml::ProcessedFile& photo : photos) {
        try {
            Exiv2::ExifData exif;
            if (mode == Mode::file) {
                auto image = Exiv2::ImageFactory::open(photo.file);
                image->readMetadata();
                exif = image->exifData();
            } else {
                const int fd = ::open(photo.file.c_str(), O_RDONLY | O_CLOEXEC);
                const ssize_t got = fd < 0 ? -1 : ::pread(fd, head.data(), head.size(), 0);
                if (fd >= 0) {
                    ::close(fd);
                }
                if (got <= 0) {
                    continue;
                }
                if (mode == Mode::memory) {
                    auto image = Exiv2::ImageFactory::open(head.data(), got);
                    image->readMetadata();
                    exif = image->exifData();
                } else {
                    const auto [block, size] =
                        exifBlock(head.data(), static_cast<std::size_t>(got));
                    if (block == nullptr) {
                        continue;
                    }
                    const Exiv2::byte* bytes = block;
                    if (mode == Mode::skipMakerNote) {
                        copy.assign(block, block + size);
                        hideMakerNote(copy);
                        bytes = copy.data();
                    }
                    Exiv2::ExifParser::decode(exif, bytes, static_cast<std::uint32_t>(size));
                }
            }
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
