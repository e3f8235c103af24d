// The Exif block of a HEIF or AVIF file (ISO/IEC 23008-12): the Exif item that describes the
// primary image, found by libheif in every layout that it reads (single images and grids, item
// data in the media data box or in the item data box, items added after encoding). Only the file's
// structure and the item are read; no image is decoded.

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/exif/block.h"
#include "conversion/exif/byte_order.h"
#include "conversion/exif/errors.h"
#include "conversion/exif/heif_library.h"
#include "conversion/exif/limits.h"

namespace fotokml {

namespace {

// libheif reads the file through these callbacks, so that it sees the same bounded, positioned
// reads as the rest of the reader. libheif asks for the file's size before it reads, and then
// takes a failed read for a broken promise and aborts the program (it asserts). A file cut short
// while it is read, or a failing read, would do that; so a read inside the size never fails
// towards libheif. Its bytes are zeros instead, the failure is kept, and the reader hands it on
// after libheif has returned (no exception may pass through libheif).
//
// libheif also reads the coded data of every image item (a whole HEVC or AV1 picture, or each
// tile of a grid) while it reads the structure, though it only stores them. Those reads are not
// made: their bytes are zeros, which changes nothing that libheif does with the structure. The
// file's size is looked at afterwards instead, so that a file cut short meanwhile still fails.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct HeifInput {
    BoundedFile& file;
    std::vector<FileRange> codedImageData;
    std::int64_t position = 0;
    std::exception_ptr failure;
    bool endedEarly = false;
    std::uint64_t skippedEnd = 0;

    bool isCodedImageData(std::uint64_t size) const {
        const auto at = static_cast<std::uint64_t>(position);
        return std::any_of(codedImageData.begin(), codedImageData.end(), [&](const FileRange& r) {
            return at >= r.offset && at - r.offset <= r.length &&
                   size <= r.length - (at - r.offset);
        });
    }
};

HeifInput& input(void* userdata) {
    return *static_cast<HeifInput*>(userdata);
}

const heif_reader kReader = {
    1,
    [](void* userdata) { return input(userdata).position; },
    [](void* data, size_t size, void* userdata) {
        HeifInput& in = input(userdata);
        const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(data), size);
        const bool skipped = in.position >= 0 && in.isCodedImageData(size);
        if (skipped) {
            in.skippedEnd = std::max<std::uint64_t>(in.skippedEnd, in.position + size);
        }
        if (!in.failure && !in.endedEarly && !skipped) {
            try {
                in.endedEarly = in.position < 0 ||
                                !in.file.copyAt(static_cast<std::uint64_t>(in.position), out);
            } catch (...) {
                in.failure = std::current_exception();
            }
        }
        if (in.failure || in.endedEarly || skipped) {
            std::fill(out.begin(), out.end(), std::uint8_t{0});
        }
        in.position += static_cast<std::int64_t>(size);
        return 0;
    },
    [](std::int64_t position, void* userdata) {
        input(userdata).position = position;
        return 0;
    },
    [](std::int64_t target, void* userdata) {
        const std::uint64_t shown = std::min(input(userdata).file.size(), kMaxHeifFileBytes);
        return target >= 0 && static_cast<std::uint64_t>(target) <= shown
                   ? heif_reader_grow_status_size_reached
                   : heif_reader_grow_status_size_beyond_eof;
    },
};

struct ContextFree {
    void operator()(heif_context* context) const { heifLibrary().contextFree(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heifLibrary().imageHandleRelease(handle); }
};

// A file cut short before the end of the data that was not read ends early.
void checkSkippedData(HeifInput& in) {
    if (in.skippedEnd != 0 && !in.failure && !in.endedEarly) {
        in.endedEarly = !in.file.stillReaches(in.skippedEnd);
    }
}

// Hands on a failure of the reads, else libheif's own.
void check(const heif_error& error, const HeifInput& in) {
    if (in.failure) {
        std::rethrow_exception(in.failure);
    }
    if (in.endedEarly) {
        throw ExifDataError(kTruncatedReason);
    }
    if (error.code != heif_error_Ok) {
        throw ExifDataError(heifFailureReason(error.code, error.message));
    }
}

// ISO/IEC 14496-12 boxes, read before libheif sees the file: libheif reads every metadata item
// (Exif, XMP) and the data of derived images into memory while it reads the file's structure,
// whatever their declared size, before the reader could ask for an item's size.

// Structure boxes larger than this are not a photo's.
constexpr std::uint64_t kMaxStructureBoxBytes = 1024 * 1024;

// Big-endian fields of a box's payload, read in order; `ok` turns false once one runs past its end.
struct BoxFields {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool ok = true;

    std::uint64_t next(std::size_t width) {
        if (!ok || width > 8 || bytes.size() - at < width) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = value << 8 | bytes[at + i];
        }
        at += width;
        return value;
    }
};

struct BoxHeader {
    std::uint64_t payload = 0;  // where its content starts in the file
    std::uint64_t end = 0;
    char type[4] = {};
};

// The box header at `offset`, inside a parent that ends at `end`; nothing when there is none.
std::optional<BoxHeader> boxAt(BoundedFile& file, std::uint64_t offset, std::uint64_t end) {
    if (offset >= end) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> header = file.view(offset, 16);
    if (header.size() < 8) {
        return std::nullopt;
    }
    BoxFields fields{header};
    std::uint64_t size = fields.next(4);
    BoxHeader box;
    std::copy_n(header.begin() + 4, 4, box.type);
    fields.at = 8;
    box.payload = offset + 8;
    if (size == 1) {
        size = fields.next(8);
        box.payload = offset + 16;
    } else if (size == 0) {
        size = end - offset;
    }
    if (!fields.ok || size < box.payload - offset || size > end - offset) {
        return std::nullopt;
    }
    box.end = offset + size;
    return box;
}

bool hasType(const BoxHeader& box, const char* type) {
    return std::equal(box.type, box.type + 4, type);
}

// The content of a structure box.
std::vector<std::uint8_t> contentOf(BoundedFile& file, const BoxHeader& box) {
    const std::uint64_t size = box.end - box.payload;
    if (size > kMaxStructureBoxBytes) {
        throw ExifDataError(kTooLargeReason);
    }
    std::vector<std::uint8_t> content(static_cast<std::size_t>(size));
    if (!file.copyAt(box.payload, content)) {
        throw ExifDataError(kTruncatedReason);
    }
    return content;
}

// The items of the item information box (8.11.6) by what libheif does with their data while it
// reads the structure: it interprets metadata items (Exif, XMP) and derived images, and stores the
// coded data of HEVC and AV1 images.
struct ItemKinds {
    std::vector<std::uint32_t> interpreted;
    std::vector<std::uint32_t> codedImages;
};

ItemKinds itemKindsOf(std::span<const std::uint8_t> iinf) {
    static constexpr const char* kInterpreted[] = {"Exif", "mime", "uri ", "grid", "iovl"};
    static constexpr const char* kCodedImages[] = {"hvc1", "av01"};
    ItemKinds kinds;
    BoxFields fields{iinf};
    const std::uint64_t version = fields.next(1);
    fields.next(3);
    const std::uint64_t count = fields.next(version == 0 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && fields.ok && fields.at + 8 <= iinf.size(); ++i) {
        const std::size_t start = fields.at;
        const std::uint64_t size = fields.next(4);
        fields.next(4);  // "infe"
        const std::uint64_t infeVersion = fields.next(1);
        fields.next(3);
        if (size < 8 || size > iinf.size() - start) {
            break;
        }
        if (infeVersion >= 2) {
            const auto id = static_cast<std::uint32_t>(fields.next(infeVersion == 2 ? 2 : 4));
            fields.next(2);  // protection index
            const std::size_t type = fields.at;
            fields.next(4);
            const auto isType = [&](const char* wanted) {
                return fields.ok && std::equal(wanted, wanted + 4, iinf.begin() + type);
            };
            if (std::any_of(std::begin(kInterpreted), std::end(kInterpreted), isType)) {
                kinds.interpreted.push_back(id);
            } else if (std::any_of(std::begin(kCodedImages), std::end(kCodedImages), isType)) {
                kinds.codedImages.push_back(id);
            }
        }
        fields.at = start + static_cast<std::size_t>(size);
    }
    return kinds;
}

bool overlap(const FileRange& a, const FileRange& b) {
    return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

// What the item location box (8.11.3) says of the items: refuses the file when an interpreted item
// is larger than kMaxExifBlockBytes, and gives where the coded images' data lie in the file, as far
// as no other item's data lie there too.
std::vector<FileRange> checkItemLocations(std::span<const std::uint8_t> iloc,
                                          const ItemKinds& kinds, std::uint64_t fileSize) {
    const auto isIn = [](const std::vector<std::uint32_t>& ids, std::uint32_t id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    std::vector<FileRange> codedImageData;
    std::vector<FileRange> otherData;
    BoxFields fields{iloc};
    const std::uint64_t version = fields.next(1);
    fields.next(3);
    const std::uint64_t sizes = fields.next(2);
    const std::size_t offsetSize = (sizes >> 12) & 0xF;
    const std::size_t lengthSize = (sizes >> 8) & 0xF;
    const std::size_t baseOffsetSize = (sizes >> 4) & 0xF;
    const std::size_t indexSize = version >= 1 ? sizes & 0xF : 0;
    const std::uint64_t count = fields.next(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && fields.ok; ++i) {
        const auto id = static_cast<std::uint32_t>(fields.next(version < 2 ? 2 : 4));
        const std::uint64_t method = version >= 1 ? fields.next(2) & 0xF : 0;
        const std::uint64_t dataReference = fields.next(2);
        const std::uint64_t baseOffset = fields.next(baseOffsetSize);
        const std::uint64_t extents = fields.next(2);
        // An item that an entry of another kind names too is never taken for a coded picture.
        const bool coded = isIn(kinds.codedImages, id) && !isIn(kinds.interpreted, id) &&
                           method == 0 && dataReference == 0;
        std::uint64_t length = 0;
        for (std::uint64_t e = 0; e < extents && fields.ok; ++e) {
            fields.next(indexSize);
            const std::uint64_t offset = fields.next(offsetSize);
            const std::uint64_t extent = fields.next(lengthSize);
            // An extent of length 0 reaches to the end of the file.
            length += extent == 0 ? fileSize : std::min(extent, fileSize);
            if (!fields.ok || baseOffset > fileSize || offset > fileSize - baseOffset) {
                continue;
            }
            const FileRange range{baseOffset + offset,
                                  extent == 0 ? fileSize - baseOffset - offset : extent};
            if (coded && extent != 0) {
                codedImageData.push_back(range);
            } else if (method == 0) {
                otherData.push_back(range);
            }
        }
        if (fields.ok && length > kMaxExifBlockBytes && isIn(kinds.interpreted, id)) {
            throw ExifDataError(kTooLargeReason);
        }
    }
    std::erase_if(codedImageData, [&](const FileRange& coded) {
        return std::any_of(otherData.begin(), otherData.end(),
                           [&](const FileRange& other) { return overlap(coded, other); });
    });
    return codedImageData;
}

// Top-level boxes looked at for the media data boxes; a photo has three or four.
constexpr int kMostTopLevelBoxes = 64;

// Refuses a file whose metadata items or derived images declare more data than a photo has, and
// gives where its coded images' data lie: only within a media data box, which libheif passes over
// when it reads the structure.
std::vector<FileRange> checkItemsReadWithTheStructure(BoundedFile& file) {
    const std::uint64_t end = std::min(file.size(), kMaxHeifFileBytes);
    std::optional<BoxHeader> meta;
    std::vector<FileRange> mediaData;
    int boxes = 0;
    for (std::optional<BoxHeader> box = boxAt(file, 0, end); box && boxes < kMostTopLevelBoxes;
         box = boxAt(file, box->end, end), ++boxes) {
        if (hasType(*box, "meta") && !meta) {
            meta = box;
        } else if (hasType(*box, "mdat")) {
            mediaData.push_back({box->payload, box->end - box->payload});
        }
    }
    if (!meta) {
        return {};  // libheif tells what is missing
    }
    std::optional<BoxHeader> iinf;
    std::optional<BoxHeader> iloc;
    for (std::optional<BoxHeader> box = boxAt(file, meta->payload + 4, meta->end); box;
         box = boxAt(file, box->end, meta->end)) {
        // libheif takes the first of each, and so the sizes of the first count.
        if (hasType(*box, "iinf") && !iinf) {
            iinf = box;
        } else if (hasType(*box, "iloc") && !iloc) {
            iloc = box;
        }
    }
    if (!iinf || !iloc) {
        return {};
    }
    const ItemKinds kinds = itemKindsOf(contentOf(file, *iinf));
    if (kinds.interpreted.empty() && kinds.codedImages.empty()) {
        return {};
    }
    std::vector<FileRange> coded = checkItemLocations(contentOf(file, *iloc), kinds, file.size());
    std::erase_if(coded, [&](const FileRange& range) {
        return std::none_of(mediaData.begin(), mediaData.end(), [&](const FileRange& box) {
            return range.offset >= box.offset && range.length <= box.length &&
                   range.offset - box.offset <= box.length - range.length;
        });
    });
    return coded;
}

}  // namespace

ExifBlock heifExifBlock(BoundedFile& file) {
    const std::span<const std::uint8_t> head = file.view(0, 64);
    const HeifLibrary& heif = heifLibrary();
    if (heif.checkFiletype(head.data(), static_cast<int>(head.size())) !=
        heif_filetype_yes_supported) {
        return {};  // another kind of ISO base media file: a video, a camera raw file
    }
    std::vector<FileRange> codedImageData = checkItemsReadWithTheStructure(file);
    const std::unique_ptr<heif_context, ContextFree> context(heif.contextAlloc());
    if (!context) {
        throw std::bad_alloc();
    }
    HeifInput in{file, std::move(codedImageData), 0, nullptr, false};
    const heif_error read = heif.contextReadFromReader(context.get(), &kReader, &in, nullptr);
    checkSkippedData(in);
    check(read, in);
    heif_image_handle* primary = nullptr;
    check(heif.contextGetPrimaryImageHandle(context.get(), &primary), in);
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);

    heif_item_id id = 0;
    if (heif.imageHandleGetMetadataIds(handle.get(), "Exif", &id, 1) < 1) {
        return {};
    }
    const std::size_t size = heif.imageHandleGetMetadataSize(handle.get(), id);
    if (size > kMaxExifBlockBytes) {
        throw ExifDataError(kTooLargeReason);
    }
    // libheif copies the item into a buffer of its own before it hands it over.
    ExifBlock block = ExifBlock::zeroed(ExifBlock::Form::tiff, size, 2 * std::uint64_t{size});
    check(heif.imageHandleGetMetadata(handle.get(), id, block.writable().data()), in);

    // The item starts with the offset of the TIFF header from the end of that field (ISO/IEC
    // 23008-12, A.2.1): often 6, for an "Exif\0\0" in front of the header.
    constexpr std::size_t kOffsetBytes = 4;
    if (size < kOffsetBytes || bigEndian32(block.bytes().data()) > size - kOffsetBytes) {
        throw ExifDataError("Das Exif-Element der HEIF-Datei ist beschädigt");
    }
    block.dropFront(kOffsetBytes + bigEndian32(block.bytes().data()));
    return block;
}

}  // namespace fotokml
