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
#include "conversion/processed_file.h"

namespace fotokml {

namespace {

constexpr const char* kReadStep = "Exif-Daten von %1 können nicht gelesen werden";

// Closes the descriptor on every way out.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

ExifTagMap readExifTags(const std::string& path) {
    const FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (file.get() < 0) {
        throw FileError("Datei %1 kann nicht geöffnet werden", path, systemErrorText(errno));
    }
    return readExifTags(file.get(), path);
}

ExifTagMap readExifTags(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw FileError("Datei %1 kann nicht geöffnet werden", path, systemErrorText(errno));
    }
    return readExifTags(fd, info, path);
}

ExifTagMap readExifTags(int fd, const struct stat& info, const std::string& path) {
    if (!S_ISREG(info.st_mode)) {
        throw FileError("Datei %1 kann nicht gelesen werden", path, "Keine reguläre Datei");
    }
    try {
        BoundedFile file(fd, static_cast<std::uint64_t>(info.st_size), path);
        ExifBlock block = locateExifBlock(file);
        if (block.form() == ExifBlock::Form::none) {
            return {};
        }
        return decodeExifBlock(block);
    } catch (const ExifDataError& error) {
        throw FileError(kReadStep, path, error.what());
    } catch (const std::bad_alloc&) {
        throw FileError(kReadStep, path, kOutOfMemoryReason);
    }
}

}  // namespace fotokml
