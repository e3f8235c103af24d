#include "conversion/exif/bounded_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>

#include "conversion/exif/errors.h"
#include "conversion/exif/limits.h"
#include "conversion/files/file_error.h"

namespace fotokml {

// The window is the file's own, not the thread's: a thread-local object with a destructor has
// glibc register that destructor with memory that may not be there, and glibc then aborts. Its
// bytes are left uninitialised, and a photo's reading costs one allocation from the thread's
// arena.
BoundedFile::BoundedFile(int fd, std::uint64_t size, const std::string& path)
    : fd_(fd), size_(size), path_(path), window_(new std::uint8_t[kWindowBytes]) {}

std::span<const std::uint8_t> BoundedFile::view(std::uint64_t offset, std::size_t length) {
    length = std::min(length, kWindowBytes);
    const bool inWindow = offset >= windowOffset_ && offset - windowOffset_ <= windowLength_ &&
                          windowLength_ - (offset - windowOffset_) >= length;
    if (!inWindow) {
        windowOffset_ = offset;
        windowLength_ = readUpTo(offset, {window_.get(), kWindowBytes});
    }
    const std::size_t start = offset - windowOffset_;
    return std::span<const std::uint8_t>(window_.get(), kWindowBytes)
        .subspan(start, std::min(length, windowLength_ - start));
}

std::span<const std::uint8_t> BoundedFile::viewFrom(std::uint64_t offset) {
    if (offset < windowOffset_ || offset - windowOffset_ >= windowLength_) {
        return view(offset, kWindowBytes);
    }
    const std::size_t start = offset - windowOffset_;
    return std::span<const std::uint8_t>(window_.get() + start, windowLength_ - start);
}

bool BoundedFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    return readUpTo(offset, out) == out.size();
}

bool BoundedFile::copyAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.size() > kWindowBytes) {
        return readAt(offset, out);
    }
    const std::span<const std::uint8_t> bytes = view(offset, out.size());
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return bytes.size() == out.size();
}

bool BoundedFile::stillReaches(std::uint64_t end) const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) >= end;
}

std::size_t BoundedFile::readUpTo(std::uint64_t offset, std::span<std::uint8_t> out) {
    // What lies beyond the size that the file had at the start is not asked for: a file that grows
    // meanwhile cannot make the reader read on and on.
    if (offset >= size_) {
        return 0;
    }
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset)));
    bytesRead_ += out.size();
    if (bytesRead_ > kMaxMetadataBytesRead) {
        throw ExifDataError(kTooLargeReason);
    }
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n =
            ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError(kReadStep, path_, systemErrorText(errno));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace fotokml
