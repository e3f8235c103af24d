#include "exif_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "exif_limits.h"
#include "file_error.h"
#include "utf8.h"

namespace fotokml {

namespace {

#if EXIV2_TEST_VERSION(0, 28, 0)
using Exiv2Error = Exiv2::Error;
using IoCount = std::size_t;
constexpr auto kUnknownImageType = Exiv2::ErrorCode::kerFileContainsUnknownImageType;
constexpr auto kInputDataReadFailed = Exiv2::ErrorCode::kerInputDataReadFailed;
#else
using Exiv2Error = Exiv2::AnyError;
using IoCount = long;
constexpr auto kUnknownImageType = Exiv2::kerFileContainsUnknownImageType;
constexpr auto kInputDataReadFailed = Exiv2::kerInputDataReadFailed;
#endif

constexpr const char* kReadStep = "Exif-Daten von %1 können nicht gelesen werden";
constexpr const char* kTooLarge = "Die Metadaten sind zu umfangreich (mehr als 64 MiB)";
// Longer value lists are cut short in the printable text; no tag that we interpret comes near.
constexpr std::size_t kMaxPrintedValues = 64;
// Longer value lists are cut short in the value list as well: the position needs three values,
// and a damaged count must not turn into gigabytes of copies.
constexpr std::size_t kMaxValues = 4096;

static_assert(kMaxMetadataBytesRead == 64ull * 1024 * 1024 &&
                  kMaxTiffValueBytes == 64ull * 1024 * 1024,
              "kTooLarge names the limit");

// Thrown from inside exiv2's reading when a photo goes beyond the limits of exif_limits.h. It is
// no exiv2 error, so that none of exiv2's handlers takes it for a damage to step over.
struct LimitExceeded {};

// exiv2's file access with the limits of exif_limits.h: every read is counted, and every TIFF
// structure is measured before exiv2 decodes it, wherever exiv2 finds it (the mapped TIFF file, or
// an Exif block read from a JPEG segment, a PNG or WebP chunk or an ISO base media item).
class BoundedFileIo : public Exiv2::FileIo {
  public:
    explicit BoundedFileIo(const std::string& path) : Exiv2::FileIo(path) {}

    bool exceeded() const { return exceeded_; }

    // From now on the file seems to end after `bytes` (when it is longer).
    void limitVisibleSize(std::uint64_t bytes) { visible_ = bytes; }

    std::size_t size() const override {
        return static_cast<std::size_t>(std::min<std::uint64_t>(Exiv2::FileIo::size(), visible_));
    }

    IoCount read(Exiv2::byte* buffer, IoCount count) override {
        charge(static_cast<std::uint64_t>(count));
        const IoCount got = Exiv2::FileIo::read(buffer, count);
        if (got > 0) {
            measureTiff({buffer, static_cast<std::size_t>(got)});
        }
        return got;
    }

    int getb() override {
        charge(1);
        return Exiv2::FileIo::getb();
    }

    Exiv2::byte* mmap(bool isWriteable) override {
        Exiv2::byte* data = Exiv2::FileIo::mmap(isWriteable);
        if (data != nullptr) {
            const std::span<const std::uint8_t> whole(data, size());
            if (findTiffHeader(whole.first(std::min<std::size_t>(whole.size(), 4))) == 0) {
                limit(tiffValueBytes(whole) > kMaxTiffValueBytes);
            }
        }
        return data;
    }

  private:
    void limit(bool over) {
        if (over || exceeded_) {
            exceeded_ = true;
            throw LimitExceeded{};
        }
    }

    void charge(std::uint64_t bytes) {
        read_ += bytes;
        limit(read_ > kMaxMetadataBytesRead);
    }

    void measureTiff(std::span<const std::uint8_t> block) {
        const std::size_t header = findTiffHeader(block);
        if (header < block.size()) {
            limit(tiffValueBytes(block.subspan(header)) > kMaxTiffValueBytes);
        }
    }

    std::uint64_t read_ = 0;
    std::uint64_t visible_ = std::numeric_limits<std::uint64_t>::max();
    bool exceeded_ = false;
};

// Opens the image on `io`, which it then owns.
#if EXIV2_TEST_VERSION(0, 28, 0)
Exiv2::Image::UniquePtr openImage(BoundedFileIo* io) {
    return Exiv2::ImageFactory::open(Exiv2::BasicIo::UniquePtr(io));
}
#else
// exiv2 0.27 hands its streams over in std::auto_ptr, which C++11 deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Exiv2::Image::AutoPtr openImage(BoundedFileIo* io) {
    return Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(io));
}
#pragma GCC diagnostic pop
#endif

// The kinds of file that a photo may be (JPEG, and TIFF, HEIC and AVIF, PNG and WebP named as
// one). Other kinds that exiv2 knows, camera raw formats among them, are not handed to its parsers
// at all: they are of no use here, and each parser is one more way for a hostile file to crash the
// program. exiv2 0.27.6's CRW parser, for one, recurses once per nested directory without a limit,
// so a 1.6 MB file overflows the stack.
bool isPhotoKind(const Exiv2::Image& image) {
    const auto kind = image.imageType();
    return kind == Exiv2::ImageType::jpeg || kind == Exiv2::ImageType::tiff ||
           kind == Exiv2::ImageType::bmff || kind == Exiv2::ImageType::png ||
           kind == Exiv2::ImageType::webp;
}

void prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The console belongs to the program: exiv2's own warnings are not shown.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        // HEIC and AVIF (ISO base media file format) are off unless asked for.
        Exiv2::enableBMFF(true);
    });
}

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

// exiv2 opens files by name. Handing it our own descriptor under /dev/fd makes it read exactly the
// regular file that we opened and checked, even if the name is swapped meanwhile (a FIFO put in its
// place would otherwise block the read for ever).
std::string exiv2PathFor(const std::string& path, int fd) {
    static const bool haveDevFd = ::access("/dev/fd", X_OK) == 0;
    return haveDevFd ? "/dev/fd/" + std::to_string(fd) : path;
}

// What is read of every photo up front: the metadata of nearly every JPEG lies in it (an Exif
// block, APP1, holds at most 64 KiB), and reading it with one call instead of letting exiv2 open
// and read the file through its own stream saves a dozen system calls per photo.
constexpr std::size_t kHeadBytes = 64 * 1024;
// exiv2 reads up to 36 bytes at the start of every JPEG segment and the two marker bytes that end
// its walk; this margin keeps all of them inside the head.
constexpr std::size_t kJpegReadMargin = 64;

// Reads up to `size` bytes from the start of the file; gives the count read (less than `size`
// only at the end of the file), or nothing when reading fails.
std::optional<std::size_t> readHead(int fd, Exiv2::byte* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Whether exiv2, reading the JPEG metadata of a file that starts with `head`, stays inside `head`:
// the segments from the start of the image up to the start of the image data (SOS) or its end
// (EOI) follow each other without gaps and all lie in `head`, with room for exiv2's reads. When
// in doubt, no: the file is then read by exiv2 itself.
bool jpegMetadataWithin(const Exiv2::byte* head, std::size_t length) {
    if (length < 2 || head[0] != 0xFF || head[1] != 0xD8) {
        return false;
    }
    std::size_t pos = 2;
    while (true) {
        if (pos >= length || head[pos] != 0xFF) {
            return false;
        }
        while (pos < length && head[pos] == 0xFF) {
            ++pos;  // fill bytes before a marker
        }
        if (pos >= length) {
            return false;
        }
        const Exiv2::byte marker = head[pos++];
        if (marker == 0xDA || marker == 0xD9) {
            return pos + kJpegReadMargin <= length;
        }
        if (pos + 2 > length) {
            return false;
        }
        const std::size_t segmentSize = std::size_t{head[pos]} << 8 | head[pos + 1];
        if (segmentSize < 2) {
            return false;
        }
        pos += segmentSize;
    }
}

std::string exiv2Reason(const std::exception& error, std::string_view exiv2Path) {
    std::string reason = error.what();
    // exiv2 puts the name that it opened in front; ours is already part of the message.
    const std::string prefix = std::string(exiv2Path) + ": ";
    if (reason.starts_with(prefix)) {
        reason.erase(0, prefix.size());
    }
    return displayPath(reason);
}

std::string bytesRepr(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "b\"";
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += ch;
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += ch;
        } else {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        }
    }
    text += '"';
    return text;
}

std::uint32_t readU32(const Exiv2::byte* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t readU16(const Exiv2::byte* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

template <typename Item, typename Render>
std::string renderList(const std::vector<Item>& items, Render render) {
    if (items.size() == 1) {
        return render(items.front());
    }
    std::string text = "[";
    for (std::size_t i = 0; i < items.size() && i < kMaxPrintedValues; ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += render(items[i]);
    }
    if (items.size() > kMaxPrintedValues) {
        text += ", …";
    }
    text += ']';
    return text;
}

ExifTag convertTag(const Exiv2::Exifdatum& datum) {
    // Copy the raw value in little-endian order; exiv2 has already decoded the file's own byte
    // order, so this gives the numbers exactly as stored, unsigned and signed alike (Exif 2.3,
    // 4.6.2: RATIONAL is two unsigned LONGs, SRATIONAL two signed SLONGs).
    std::vector<Exiv2::byte> raw(datum.size());
    if (!raw.empty()) {
        datum.copy(raw.data(), Exiv2::littleEndian);
    }
    const std::size_t size = raw.size();
    ExifTag tag;
    const auto integers = [&](std::size_t width, auto decode) {
        std::vector<std::int64_t> values;
        values.reserve(std::min(size / width, kMaxValues));
        for (std::size_t offset = 0; offset + width <= size && values.size() < kMaxValues;
             offset += width) {
            values.push_back(decode(raw.data() + offset));
        }
        tag.printable = renderList(values, [](std::int64_t v) { return std::to_string(v); });
        tag.values = std::move(values);
    };
    switch (datum.typeId()) {
        case Exiv2::asciiString: {
            std::string bytes(raw.begin(), raw.end());
            tag.printable = bytes.substr(0, bytes.find('\0'));
            if (!isValidUtf8(tag.printable)) {
                tag.printable = bytesRepr(tag.printable);
            }
            tag.values = std::move(bytes);
            break;
        }
        case Exiv2::unsignedRational:
        case Exiv2::signedRational: {
            const bool isSigned = datum.typeId() == Exiv2::signedRational;
            std::vector<Rational> values;
            values.reserve(std::min(size / 8, kMaxValues));
            for (std::size_t offset = 0; offset + 8 <= size && values.size() < kMaxValues;
                 offset += 8) {
                const std::uint32_t n = readU32(raw.data() + offset);
                const std::uint32_t d = readU32(raw.data() + offset + 4);
                values.push_back(
                    isSigned ? Rational{static_cast<std::int32_t>(n), static_cast<std::int32_t>(d)}
                             : Rational{n, d});
            }
            tag.printable = renderList(values, [](const Rational& r) {
                return std::to_string(r.numerator) + "/" + std::to_string(r.denominator);
            });
            tag.values = std::move(values);
            break;
        }
        case Exiv2::unsignedByte:
            integers(1, [](const Exiv2::byte* p) { return std::int64_t{p[0]}; });
            break;
        case Exiv2::signedByte:
            integers(1, [](const Exiv2::byte* p) {
                return std::int64_t{static_cast<std::int8_t>(p[0])};
            });
            break;
        case Exiv2::unsignedShort:
            integers(2, [](const Exiv2::byte* p) { return std::int64_t{readU16(p)}; });
            break;
        case Exiv2::signedShort:
            integers(2, [](const Exiv2::byte* p) {
                return std::int64_t{static_cast<std::int16_t>(readU16(p))};
            });
            break;
        case Exiv2::unsignedLong:
        case Exiv2::tiffIfd:
            integers(4, [](const Exiv2::byte* p) { return std::int64_t{readU32(p)}; });
            break;
        case Exiv2::signedLong:
            integers(4, [](const Exiv2::byte* p) {
                return std::int64_t{static_cast<std::int32_t>(readU32(p))};
            });
            break;
        case Exiv2::undefined: {
            // One more than is printed, so that the text still shows that the list goes on.
            const std::size_t shown = std::min(raw.size(), kMaxPrintedValues + 1);
            std::vector<std::int64_t> bytes(raw.begin(), raw.begin() + static_cast<long>(shown));
            tag.printable = renderList(bytes, [](std::int64_t v) { return std::to_string(v); });
            tag.values = std::string(raw.begin(), raw.end());
            break;
        }
        default: {
            std::vector<std::string> texts;
            const auto count = static_cast<std::size_t>(datum.count());
            for (std::size_t i = 0; i < count && i <= kMaxPrintedValues; ++i) {
                texts.push_back(datum.toString(static_cast<decltype(datum.count())>(i)));
            }
            tag.printable = renderList(texts, [](const std::string& s) { return s; });
            break;
        }
    }
    return tag;
}

// exiv2's group names against the directory names of our keys (Exif 2.3, 4.6.3).
std::string_view directoryName(const std::string& group) {
    if (group == "GPSInfo") {
        return "GPS";
    }
    if (group == "Photo") {
        return "EXIF";
    }
    if (group == "Image") {
        return "Image";
    }
    if (group == "Iop") {
        return "Interoperability";
    }
    if (group == "Thumbnail") {
        return "Thumbnail";
    }
    return {};
}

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
    prepareExiv2();
    const FileDescriptor file(::dup(fd));
    if (file.get() < 0) {
        throw FileError("Datei %1 kann nicht geöffnet werden", path, systemErrorText(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        throw FileError("Datei %1 kann nicht geöffnet werden", path, systemErrorText(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw FileError("Datei %1 kann nicht gelesen werden", path, "Keine reguläre Datei");
    }
    if (info.st_size == 0) {
        return {};
    }

    // A JPEG whose metadata lies in the head (or that is all in it) is parsed from memory: exiv2
    // sees the same bytes either way. Anything else is opened by exiv2 as before.
    thread_local std::vector<Exiv2::byte> head(kHeadBytes);
    const std::optional<std::size_t> headLength = readHead(file.get(), head.data(), head.size());
    const bool isJpeg = headLength && *headLength >= 2 && head[0] == 0xFF && head[1] == 0xD8;
    const bool fromMemory =
        isJpeg && (*headLength < kHeadBytes || jpegMetadataWithin(head.data(), *headLength));

    const std::string exiv2Path = exiv2PathFor(path, file.get());
    // The head is at most 64 KiB, so exiv2 cannot read much of it; only the values of its Exif
    // block, copied once per entry that points at them, need measuring.
    BoundedFileIo* io = nullptr;
    if (fromMemory) {
        const std::span<const std::uint8_t> read(head.data(), *headLength);
        const std::size_t tiff = findTiffHeader(read);
        if (tiff < read.size() && tiffValueBytes(read.subspan(tiff)) > kMaxTiffValueBytes) {
            throw FileError(kReadStep, path, kTooLarge);
        }
    }
    decltype(Exiv2::ImageFactory::open(exiv2Path)) image;
    try {
        if (fromMemory) {
            image = Exiv2::ImageFactory::open(head.data(), static_cast<long>(*headLength));
        } else {
            io = new BoundedFileIo(exiv2Path);
            image = openImage(io);
        }
    } catch (const LimitExceeded&) {
        throw FileError(kReadStep, path, kTooLarge);
    } catch (const Exiv2Error& error) {
        // Telling the kind failed: the content is no image exiv2 knows, or too short to be one.
        if (error.code() == kUnknownImageType || error.code() == kInputDataReadFailed) {
            return {};
        }
        throw FileError(kReadStep, path, exiv2Reason(error, exiv2Path));
    } catch (const std::exception& error) {
        throw FileError(kReadStep, path, exiv2Reason(error, exiv2Path));
    }
    if (image.get() == nullptr || !isPhotoKind(*image)) {
        return {};
    }
    if (io != nullptr && image->imageType() != Exiv2::ImageType::tiff) {
        io->limitVisibleSize(kMaxVisibleStreamBytes);
    }
    try {
        image->readMetadata();
    } catch (const LimitExceeded&) {
        throw FileError(kReadStep, path, kTooLarge);
    } catch (const std::exception& error) {
        throw FileError(kReadStep, path, exiv2Reason(error, exiv2Path));
    }
    // exiv2 may have caught our stop inside and gone on with what it had.
    if (io != nullptr && io->exceeded()) {
        throw FileError(kReadStep, path, kTooLarge);
    }

    ExifTagMap tags;
    for (const Exiv2::Exifdatum& datum : image->exifData()) {
        const std::string_view directory = directoryName(datum.groupName());
        if (directory.empty()) {
            continue;
        }
        std::string key(directory);
        key += ' ';
        key += datum.tagName();
        tags.insert_or_assign(std::move(key), convertTag(datum));
    }
    return tags;
}

}  // namespace fotokml
