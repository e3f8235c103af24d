// libFuzzer target that compares the two readings of an Exif block: the used tags read straight
// from its directories, and exiv2's decoding of the whole block cut down to the same tags. Each
// input is taken as a TIFF structure from its first TIFF header on (so that photo files serve as
// seeds). The two must agree on every input, in the tags and their values and in the failure and
// its reason; a difference aborts (see README.md in this folder).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "conversion/exif/block.h"
#include "conversion/exif/decoding.h"
#include "conversion/exif/errors.h"
#include "conversion/exif/tiff_layout.h"
#include "conversion/exif/used_tags.h"

namespace {

struct Outcome {
    fotokml::ExifTagMap tags;
    std::string failure;

    bool operator==(const Outcome&) const = default;
};

template <typename Decode>
Outcome outcomeOf(std::span<const std::uint8_t> tiff, Decode decode) {
    try {
        fotokml::ExifBlock block = fotokml::ExifBlock::viewOf(fotokml::ExifBlock::Form::tiff, tiff);
        return {decode(block), {}};
    } catch (const fotokml::ExifDataError& error) {
        return {{}, error.what()};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::span<const std::uint8_t> tiff = input.subspan(fotokml::findTiffHeader(input));
    const Outcome used =
        outcomeOf(tiff, [](fotokml::ExifBlock& block) { return fotokml::decodeExifBlock(block); });
    const Outcome all = outcomeOf(tiff, [](fotokml::ExifBlock& block) {
        fotokml::ExifTagMap tags = fotokml::decodeAllExifTags(block);
        std::erase_if(tags, [](const auto& tag) { return !fotokml::isUsedExifTag(tag.first); });
        return tags;
    });
    if (!(used == all)) {
        std::abort();
    }
    return 0;
}
