#include "conversion/exif/used_tag_walk.h"

#include <exiv2/version.hpp>

#include <algorithm>
#include <array>
#include <string>

#include "conversion/exif/byte_order.h"
#include "conversion/exif/tag_conversion.h"
#include "conversion/exif/tiff_fields.h"
#include "conversion/exif/used_tags.h"

namespace fotokml {

namespace {

// Entries that exiv2 decodes beyond their plain values besides the Exif maker note: a DNG's private
// data (a maker note too), and XMP, IPTC and Photoshop resources in the first directory.
constexpr std::uint16_t kDngPrivateData = 0xC634;
constexpr std::uint16_t kXmpPacket = 0x02BC;
constexpr std::uint16_t kIptc = 0x83BB;
constexpr std::uint16_t kPhotoshopResources = 0x8649;

// exiv2's groups, numbered as exiv2 numbers them: a pointer entry with several values opens, for
// each value after the first, a directory of the next group.
constexpr int kIfd0 = 1;
constexpr int kIfd1 = 2;
constexpr int kExifGroup = 5;
constexpr int kGpsGroup = 6;
constexpr int kInteroperabilityGroup = 7;
constexpr int kSubImage1 = 9;
constexpr int kSubThumb1 = 18;

// exiv2's bounds: a directory of more entries is not read; an entry of a larger count is passed
// over; a pointer entry opens at most this many directories (only one in the thumbnail's).
constexpr std::uint16_t kMaxEntries = 256;
constexpr std::uint32_t kMaxCount = 0x10000000;
constexpr std::uint32_t kMaxSubDirectories = 9;
constexpr std::uint32_t kEntryBytes = 12;
// exiv2 before 0.28 takes a value stored at offset 0, on the TIFF header, for one out of bounds.
constexpr bool kValueAtZeroIsOutOfBounds = !EXIV2_TEST_VERSION(0, 28, 0);
// Photos have five or six directories; a structure of more is left to exiv2.
constexpr std::size_t kMaxDirectories = 64;

// Bytes of one value as exiv2 counts them: a type that it does not know counts as one byte.
std::uint32_t typeSize(std::uint16_t type) {
    switch (type) {
        case kTiffShort:
        case kTiffSignedShort:
            return 2;
        case kTiffLong:
        case kTiffSignedLong:
        case kTiffFloat:
        case kTiffIfd:
            return 4;
        case kTiffRational:
        case kTiffSignedRational:
        case kTiffDouble:
            return 8;
        default:
            return 1;
    }
}

bool isPlainType(std::uint16_t type) {
    return (type >= kTiffByte && type <= kTiffSignedRational) || type == kTiffIfd;
}

class UsedTagWalk {
  public:
    UsedTagWalk(std::span<const std::uint8_t> tiff, std::optional<std::uint64_t> plainMakerNote)
        : tiff_(tiff),
          size_(static_cast<std::uint32_t>(tiff.size())),
          plainMakerNote_(plainMakerNote) {}

    std::optional<ExifTagMap> read() {
        if (size_ < 8 || tiff_.size() != size_) {
            return std::nullopt;
        }
        if (tiff_[0] == 'I' && tiff_[1] == 'I') {
            bigEndian_ = false;
        } else if (tiff_[0] == 'M' && tiff_[1] == 'M') {
            bigEndian_ = true;
        } else {
            return std::nullopt;
        }
        const std::uint32_t first = u32(4);
        if (u16(2) != 42 || first >= size_) {
            return std::nullopt;
        }
        directory(first, kIfd0);
        if (givenUp_) {
            return std::nullopt;
        }
        return std::move(tags_);
    }

  private:
    std::uint16_t u16(std::uint64_t at) const { return read16(tiff_.data() + at, bigEndian_); }
    std::uint32_t u32(std::uint64_t at) const { return read32(tiff_.data() + at, bigEndian_); }

    // A directory is read once: a pointer to one that was read before is passed over, whatever
    // its group.
    bool claim(std::uint32_t start) {
        for (std::size_t i = 0; i < claimed_; ++i) {
            if (starts_[i] == start) {
                return false;
            }
        }
        if (claimed_ == starts_.size()) {
            givenUp_ = true;
            return false;
        }
        starts_[claimed_++] = start;
        return true;
    }

    // `start` is at most the structure's size.
    void directory(std::uint32_t start, int group) {
        if (givenUp_ || !claim(start)) {
            return;
        }
        // The other groups' directories hold no used tag and open no directory that exiv2 reads;
        // they only count as read.
        if (group != kIfd0 && group != kIfd1 && group != kExifGroup && group != kGpsGroup) {
            return;
        }
        const std::uint64_t begin = std::uint64_t{start} + 2;
        if (begin > size_) {
            return;
        }
        const std::uint16_t count = u16(start);
        if (count > kMaxEntries) {
            return;
        }
        const std::uint64_t inside = (size_ - begin) / kEntryBytes;
        const std::uint64_t entries = std::min<std::uint64_t>(count, inside);
        const std::uint64_t link = begin + entries * kEntryBytes;
        std::optional<std::uint32_t> next;
        if (group == kIfd0 && entries == count && link + 4 <= size_) {
            const std::uint32_t offset = u32(link);
            if (offset != 0 && offset <= size_) {
                next = offset;
            }
        }
        for (std::uint64_t i = 0; i < entries && !givenUp_; ++i) {
            entry(begin + i * kEntryBytes, group);
        }
        // The first directory's successor, the thumbnail's, comes after everything that the
        // first directory's entries open.
        if (next) {
            directory(*next, kIfd1);
        }
    }

    void entry(std::uint64_t at, int group) {
        const std::uint16_t tag = u16(at);
        switch (group) {
            case kIfd0:
                if (tag == kExifPointer) {
                    subDirectories(at, kExifGroup, kMaxSubDirectories);
                } else if (tag == kGpsPointer) {
                    subDirectories(at, kGpsGroup, kMaxSubDirectories);
                } else if (tag == kSubIfds) {
                    subDirectories(at, kSubImage1, kMaxSubDirectories);
                } else if (tag == kDngPrivateData || tag == kXmpPacket || tag == kIptc ||
                           tag == kPhotoshopResources) {
                    givenUp_ = true;
                } else {
                    used(ExifDirectory::image, tag, at);
                }
                break;
            case kExifGroup:
                if (tag == kInteroperabilityPointer) {
                    subDirectories(at, kInteroperabilityGroup, kMaxSubDirectories);
                } else if (tag == kMakerNote) {
                    givenUp_ = givenUp_ || at != plainMakerNote_;
                } else {
                    used(ExifDirectory::exif, tag, at);
                }
                break;
            case kGpsGroup:
                used(ExifDirectory::gps, tag, at);
                break;
            default:  // the thumbnail's directory
                if (tag == kSubIfds) {
                    subDirectories(at, kSubThumb1, 1);
                } else {
                    used(ExifDirectory::thumbnail, tag, at);
                }
                break;
        }
    }

    // The bytes of the entry's values, where exiv2 takes them: in the entry when they fit in
    // four bytes, else at its offset; none when they do not lie wholly inside the structure (or,
    // before exiv2 0.28, start at its very beginning). Nothing for a count that exiv2 refuses.
    std::optional<std::span<const std::uint8_t>> values(std::uint64_t at) const {
        const std::uint16_t type = u16(at + 2);
        const std::uint32_t count = u32(at + 4);
        if (count >= kMaxCount) {
            return std::nullopt;
        }
        const std::uint32_t bytes = typeSize(type) * count;
        if (bytes <= 4) {
            return tiff_.subspan(at + 8, bytes);
        }
        const std::uint32_t offset = u32(at + 8);
        if ((kValueAtZeroIsOutOfBounds && offset == 0) || offset >= size_ ||
            bytes > size_ - offset) {
            return std::span<const std::uint8_t>();
        }
        return tiff_.subspan(offset, bytes);
    }

    void subDirectories(std::uint64_t at, int group, std::uint32_t most) {
        const std::uint16_t type = u16(at + 2);
        if (type != kTiffLong && type != kTiffSignedLong && type != kTiffIfd) {
            return;
        }
        const auto pointers = values(at);
        if (!pointers) {
            return;
        }
        std::array<std::uint32_t, kMaxSubDirectories> starts{};
        std::uint32_t opened = 0;
        for (std::uint32_t i = 0; i < pointers->size() / 4; ++i) {
            const std::uint32_t start = read32(pointers->data() + 4 * i, bigEndian_);
            if (start > size_ || i >= most) {
                break;
            }
            starts[opened++] = start;
        }
        for (std::uint32_t i = 0; i < opened && !givenUp_; ++i) {
            directory(starts[i], group + static_cast<int>(i));
        }
    }

    void used(ExifDirectory directory, std::uint16_t tag, std::uint64_t at) {
        for (const UsedExifTag& wanted : kUsedExifTags) {
            if (wanted.directory != directory || wanted.tag != tag) {
                continue;
            }
            const std::uint16_t type = u16(at + 2);
            const auto bytes = values(at);
            if (!bytes) {
                return;
            }
            if (!isPlainType(type)) {
                givenUp_ = true;
                return;
            }
            tags_.insert_or_assign(std::string(wanted.key), exifTagOf(type, *bytes, bigEndian_));
            return;
        }
    }

    std::span<const std::uint8_t> tiff_;
    std::uint32_t size_;
    std::optional<std::uint64_t> plainMakerNote_;
    bool bigEndian_ = false;
    bool givenUp_ = false;
    std::array<std::uint32_t, kMaxDirectories> starts_{};
    std::size_t claimed_ = 0;
    ExifTagMap tags_;
};

}  // namespace

std::optional<ExifTagMap> readUsedTags(std::span<const std::uint8_t> tiff,
                                       std::optional<std::uint64_t> plainMakerNoteEntry) {
    return UsedTagWalk(tiff, plainMakerNoteEntry).read();
}

}  // namespace fotokml
