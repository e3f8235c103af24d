#include "exif_limits.h"

#include <algorithm>
#include <deque>
#include <set>
#include <string_view>

namespace fotokml {

namespace {

// Directory pointer tags whose value is the offset of another directory (Exif 2.3, 4.6.3; TIFF
// supplement 1 for SubIFDs).
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteroperabilityPointer = 0xA005;
constexpr std::uint16_t kSubIfds = 0x014A;

// A bound on the directories walked, so that the walk itself stays cheap on any input.
constexpr std::size_t kMaxDirectories = 4096;
// exiv2 takes a directory of more entries for damaged and does not read it.
constexpr std::uint16_t kMaxEntries = 256;

// Bytes of one value of a TIFF field type (TIFF 6.0 section 2; 13 is the IFD type of supplement
// 1, 16 to 18 the 8-byte types of BigTIFF); 0 for unknown types, which exiv2 does not read.
std::uint64_t typeSize(std::uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 0;
    }
}

class TiffWalk {
  public:
    explicit TiffWalk(std::span<const std::uint8_t> tiff) : tiff_(tiff) {}

    std::uint64_t valueBytes() {
        if (tiff_.size() < 8) {
            return 0;
        }
        if (tiff_[0] == 'I' && tiff_[1] == 'I') {
            bigEndian_ = false;
        } else if (tiff_[0] == 'M' && tiff_[1] == 'M') {
            bigEndian_ = true;
        } else {
            return 0;
        }
        if (u16(2) != 42) {
            return 0;
        }
        pending_.push_back(u32(4));
        while (!pending_.empty() && visited_.size() < kMaxDirectories) {
            const std::uint64_t offset = pending_.front();
            pending_.pop_front();
            if (offset != 0 && visited_.insert(offset).second) {
                walkDirectory(offset);
            }
        }
        return total_;
    }

  private:
    bool inside(std::uint64_t offset, std::uint64_t length) const {
        return offset <= tiff_.size() && length <= tiff_.size() - offset;
    }

    std::uint16_t u16(std::uint64_t at) const {
        const std::uint16_t a = tiff_[at];
        const std::uint16_t b = tiff_[at + 1];
        return static_cast<std::uint16_t>(bigEndian_ ? (a << 8 | b) : (b << 8 | a));
    }

    std::uint32_t u32(std::uint64_t at) const {
        const std::uint32_t high = u16(bigEndian_ ? at : at + 2);
        const std::uint32_t low = u16(bigEndian_ ? at + 2 : at);
        return high << 16 | low;
    }

    void walkDirectory(std::uint64_t offset) {
        if (!inside(offset, 2)) {
            return;
        }
        const std::uint16_t count = u16(offset);
        if (count > kMaxEntries) {
            return;
        }
        std::uint64_t entry = offset + 2;
        for (std::uint16_t i = 0; i < count; ++i, entry += 12) {
            if (!inside(entry, 12)) {
                return;
            }
            walkEntry(entry);
        }
        if (inside(entry, 4)) {
            pending_.push_back(u32(entry));
        }
    }

    void walkEntry(std::uint64_t entry) {
        const std::uint16_t tag = u16(entry);
        const std::uint64_t size = typeSize(u16(entry + 2));
        const std::uint64_t count = u32(entry + 4);
        const std::uint64_t bytes = size * count;
        const std::uint64_t valueAt = bytes <= 4 ? entry + 8 : u32(entry + 8);
        if (bytes > 4 && inside(valueAt, bytes)) {
            total_ += bytes;
        }
        if (tag == kExifPointer || tag == kGpsPointer || tag == kInteroperabilityPointer) {
            if (count >= 1 && size == 4 && inside(valueAt, 4)) {
                pending_.push_back(u32(valueAt));
            }
        } else if (tag == kSubIfds && size == 4 && inside(valueAt, bytes)) {
            for (std::uint64_t i = 0; i < count && pending_.size() < kMaxDirectories; ++i) {
                pending_.push_back(u32(valueAt + 4 * i));
            }
        }
    }

    std::span<const std::uint8_t> tiff_;
    bool bigEndian_ = false;
    std::deque<std::uint64_t> pending_;
    std::set<std::uint64_t> visited_;
    std::uint64_t total_ = 0;
};

}  // namespace

std::size_t findTiffHeader(std::span<const std::uint8_t> data) {
    // Searched with the library's string search: it runs over every block that exiv2 reads.
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t little = text.find(std::string_view("II*\0", 4));
    const std::size_t big = text.find(std::string_view("MM\0*", 4));
    return std::min({little, big, data.size()});
}

std::uint64_t tiffValueBytes(std::span<const std::uint8_t> tiff) {
    return TiffWalk(tiff).valueBytes();
}

}  // namespace fotokml
