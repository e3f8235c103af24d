/*
 * Turns an open file or a path into its Exif tag map and, on request, the embedded thumbnail's
 * bytes. The overloads lead into one another: the path form opens the file, the descriptor form
 * adds fstat, and the form with a status goes to readExif. That function locates the block,
 * decodes it and only then looks for the thumbnail, whose position comes from the decoded tags.
 * Damaged data and lack of memory leave it as FileError.
 */
#include "conversion/exif/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "conversion/exif/block.h"
#include "conversion/exif/bounded_file.h"
#include "conversion/exif/decoding.h"
#include "conversion/exif/errors.h"
#include "conversion/files/file_error.h"
#include "conversion/files/unique_fd.h"
#include "conversion/processed_file.h"

namespace fotokml {

ExifTagMap readExifTags(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which readExif
    // then refuses as not regular. O_NOFOLLOW makes a symbolic link fail here.
    const UniqueFd file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!file.valid()) {
        throw FileError(kOpenStep, path, systemErrorText(errno));
    }
    return readExifTags(file.get(), path);
}

ExifTagMap readExifTags(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw FileError(kOpenStep, path, systemErrorText(errno));
    }
    return readExifTags(fd, info, path);
}

namespace {

constexpr const char* kExifReadStep = "Exif-Daten von %1 können nicht gelesen werden";

// Gives nothing unless the tag exists, holds integers and starts with a value of zero or more; the
// cast to unsigned relies on that.
std::optional<std::uint64_t> firstInteger(const ExifTagMap& tags, std::string_view key) {
    const auto tag = tags.find(key);
    if (tag == tags.end()) {
        return std::nullopt;
    }
    const auto* values = std::get_if<std::vector<std::int64_t>>(&tag->second.values);
    if (values == nullptr || values->empty() || values->front() < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(values->front());
}

// The thumbnail's bytes where the block holds them; only the TIFF form counts its offsets from
// the start of the block.
std::string embeddedThumbnail(const ExifBlock& block, const ExifTagMap& tags) {
    if (block.form() != ExifBlock::Form::tiff) {
        return {};
    }
    const auto offset = firstInteger(tags, "Thumbnail JPEGInterchangeFormat");
    const auto length = firstInteger(tags, "Thumbnail JPEGInterchangeFormatLength");
    const std::span<const std::uint8_t> bytes = block.bytes();
    // The offset is checked first, so that the subtraction cannot wrap. In a block of 1000 bytes,
    // offset 900 allows a length of up to 100; 101 gives no thumbnail.
    if (!offset || !length || *length == 0 || *offset > bytes.size() ||
        *length > bytes.size() - *offset) {
        return {};
    }
    return {reinterpret_cast<const char*>(bytes.data() + *offset),
            static_cast<std::size_t>(*length)};
}

ExifContents readExif(int fd, const struct stat& info, const std::string& path,
                      bool withThumbnail) {
    // The status gives a file length to bound the reads with only for a regular file, so this
    // check comes before BoundedFile is built.
    if (!S_ISREG(info.st_mode)) {
        throw FileError(kReadStep, path, "Keine reguläre Datei");
    }
    try {
        BoundedFile file(fd, static_cast<std::uint64_t>(info.st_size), path);
        ExifBlock block = locateExifBlock(file);
        if (block.form() == ExifBlock::Form::none) {
            return {};
        }
        ExifContents contents{decodeExifBlock(block), {}};
        if (withThumbnail) {
            contents.thumbnail = embeddedThumbnail(block, contents.tags);
        }
        return contents;
    } catch (const ExifDataError& error) {
        throw FileError(kExifReadStep, path, error.what());
    } catch (const std::bad_alloc&) {
        throw FileError(kExifReadStep, path, kOutOfMemoryReason);
    }
}

}  // namespace

ExifTagMap readExifTags(int fd, const struct stat& info, const std::string& path) {
    return readExif(fd, info, path, false).tags;
}

ExifContents readExifContents(int fd, const struct stat& info, const std::string& path) {
    return readExif(fd, info, path, true);
}

}  // namespace fotokml
