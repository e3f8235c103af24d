#include "conversion/exif/decoding.h"

#include <exiv2/exiv2.hpp>

#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "conversion/exif/errors.h"
#include "conversion/exif/exiv2_compat.h"
#include "conversion/exif/limits.h"
#include "conversion/exif/tag_conversion.h"
#include "conversion/exif/tiff_layout.h"
#include "conversion/exif/used_tag_walk.h"
#include "conversion/exif/used_tags.h"

namespace fotokml {

namespace {

void muteExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The console belongs to the program: exiv2's own warnings are not shown.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
    });
}

// The layout of the TIFF structure, checked against kMaxTiffValueBytes before exiv2 would copy
// its values.
TiffLayout checkedLayout(std::span<const std::uint8_t> tiff) {
    TiffLayout layout = tiffLayout(tiff);
    if (layout.valueBytes > kMaxTiffValueBytes) {
        throw ExifDataError(kTooLargeReason);
    }
    return layout;
}

// Decodes the TIFF structure; gives whether its maker note was hidden from exiv2.
//
// exiv2 decodes a maker note that it knows (Canon's, Nikon's and others) into hundreds of tags,
// which takes most of its time on such photos and gives nothing that the reader keeps: the
// maker note's own tags are left out of the tag map. Under another tag number the entry is kept as
// the plain bytes that exiv2 gives for the MakerNote tag as well, and is named MakerNote again in
// the tag map.
// `own` is the same bytes where the block has them in memory of its own, else empty: the maker
// note's tag is then changed there rather than in a copy of the whole block.
bool decodeTiff(std::span<const std::uint8_t> tiff, std::span<std::uint8_t> own,
                const TiffLayout& layout, Exiv2::ExifData& exif) {
    if (!layout.makerNoteEntry) {
        Exiv2::ExifParser::decode(exif, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
        return false;
    }
    // A view into the file's read window is at most one window long.
    std::vector<std::uint8_t> copy;
    if (own.empty()) {
        copy.assign(tiff.begin(), tiff.end());
        own = copy;
    }
    const bool bigEndian = own[0] == 'M';
    const std::size_t tag = static_cast<std::size_t>(*layout.makerNoteEntry);
    own[tag + (bigEndian ? 0 : 1)] = static_cast<std::uint8_t>(kHiddenMakerNoteTag >> 8);
    own[tag + (bigEndian ? 1 : 0)] = static_cast<std::uint8_t>(kHiddenMakerNoteTag & 0xFF);
    Exiv2::ExifParser::decode(exif, own.data(), static_cast<std::uint32_t>(own.size()));
    return true;
}

// The older PNG form keeps the Exif block hex-encoded, and often compressed, in a text chunk.
// exiv2's PNG reader decodes that form: it is given a PNG of just this chunk.
void decodePngTextChunk(std::span<const std::uint8_t> chunk, Exiv2::ExifData& exif) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr std::uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::vector<Exiv2::byte> png(std::begin(kSignature), std::end(kSignature));
    png.insert(png.end(), chunk.begin(), chunk.end());
    png.insert(png.end(), std::begin(kEnd), std::end(kEnd));
    readExifOfImageInMemory(png.data(), png.size(), exif);
}

// exiv2's decoding of the block; `layout` is the TIFF structure's, unless the block is a PNG text
// chunk.
ExifTagMap decodeWithExiv2(ExifBlock& block, const TiffLayout* layout) {
    muteExiv2();
    Exiv2::ExifData exif;
    bool makerNoteHidden = false;
    try {
        if (layout == nullptr) {
            decodePngTextChunk(block.bytes(), exif);
        } else {
            makerNoteHidden = decodeTiff(block.bytes(), block.ownBytes(), *layout, exif);
        }
    } catch (const Exiv2Error& error) {
        throw ExifDataError(exiv2FailureReason(exiv2ErrorCode(error), error.what()));
    } catch (const ExifDataError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        // exiv2 0.28 also throws the standard library's exceptions (overflow, out of range).
        throw ExifDataError(exiv2FailureReason(0, error.what()));
    }
    return tagMapFrom(exif, makerNoteHidden ? kHiddenMakerNoteTag : std::optional<std::uint16_t>());
}

ExifTagMap usedTagsOf(ExifTagMap tags) {
    std::erase_if(tags, [](const auto& tag) { return !isUsedExifTag(tag.first); });
    return tags;
}

}  // namespace

ExifTagMap decodeAllExifTags(ExifBlock& block) {
    if (block.form() == ExifBlock::Form::pngTextChunk) {
        return decodeWithExiv2(block, nullptr);
    }
    const TiffLayout layout = checkedLayout(block.bytes());
    return decodeWithExiv2(block, &layout);
}

ExifTagMap decodeExifBlock(ExifBlock& block) {
    if (block.form() == ExifBlock::Form::pngTextChunk) {
        return usedTagsOf(decodeWithExiv2(block, nullptr));
    }
    const TiffLayout layout = checkedLayout(block.bytes());
    if (std::optional<ExifTagMap> tags = readUsedTags(block.bytes(), layout.makerNoteEntry)) {
        return std::move(*tags);
    }
    return usedTagsOf(decodeWithExiv2(block, &layout));
}

}  // namespace fotokml
