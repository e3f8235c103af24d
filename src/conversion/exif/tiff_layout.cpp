/*
 * Maps which stretches of a TIFF structure hold its header, directories and outlying values,
 * without decoding the values themselves. Both tiffLayout forms run one TiffWalk over a read
 * callback. The walk takes directory offsets from a queue, and each directory's entries and next
 * link add further offsets to it. Damage raises no error here: a directory or value that does not
 * fit is left out, and the walk goes on with what remains.
 */
#include "conversion/exif/tiff_layout.h"
#include "conversion/exif/byte_order.h"
#include "conversion/exif/tiff_fields.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <set>
#include <string_view>

namespace fotokml {

namespace {

// A bound on the directories walked, so that the walk itself stays cheap on any input.
constexpr std::size_t kMaxDirectories = 4096;
// exiv2 takes a directory of more entries for damaged and does not read it.
constexpr std::uint16_t kMaxEntries = 256;
// An entry is a 2-byte tag, a 2-byte type, a 4-byte count and 4 bytes for the value or its offset.
constexpr std::size_t kEntryBytes = 12;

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

// Serves for one walk only, since layout() moves the result out. The reader is held by reference
// and must outlive the object.
class TiffWalk {
  public:
    TiffWalk(std::uint64_t size, const TiffReader& read) : size_(size), read_(read) {}

    TiffLayout layout() {
        std::array<std::uint8_t, 8> header{};
        if (!read_(0, header)) {
            return {};
        }
        if (header[0] == 'I' && header[1] == 'I') {
            bigEndian_ = false;
        } else if (header[0] == 'M' && header[1] == 'M') {
            bigEndian_ = true;
        } else {
            return {};
        }
        // The byte order must be set before this, the first number read through it.
        if (u16(header.data() + 2) != 42) {
            return {};
        }
        layout_.parts.push_back({0, header.size()});
        pending_.push_back(u32(header.data() + 4));
        while (!pending_.empty() && visited_.size() < kMaxDirectories) {
            const std::uint64_t offset = pending_.front();
            pending_.pop_front();
            // Offset 0 ends a chain of directories. An offset seen before is skipped, so
            // directories that link back to each other cannot keep the walk going.
            if (offset != 0 && visited_.insert(offset).second) {
                walkDirectory(offset);
            }
        }
        // This waits for the end of the walk because the clashing tag may come after the maker
        // note's entry.
        if (hiddenTagTaken_) {
            layout_.makerNoteEntry.reset();
        }
        return std::move(layout_);
    }

  private:
    bool inside(std::uint64_t offset, std::uint64_t length) const {
        // Comparing with the remainder avoids the overflow that offset + length could cause. With
        // size 100, offset 96 allows length 4 but not 5.
        return offset <= size_ && length <= size_ - offset;
    }

    std::uint16_t u16(const std::uint8_t* p) const { return read16(p, bigEndian_); }
    std::uint32_t u32(const std::uint8_t* p) const { return read32(p, bigEndian_); }

    void walkDirectory(std::uint64_t offset) {
        std::array<std::uint8_t, 2> count{};
        if (!inside(offset, 2) || !read_(offset, count)) {
            return;
        }
        const std::uint16_t entries = u16(count.data());
        if (entries > kMaxEntries) {
            return;
        }
        // The entries that lie inside, and the link to the next directory when it does too.
        const std::uint64_t available = (size_ - offset - 2) / kEntryBytes;
        // A cut-off directory keeps its whole entries but loses its link. With size 100, offset 60
        // and 5 declared entries, 38 bytes remain after the count, so 3 entries (36 bytes) are
        // read.
        const std::uint64_t whole = std::min<std::uint64_t>(entries, available);
        const bool hasLink = whole == entries && inside(offset + 2 + whole * kEntryBytes, 4);
        // One buffer serves all directories. That works because walkEntry only queues the
        // directories it finds and does not walk them while this table is in use.
        table_.resize(whole * kEntryBytes + (hasLink ? 4 : 0));
        if (!table_.empty() && !read_(offset + 2, table_)) {
            return;
        }
        layout_.parts.push_back({offset, 2 + table_.size()});
        // walkEntry records an Exif directory's offset when it queues it, so the mark is there by
        // the time its turn comes.
        const bool exifIfd = exifIfds_.contains(offset);
        for (std::uint64_t i = 0; i < whole; ++i) {
            const std::uint8_t* entry = table_.data() + i * kEntryBytes;
            if (exifIfd) {
                noteMakerNote(u16(entry), offset + 2 + i * kEntryBytes);
            }
            walkEntry(entry, offset + 2 + i * kEntryBytes);
        }
        if (hasLink) {
            pending_.push_back(u32(table_.data() + whole * kEntryBytes));
        }
    }

    // Only the first Exif IFD counts; a tag that would clash with the hidden maker note's leaves
    // the maker note as it is.
    void noteMakerNote(std::uint16_t tag, std::uint64_t entryOffset) {
        if (tag == kMakerNote && !makerNoteSeen_) {
            layout_.makerNoteEntry = entryOffset;
            makerNoteSeen_ = true;
        } else if (tag == kHiddenMakerNoteTag) {
            hiddenTagTaken_ = true;
        }
    }

    void walkEntry(const std::uint8_t* entry, std::uint64_t entryOffset) {
        const std::uint16_t tag = u16(entry);
        const std::uint64_t size = typeSize(u16(entry + 2));
        const std::uint64_t count = u32(entry + 4);
        // Both factors are 64 bits wide, so even 8 bytes times the largest 32-bit count does not
        // overflow. An unknown type gives 0 and therefore adds no part.
        const std::uint64_t bytes = size * count;
        // Values of up to four bytes sit in the entry itself, already covered by the directory's
        // part. Two SHORTs (4 bytes) stay inside; three (6 bytes) lie at the offset.
        const std::uint64_t valueAt = bytes <= 4 ? entryOffset + 8 : u32(entry + 8);
        if (bytes > 4 && inside(valueAt, bytes)) {
            layout_.valueBytes += bytes;
            layout_.parts.push_back({valueAt, bytes});
        }
        if (tag == kExifPointer || tag == kGpsPointer || tag == kInteroperabilityPointer) {
            std::array<std::uint8_t, 4> pointer{};
            // A single pointer is in the entry. With several, the list lies elsewhere and has to
            // be read, and only its first pointer is followed.
            if (count == 1 && size == 4) {
                pending_.push_back(u32(entry + 8));
                if (tag == kExifPointer) {
                    exifIfds_.insert(u32(entry + 8));
                }
            } else if (count > 1 && size == 4 && inside(valueAt, 4) && read_(valueAt, pointer)) {
                pending_.push_back(u32(pointer.data()));
            }
        } else if (tag == kSubIfds && size == 4 && inside(valueAt, bytes)) {
            std::array<std::uint8_t, 4> pointer{};
            // The count comes from the file, so the queue's length also bounds this loop.
            for (std::uint64_t i = 0; i < count && pending_.size() < kMaxDirectories; ++i) {
                if (read_(valueAt + 4 * i, pointer)) {
                    pending_.push_back(u32(pointer.data()));
                }
            }
        }
    }

    std::uint64_t size_;
    const TiffReader& read_;
    bool bigEndian_ = false;
    std::deque<std::uint64_t> pending_;
    std::set<std::uint64_t> visited_;
    std::vector<std::uint8_t> table_;
    std::set<std::uint64_t> exifIfds_;
    bool makerNoteSeen_ = false;
    bool hiddenTagTaken_ = false;
    TiffLayout layout_;
};

}  // namespace

std::size_t findTiffHeader(std::span<const std::uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // The explicit length keeps the zero byte in the pattern; a plain C string would end before
    // it.
    const std::size_t little = text.find(std::string_view("II*\0", 4));
    const std::size_t big = text.find(std::string_view("MM\0*", 4));
    // A failed search gives npos, the largest size, so the minimum falls back to data.size() when
    // neither mark is found.
    return std::min({little, big, data.size()});
}

TiffLayout tiffLayout(std::uint64_t size, const TiffReader& read) {
    return TiffWalk(size, read).layout();
}

TiffLayout tiffLayout(std::span<const std::uint8_t> tiff) {
    const TiffReader fromMemory = [tiff](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > tiff.size() || out.size() > tiff.size() - offset) {
            return false;
        }
        // An empty span may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!out.empty()) {
            std::memcpy(out.data(), tiff.data() + offset, out.size());
        }
        return true;
    };
    return tiffLayout(tiff.size(), fromMemory);
}

}  // namespace fotokml
