#include "conversion/exif/tag_conversion.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "conversion/exif/byte_order.h"
#include "conversion/utf8.h"

namespace fotokml {

namespace {

// Longer value lists are cut short in the printable text; no tag that we interpret comes near.
constexpr std::size_t kMaxPrintedValues = 64;
// Longer value lists are cut short in the value list as well: the position needs three values,
// and a damaged count must not turn into gigabytes of copies.
constexpr std::size_t kMaxValues = 4096;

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
                const std::uint32_t n = littleEndian32(raw.data() + offset);
                const std::uint32_t d = littleEndian32(raw.data() + offset + 4);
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
            integers(2, [](const Exiv2::byte* p) { return std::int64_t{littleEndian16(p)}; });
            break;
        case Exiv2::signedShort:
            integers(2, [](const Exiv2::byte* p) {
                return std::int64_t{static_cast<std::int16_t>(littleEndian16(p))};
            });
            break;
        case Exiv2::unsignedLong:
        case Exiv2::tiffIfd:
            integers(4, [](const Exiv2::byte* p) { return std::int64_t{littleEndian32(p)}; });
            break;
        case Exiv2::signedLong:
            integers(4, [](const Exiv2::byte* p) {
                return std::int64_t{static_cast<std::int32_t>(littleEndian32(p))};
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

ExifTagMap tagMapFrom(const Exiv2::ExifData& exif, std::optional<std::uint16_t> makerNoteTag) {
    ExifTagMap tags;
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string_view directory = directoryName(datum.groupName());
        if (directory.empty()) {
            continue;
        }
        std::string key(directory);
        key += ' ';
        const bool makerNote = directory == "EXIF" && makerNoteTag && datum.tag() == *makerNoteTag;
        key += makerNote ? std::string("MakerNote") : datum.tagName();
        tags.insert_or_assign(std::move(key), convertTag(datum));
    }
    return tags;
}

}  // namespace fotokml
