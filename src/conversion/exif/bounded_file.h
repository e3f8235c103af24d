#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fotokml {

// The photo as the Exif reader sees it: a descriptor read only with positioned reads (pread), so
// that its offset neither matters nor changes, into buffers of the reader's own. Nothing is
// mapped: a file that shrinks, grows or is rewritten meanwhile gives short or changed bytes, never
// a fault. Every read counts against kMaxMetadataBytesRead.
//
// Throws FileError when a read fails, and ExifDataError with kTooLargeReason when the reads go
// beyond the limit.
class BoundedFile {
  public:
    // `size` is the file's size when the reading began; `path` names it in messages.
    BoundedFile(int fd, std::uint64_t size, const std::string& path);
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;

    std::uint64_t size() const { return size_; }

    // Up to `length` bytes (at most kWindowBytes) at `offset`: fewer only where the file ends.
    // The view lasts until the next call of view().
    std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t length);

    // The bytes from `offset` on that the current view's read holds, or where it holds none, up to
    // kWindowBytes read anew at `offset`: for a scan that goes on as far as it needs to, without
    // a second read of bytes that are already there. Empty only where the file ends. Lasts until
    // the next call of view() or viewFrom().
    std::span<const std::uint8_t> viewFrom(std::uint64_t offset);

    // Reads exactly `out.size()` bytes at `offset`; false when the file ends before.
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out);

    // The same for readers that ask for a few bytes at a time (a TIFF walk, libheif): what fits
    // in the read window is copied from it, so that the structure at the start of the file costs
    // one read.
    bool copyAt(std::uint64_t offset, std::span<std::uint8_t> out);

    // Whether the file still reaches `end` bytes now, without reading it: for bytes that were not
    // read, to tell a file that was cut short meanwhile.
    bool stillReaches(std::uint64_t end) const;

    // A view covers the first 64 KiB of the file with one read: a JPEG's Exif block (an APP1
    // segment holds at most 64 KiB) nearly always lies there.
    static constexpr std::size_t kWindowBytes = 64 * 1024;

    // The bytes that the reads have asked for so far, which count against kMaxMetadataBytesRead.
    std::uint64_t bytesRead() const { return bytesRead_; }

  private:
    std::size_t readUpTo(std::uint64_t offset, std::span<std::uint8_t> out);

    int fd_;
    std::uint64_t size_;
    const std::string& path_;
    std::uint64_t bytesRead_ = 0;
    std::unique_ptr<std::uint8_t[]> window_;
    std::uint64_t windowOffset_ = 0;
    std::size_t windowLength_ = 0;
};

}  // namespace fotokml
