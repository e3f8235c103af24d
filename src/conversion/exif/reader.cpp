#include "conversion/exif/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "conversion/exif/block.h"
#include "conversion/exif/bounded_file.h"
#include "conversion/exif/decoding.h"
#include "conversion/exif/errors.h"
#include "conversion/files/file_error.h"
#include "conversion/files/unique_fd.h"
#include "conversion/processed_file.h"

namespace fotokml {

namespace {

constexpr const char* kExifReadStep = "Exif-Daten von %1 können nicht gelesen werden";

}  // namespace

ExifTagMap readExifTags(const std::string& path) {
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

ExifTagMap readExifTags(int fd, const struct stat& info, const std::string& path) {
    if (!S_ISREG(info.st_mode)) {
        throw FileError(kReadStep, path, "Keine reguläre Datei");
    }
    try {
        BoundedFile file(fd, static_cast<std::uint64_t>(info.st_size), path);
        ExifBlock block = locateExifBlock(file);
        if (block.form() == ExifBlock::Form::none) {
            return {};
        }
        return decodeExifBlock(block);
    } catch (const ExifDataError& error) {
        throw FileError(kExifReadStep, path, error.what());
    } catch (const std::bad_alloc&) {
        throw FileError(kExifReadStep, path, kOutOfMemoryReason);
    }
}

}  // namespace fotokml
