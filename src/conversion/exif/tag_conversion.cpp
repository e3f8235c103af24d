/*
 * Builds tags, each a printable text with a typed value list, from raw TIFF value bytes or from
 * exiv2's decoded data. tagMapFrom goes through exiv2's entries, forms the key from directory and
 * tag name, and has convertTag make the value. For the plain types convertTag copies the bytes
 * back out and hands them to exifTagOf, so both sources are decoded by the same code; other types
 * keep only exiv2's text. The output limits keep a huge count from producing a huge text or number
 * list.
 */
#include "conversion/exif/tag_conversion.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "conversion/exif/byte_order.h"
#include "conversion/exif/tiff_fields.h"
#include "conversion/utf8.h"

namespace fotokml {

namespace {

// Longer value lists are cut short in the printable text; no tag that we interpret comes near.
constexpr std::size_t kMaxPrintedValues = 64;
// Longer value lists are cut short in the value list as well: the position needs three values,
// and a damaged count must not turn into gigabytes of copies.
constexpr std::size_t kMaxValues = 4096;

// Writes bytes that are not valid UTF-8 as an ASCII literal: the three bytes a, " and 0xE9 become
// b"a\"\xe9". The cast to unsigned matters, because a negative char would index kHex out of range.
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

// A single item stands without brackets and an empty list gives "[]". With 65 items the first 64
// are printed, followed by an ellipsis, so a caller that shortens its list beforehand must keep at
// least one item more than the limit.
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

}  // namespace

ExifTag exifTagOf(std::uint16_t type, std::span<const std::uint8_t> bytes, bool bigEndian) {
    const std::size_t size = bytes.size();
    const std::uint8_t* raw = bytes.data();
    ExifTag tag;
    // Decodes consecutive values of `width` bytes and fills both halves of the tag. Bytes left
    // over at the end that do not make a whole value are dropped: 7 bytes of SHORT give 3 values.
    // The reserve is capped like the loop, so memory follows kMaxValues and not the input's size.
    const auto integers = [&](std::size_t width, auto decode) {
        std::vector<std::int64_t> values;
        values.reserve(std::min(size / width, kMaxValues));
        for (std::size_t offset = 0; offset + width <= size && values.size() < kMaxValues;
             offset += width) {
            values.push_back(decode(raw + offset));
        }
        // The text is rendered before the values are moved away.
        tag.printable = renderList(values, [](std::int64_t v) { return std::to_string(v); });
        tag.values = std::move(values);
    };
    const auto u16 = [bigEndian](const std::uint8_t* p) { return read16(p, bigEndian); };
    const auto u32 = [bigEndian](const std::uint8_t* p) { return read32(p, bigEndian); };
    switch (type) {
        case kTiffAscii: {
            // The value keeps all bytes, zeros included, while the printable text stops at the
            // first zero. Without a zero byte, find returns npos and substr takes the whole text.
            std::string text(reinterpret_cast<const char*>(raw), size);
            tag.printable = text.substr(0, text.find('\0'));
            if (!isValidUtf8(tag.printable)) {
                tag.printable = bytesRepr(tag.printable);
            }
            tag.values = std::move(text);
            break;
        }
        case kTiffRational:
        case kTiffSignedRational: {
            // RATIONAL is two unsigned LONGs, SRATIONAL two signed SLONGs (Exif 2.3, 4.6.2).
            const bool isSigned = type == kTiffSignedRational;
            std::vector<Rational> values;
            values.reserve(std::min(size / 8, kMaxValues));
            for (std::size_t offset = 0; offset + 8 <= size && values.size() < kMaxValues;
                 offset += 8) {
                const std::uint32_t n = u32(raw + offset);
                const std::uint32_t d = u32(raw + offset + 4);
                // The signed form is narrowed to 32 bits before it widens to the 64-bit field, so
                // 0xFFFFFFFF becomes -1; the unsigned form keeps it as 4294967295.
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
        case kTiffByte:
            integers(1, [](const std::uint8_t* p) { return std::int64_t{p[0]}; });
            break;
        case kTiffSignedByte:
            integers(1, [](const std::uint8_t* p) {
                return std::int64_t{static_cast<std::int8_t>(p[0])};
            });
            break;
        case kTiffShort:
            integers(2, [&](const std::uint8_t* p) { return std::int64_t{u16(p)}; });
            break;
        case kTiffSignedShort:
            // The cast restores the sign that read16 does not carry: 0xFFFE becomes -2 and not
            // 65534.
            integers(2, [&](const std::uint8_t* p) {
                return std::int64_t{static_cast<std::int16_t>(u16(p))};
            });
            break;
        case kTiffLong:
        case kTiffIfd:
            integers(4, [&](const std::uint8_t* p) { return std::int64_t{u32(p)}; });
            break;
        case kTiffSignedLong:
            integers(4, [&](const std::uint8_t* p) {
                return std::int64_t{static_cast<std::int32_t>(u32(p))};
            });
            break;
        default: {
            // UNDEFINED. One more value than is printed, so that the text still shows that the
            // list goes on.
            const std::size_t shown = std::min(size, kMaxPrintedValues + 1);
            // These numbers serve the printed text only, each byte taken as 0 to 255. The tag's
            // value is the full byte string, which kMaxValues does not shorten.
            std::vector<std::int64_t> values(raw, raw + shown);
            tag.printable = renderList(values, [](std::int64_t v) { return std::to_string(v); });
            tag.values = std::string(reinterpret_cast<const char*>(raw), size);
            break;
        }
    }
    return tag;
}

namespace {

// True for the types whose stored bytes exifTagOf can decode. A type added here needs a matching
// case there, or it is treated as UNDEFINED.
bool hasPlainValues(Exiv2::TypeId type) {
    switch (type) {
        case Exiv2::unsignedByte:
        case Exiv2::asciiString:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::unsignedRational:
        case Exiv2::signedByte:
        case Exiv2::undefined:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
        case Exiv2::signedRational:
        case Exiv2::tiffIfd:
            return true;
        default:
            return false;
    }
}

ExifTag convertTag(const Exiv2::Exifdatum& datum) {
    if (hasPlainValues(datum.typeId())) {
        // exiv2 has already decoded the file's own byte order; the values are copied back out
        // in little-endian order, exactly as stored, unsigned and signed alike.
        std::vector<std::uint8_t> raw(datum.size());
        if (!raw.empty()) {
            datum.copy(raw.data(), Exiv2::littleEndian);
        }
        // The cast works because exiv2 numbers these types as TIFF does. The byte order passed
        // here must match the one used in the copy above.
        return exifTagOf(static_cast<std::uint16_t>(datum.typeId()), raw, false);
    }
    // FLOAT, DOUBLE and the types that exiv2 makes of others: their text as exiv2 gives it.
    ExifTag tag;
    std::vector<std::string> texts;
    const auto count = static_cast<std::size_t>(datum.count());
    // The bound takes in one text more than is printed, so that renderList can tell that the list
    // goes on. The tag's value list stays empty for these types.
    for (std::size_t i = 0; i < count && i <= kMaxPrintedValues; ++i) {
        texts.push_back(datum.toString(static_cast<decltype(datum.count())>(i)));
    }
    tag.printable = renderList(texts, [](const std::string& s) { return s; });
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
    // An empty name tells tagMapFrom to skip the tag.
    return {};
}

}  // namespace

ExifTagMap tagMapFrom(const Exiv2::ExifData& exif, std::optional<std::uint16_t> makerNoteTag) {
    ExifTagMap tags;
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string_view directory = directoryName(datum.groupName());
        if (directory.empty()) {
            continue;
        }
        std::string key(directory);
        key += ' ';
        // The substitute number counts only in the Exif directory; the same number elsewhere keeps
        // its own name. With the fixed name, callers find the maker note under "EXIF MakerNote"
        // whichever number it was stored under.
        const bool makerNote = directory == "EXIF" && makerNoteTag && datum.tag() == *makerNoteTag;
        key += makerNote ? std::string("MakerNote") : datum.tagName();
        // When a directory repeats a tag, the later entry replaces the earlier one.
        tags.insert_or_assign(std::move(key), convertTag(datum));
    }
    return tags;
}

}  // namespace fotokml
