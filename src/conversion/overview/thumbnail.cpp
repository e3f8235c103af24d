/*
 * Makes a small upright JPEG from an open photo. makeThumbnail tells the ISO media formats from
 * the rest by their first bytes: those go to libheif, the others to an embedded Exif thumbnail or,
 * failing that, to Qt's scaled decoding. Whatever picture results takes one common path: it is
 * fitted into the thumbnail square, turned by uprightImage and encoded. A step that fails gives a
 * null QImage, which leads to the next source or in the end to no thumbnail. The only state shared
 * between calls is the logging filter, installed once for the process.
 */
#include "conversion/overview/thumbnail.h"

#include <libheif/heif.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QTransform>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace fotokml {

namespace {

// A HEIF photo is read into memory whole for libheif; a larger one gets no thumbnail.
constexpr std::uint64_t kMaxHeifBytes = 64 * 1024 * 1024;
constexpr int kJpegQuality = 85;

// Shrinks to the thumbnail square but never enlarges: 4000x3000 becomes 320x240, and 200x100
// stays. A very narrow picture would round to nothing, as 10000x10 to 320x0, so each side is kept
// at 1 or more.
QSize fitted(QSize size) {
    if (size.width() <= kThumbnailSide && size.height() <= kThumbnailSide) {
        return size;
    }
    return size.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio).expandedTo({1, 1});
}

// Fills `out` with exactly `size` bytes from the file's start, going on after short reads. pread
// leaves the descriptor's offset alone. A file that ends before `size`, for instance because it
// was cut after its status was taken, gives false.
bool readAll(int fd, std::uint64_t size, std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// ISO/IEC 14496-12: a file of the ISO base media format begins with its "ftyp" box.
bool isHeif(int fd) {
    // The first four bytes hold the box's size, the next four its type. The test takes in the
    // whole format family, AVIF included; libheif decides later whether it can read the file.
    char head[8];
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head + 4, "ftyp", 4) == 0;
}

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleRelease>;

// Gives an interleaved RGB copy of the image behind `handle`, or a null QImage when decoding
// fails. The null decoding options leave libheif's defaults in force, which include the file's own
// rotation and mirroring.
QImage decodeHeif(const heif_image_handle* handle) {
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok) {
        return {};
    }
    const std::unique_ptr<heif_image, HeifImageRelease> image(decoded);
    int stride = 0;
    // `stride` is the distance between rows in bytes and may exceed width * 3, so it has to be
    // passed on to QImage.
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (plane == nullptr || width <= 0 || height <= 0) {
        return {};
    }
    // A deep copy: the plane goes with the image.
    return QImage(plane, width, height, stride, QImage::Format_RGB888).copy();
}

// The primary image's own thumbnail where it is large enough, else the primary image; libheif
// turns either upright.
QImage heifPicture(int fd, const struct stat& info) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::vector<std::uint8_t> bytes;
    if (size > kMaxHeifBytes || !readAll(fd, size, bytes)) {
        return {};
    }
    // The context reads from `bytes` without copying them. `bytes` is declared earlier and
    // therefore destroyed later, an order that must stay.
    const std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context || heif_context_read_from_memory_without_copy(context.get(), bytes.data(),
                                                               bytes.size(), nullptr)
                            .code != heif_error_Ok) {
        return {};
    }
    heif_image_handle* primaryHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primaryHandle).code !=
        heif_error_Ok) {
        return {};
    }
    const HeifHandle primary(primaryHandle);
    const int thumbnails = heif_image_handle_get_number_of_thumbnails(primary.get());
    if (thumbnails > 0) {
        std::vector<heif_item_id> ids(static_cast<std::size_t>(thumbnails));
        const int listed =
            heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids.data(), thumbnails);
        // Takes the first thumbnail that is both large enough and decodable. One that fails is
        // passed over, and when none is left the primary image is decoded.
        for (int i = 0; i < listed; ++i) {
            heif_image_handle* thumbnailHandle = nullptr;
            if (heif_image_handle_get_thumbnail(primary.get(), ids[static_cast<std::size_t>(i)],
                                                &thumbnailHandle)
                    .code != heif_error_Ok) {
                continue;
            }
            const HeifHandle thumbnail(thumbnailHandle);
            if (std::max(heif_image_handle_get_width(thumbnail.get()),
                         heif_image_handle_get_height(thumbnail.get())) >= kMinEmbeddedSide) {
                QImage image = decodeHeif(thumbnail.get());
                if (!image.isNull()) {
                    return image;
                }
            }
        }
    }
    return decodeHeif(primary.get());
}

// Qt's image readers say what they think of damaged files and colour profiles (libjpeg's
// "Premature end of JPEG file", "Invalid ICC illuminant") on standard error: a photo of the user's
// is no reason to write to the console. The filter that was there before still decides the rest.
QLoggingCategory::CategoryFilter earlierFilter = nullptr;

// Qt calls this for each logging category. The earlier filter runs first, so its choices stand for
// other categories, while the image categories end up silent below fatal.
void quietImageCategories(QLoggingCategory* category) {
    if (earlierFilter != nullptr) {
        earlierFilter(category);
    }
    const std::string_view name = category->categoryName();
    if (name.starts_with("qt.gui.imageio") || name.starts_with("qt.gui.icc")) {
        for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
            category->setEnabled(type, false);
        }
    }
}

void quietImageReaders() {
    // Photos are read on several threads, and the filter must go in just once: a second
    // installFilter would return quietImageCategories itself as the earlier filter, which would
    // then call itself without end.
    static std::once_flag once;
    std::call_once(once,
                   [] { earlierFilter = QLoggingCategory::installFilter(quietImageCategories); });
}

// The photo decoded by Qt at about the thumbnail's size (a JPEG decoder scales while decoding).
QImage scaledPicture(int fd) {
    // QFile takes the descriptor at its current offset, which earlier reading may have moved.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return {};
    }
    QFile file;
    // The descriptor stays the caller's, so closing the QFile must not close it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        return {};
    }
    QImageReader reader(&file);
    // makeThumbnail applies the orientation itself; a reader that did so too would turn the
    // picture twice.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // When the format does not tell its size beforehand, the picture is decoded in full and
    // makeThumbnail scales it afterwards.
    if (size.isValid()) {
        reader.setScaledSize(fitted(size));
    }
    return reader.read();
}

}  // namespace

// Rotations are clockwise. Values 5 to 8 swap width and height, so 320x240 becomes 240x320. For 5,
// the quarter turn and the left-right flip together exchange rows and columns; 7 does the same
// across the other diagonal.
QImage uprightImage(const QImage& image, int orientation) {
    // Exif 2.3, 4.6.4 A, Orientation: where the stored picture's first row and first column are
    // to be seen.
    switch (orientation) {
        case 2:
            return image.mirrored(true, false);
        case 3:
            return image.transformed(QTransform().rotate(180));
        case 4:
            return image.mirrored(false, true);
        case 5:
            return image.transformed(QTransform().rotate(90)).mirrored(true, false);
        case 6:
            return image.transformed(QTransform().rotate(90));
        case 7:
            return image.transformed(QTransform().rotate(90)).mirrored(false, true);
        case 8:
            return image.transformed(QTransform().rotate(270));
        default:
            return image;
    }
}

std::optional<Thumbnail> makeThumbnail(int fd, const struct stat& info, const std::string& embedded,
                                       int orientation) {
    quietImageReaders();
    QImage picture;
    if (isHeif(fd)) {
        picture = heifPicture(fd, info);
        // libheif has already turned the picture, so the Exif orientation must not be applied
        // again.
        orientation = 1;
    } else {
        if (!embedded.empty()) {
            picture = QImage::fromData(
                reinterpret_cast<const uchar*>(embedded.data()),
                static_cast<int>(std::min<std::size_t>(embedded.size(), INT32_MAX)), "JPEG");
            // An embedded thumbnail that does not decode has sides of 0 and is dropped here as
            // well, which leads to scaledPicture below.
            if (std::max(picture.width(), picture.height()) < kMinEmbeddedSide) {
                picture = QImage();
            }
        }
        if (picture.isNull()) {
            picture = scaledPicture(fd);
        }
    }
    if (picture.isNull()) {
        return std::nullopt;
    }
    // Embedded thumbnails and HEIF pictures may still be too large here. The new size already
    // keeps the proportions, so scaling ignores them and preserves the minimum side of 1.
    const QSize size = fitted(picture.size());
    if (size != picture.size()) {
        picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Turning comes after scaling, so fewer pixels are moved; the square limit holds for either
    // position.
    picture = uprightImage(picture.convertToFormat(QImage::Format_RGB32), orientation);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(kJpegQuality);
    if (!writer.write(picture)) {
        return std::nullopt;
    }
    // Width and height are read after the turn, so they match the encoded JPEG.
    return Thumbnail{bytes.toStdString(), picture.width(), picture.height()};
}

}  // namespace fotokml
