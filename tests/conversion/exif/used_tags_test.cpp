// The used tags are read straight from the directories of the Exif block. Whatever the block
// holds, they must be exactly what exiv2's decoding of the whole block gives for them, failures
// included: every fixture photo, every damaged copy of their blocks that a changed or missing
// byte makes, and structures built to take exiv2's particular ways of reading.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion/exif/block.h"
#include "conversion/exif/bounded_file.h"
#include "conversion/exif/decoding.h"
#include "conversion/exif/errors.h"
#include "conversion/exif/tiff_layout.h"
#include "conversion/exif/used_tag_walk.h"
#include "conversion/exif/used_tags.h"
#include "conversion/files/unique_fd.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;

// Must not end in a slash: parent_path() would then drop only the slash, and the folder of the
// fuzzer's inputs would be looked for in the wrong place.
const fs::path kTestData = fs::path(FOTOKML_TEST_DATA);

// One reading of a block: the tags, or the text of the failure with no tags. Comparing two of them
// therefore compares the failure texts as well.
struct Outcome {
    ExifTagMap tags;
    std::string failure;

    bool operator==(const Outcome&) const = default;
};

template <typename Decode>
Outcome outcomeOf(Decode decode) {
    // Only ExifDataError counts as a result to compare; any other exception passes through and
    // fails the test.
    try {
        return {decode(), {}};
    } catch (const ExifDataError& error) {
        return {{}, error.what()};
    }
}

// Meant for failure output: it shows the printable text but not the raw values, so equal
// descriptions do not prove equal outcomes.
std::string describe(const Outcome& outcome) {
    if (!outcome.failure.empty()) {
        return "failure: " + outcome.failure;
    }
    std::string text;
    for (const auto& [key, tag] : outcome.tags) {
        text += key + " = " + tag.printable + "\n";
    }
    return text;
}

// exiv2's decoding of the whole block, cut down to the used tags.
Outcome exiv2Outcome(std::span<const std::uint8_t> tiff) {
    return outcomeOf([&] {
        ExifBlock block = ExifBlock::viewOf(ExifBlock::Form::tiff, tiff);
        ExifTagMap tags = decodeAllExifTags(block);
        // The filter runs inside outcomeOf, after the whole block was decoded, so a failure caused
        // by a tag that is not used still counts.
        std::erase_if(tags, [](const auto& tag) { return !isUsedExifTag(tag.first); });
        return tags;
    });
}

Outcome usedTagOutcome(std::span<const std::uint8_t> tiff) {
    return outcomeOf([&] {
        ExifBlock block = ExifBlock::viewOf(ExifBlock::Form::tiff, tiff);
        return decodeExifBlock(block);
    });
}

// Compares both readings of `tiff`; true when they agree.
bool agree(std::span<const std::uint8_t> tiff, const std::string& what) {
    // The first check gives a readable difference, the second also catches raw values that differ
    // behind the same text. The result lets a caller count disagreements.
    const Outcome expected = exiv2Outcome(tiff);
    const Outcome read = usedTagOutcome(tiff);
    EXPECT_EQ(describe(read), describe(expected)) << what;
    EXPECT_TRUE(read == expected) << what;
    return read == expected;
}

// The Exif block of a photo file as the reader finds it.
std::vector<std::uint8_t> exifBlockOf(const fs::path& path, ExifBlock::Form& form) {
    // `form` is set only once the file is open and measured, so callers start it as none.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        ADD_FAILURE() << path;
        return {};
    }
    BoundedFile file(fd.get(), static_cast<std::uint64_t>(info.st_size), path.string());
    try {
        const ExifBlock block = locateExifBlock(file);
        form = block.form();
        // Copies the bytes, because the block, the file and the descriptor are gone when the
        // function returns.
        return {block.bytes().begin(), block.bytes().end()};
    } catch (const std::exception&) {
        // A file whose block cannot be located is treated as one without a block, and
        // fixtureBlocks() leaves it out.
        form = ExifBlock::Form::none;
        return {};
    }
}

// The TIFF blocks of every fixture photo and of the inputs that the fuzzer once found.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> fixtureBlocks() {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> blocks;
    for (const fs::path& folder :
         {kTestData / "photos", kTestData.parent_path() / "fuzz" / "regressions"}) {
        for (const auto& file : fs::directory_iterator(folder)) {
            ExifBlock::Form form = ExifBlock::Form::none;
            std::vector<std::uint8_t> bytes = exifBlockOf(file.path(), form);
            if (form == ExifBlock::Form::tiff) {
                blocks.emplace_back(file.path().filename().string(), std::move(bytes));
            }
        }
    }
    return blocks;
}

TEST(UsedTagsTest, FixturePhotosGiveExiv2sTags) {
    const auto blocks = fixtureBlocks();
    // Keeps the test from passing on a nearly empty list, for instance when most files could no
    // longer be opened.
    ASSERT_GE(blocks.size(), 20u);
    for (const auto& [name, bytes] : blocks) {
        agree(bytes, name);
    }
}

// Photos as cameras and phones write them are read without exiv2: otherwise nothing is gained.
TEST(UsedTagsTest, PhotosAreReadWithoutExiv2) {
    for (const char* name : {"be_north_east.jpg", "le_south_west.jpg", "canon_maker_note.jpg",
                             "heic_exif_added.jpg", "xmp_after_exif.jpg", "srational_lat.jpg"}) {
        ExifBlock::Form form = ExifBlock::Form::none;
        const std::vector<std::uint8_t> bytes = exifBlockOf(kTestData / "photos" / name, form);
        ASSERT_EQ(form, ExifBlock::Form::tiff) << name;
        // Calls the walk itself: the result of decodeExifBlock() would not show whether exiv2 had
        // been needed. An empty optional fails the test.
        const auto tags = readUsedTags(bytes, tiffLayout(bytes).makerNoteEntry);
        ASSERT_TRUE(tags.has_value()) << name;
        EXPECT_TRUE(tags->contains("GPS GPSLatitude")) << name;
    }
}

// Every byte of the directories and values changed three ways, and the block cut short at every
// length: counts that exiv2 refuses, types that change a value's width, offsets out of the block
// or at its start, tags that repeat or vanish, pointers into other directories.
TEST(UsedTagsTest, DamagedCopiesOfTheFixturesGiveExiv2sTags) {
    // Bounds the running time: at most 1536 * 3 changed copies and 1536 shortened ones for each
    // block, each decoded twice.
    constexpr std::size_t kMutatedBytes = 1536;
    for (const auto& [name, original] : fixtureBlocks()) {
        std::size_t disagreements = 0;
        std::vector<std::uint8_t> bytes = original;
        for (std::size_t at = 0; at < std::min(bytes.size(), kMutatedBytes); ++at) {
            const std::uint8_t kept = bytes[at];
            // A byte of 5 becomes 0, 255 and 6; 255 + 1 wraps to 0. Where a new value equals the
            // old one, the block is simply compared unchanged.
            for (const std::uint8_t changed :
                 {std::uint8_t{0}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(kept + 1)}) {
                bytes[at] = changed;
                if (!agree(bytes, name + " with byte " + std::to_string(at) + " = " +
                                      std::to_string(changed))) {
                    ++disagreements;
                }
            }
            // Put back before moving on, so that each copy differs from the fixture in a single
            // byte.
            bytes[at] = kept;
        }
        // Starts at the empty block and takes its views from `original`; the full length is left
        // to the test of the whole fixtures.
        for (std::size_t length = 0; length < std::min(original.size(), kMutatedBytes); ++length) {
            if (!agree(std::span(original).first(length),
                       name + " cut at " + std::to_string(length))) {
                ++disagreements;
            }
        }
        // Ends the test at the first block with disagreements; agree() has already reported each
        // of them.
        ASSERT_EQ(disagreements, 0u) << name;
    }
}

// A little-endian TIFF structure put together entry by entry.
class TiffBuilder {
  public:
    // The TIFF header: "II" for little-endian, 42, and 8 as the offset of the first directory,
    // which is why the cases below put that directory at 8.
    TiffBuilder() : bytes_{'I', 'I', 42, 0, 8, 0, 0, 0} {}

    // A directory at `at` of `entries` (tag, type, count, value or offset) and the link.
    void directory(std::uint32_t at, std::initializer_list<std::array<std::uint32_t, 4>> entries,
                   std::uint32_t next = 0) {
        // A directory takes 2 + 12 * n + 4 bytes: with two entries at 8 it ends at 38. Nothing
        // checks for overlaps, so callers choose offsets that leave room.
        put16(at, static_cast<std::uint16_t>(entries.size()));
        std::uint32_t p = at + 2;
        for (const auto& [tag, type, count, value] : entries) {
            put16(p, static_cast<std::uint16_t>(tag));
            put16(p + 2, static_cast<std::uint16_t>(type));
            put32(p + 4, count);
            // Little-endian order puts a short value at the front of the field: 'N' is stored as
            // 4E 00 00 00, which reads as "N" with its closing zero.
            put32(p + 8, value);
            p += 12;
        }
        put32(p, next);
    }
    void put(std::uint32_t at, std::string_view text) {
        grow(at + text.size());
        std::copy(text.begin(), text.end(), bytes_.begin() + at);
    }
    void put32(std::uint32_t at, std::uint32_t value) {
        grow(at + 4);
        for (int i = 0; i < 4; ++i) {
            bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    void put16(std::uint32_t at, std::uint16_t value) {
        grow(at + 2);
        bytes_[at] = static_cast<std::uint8_t>(value);
        bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    // Three rationals (degrees, minutes, seconds) at `at`.
    void degrees(std::uint32_t at, std::uint32_t whole) {
        // The minutes are fixed at 30, so `whole` = 48 gives 48.5 degrees. The six numbers take 24
        // bytes.
        const std::uint32_t values[] = {whole, 1, 30, 1, 0, 1};
        for (int i = 0; i < 6; ++i) {
            put32(at + 4 * i, values[i]);
        }
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    void grow(std::size_t size) {
        // Grows only, filling gaps with zeros, so the parts of a structure can be written in any
        // order and patched later.
        if (bytes_.size() < size) {
            bytes_.resize(size);
        }
    }
    std::vector<std::uint8_t> bytes_;
};

// Type codes of the TIFF format. The bare 7 in some entries below is its type for undefined bytes.
constexpr std::uint32_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kFloat = 11;

// GPS directory at `at` with a position whose rationals lie at `values`.
void gps(TiffBuilder& tiff, std::uint32_t at, std::uint32_t values, std::uint32_t latitude) {
    // Uses 48 bytes at `values`, the latitude and then a longitude of 11.5 degrees, and 54 bytes
    // at `at`.
    tiff.degrees(values, latitude);
    tiff.degrees(values + 24, 11);
    tiff.directory(at, {{1, kAscii, 2, 'N'},
                        {2, kRational, 3, values},
                        {3, kAscii, 2, 'E'},
                        {4, kRational, 3, values + 24}});
}

TEST(UsedTagsTest, Exiv2sWaysOfReadingDirectoriesAreKept) {
    struct Case {
        const char* name;
        TiffBuilder tiff;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* name, auto build) {
        TiffBuilder tiff;
        build(tiff);
        cases.push_back({name, tiff});
    };
    add("a plain photo", [](TiffBuilder& t) {
        t.directory(8, {{0x0112, kShort, 1, 6}, {0x8825, kLong, 1, 100}}, 200);
        gps(t, 100, 300, 48);
        // The thumbnail's directory, reached by the link of the first one: 0x0201 gives the
        // image's offset and 0x0202 its length, matching the 20 bytes put at 400.
        t.directory(200, {{0x0201, kLong, 1, 400}, {0x0202, kLong, 1, 20}});
        t.put(400, std::string(20, '\xFF'));
    });
    add("a GPS pointer with three values", [](TiffBuilder& t) {
        // Three LONGs do not fit into the entry's four bytes, so 40 is the offset of a list of
        // pointers: 100, 200 and 100 again.
        t.directory(8, {{0x8825, kLong, 3, 40}});
        t.put32(40, 100);
        t.put32(44, 200);
        t.put32(48, 100);
        gps(t, 100, 300, 48);
        gps(t, 200, 400, 12);
    });
    add("an Exif pointer with two values: the second directory is GPS", [](TiffBuilder& t) {
        t.directory(8, {{0x8769, kLong, 2, 40}});
        t.put32(40, 100);
        t.put32(44, 200);
        t.directory(100, {{0x9003, kAscii, 20, 500}});
        t.put(500, std::string_view("2020:01:02 03:04:05\0", 20));
        gps(t, 200, 300, 33);
    });
    add("a sub-image directory read before the GPS directory at its place", [](TiffBuilder& t) {
        // Both pointers lead to 100, and the order of the entries is the only difference from the
        // next case, so the pair shows which role the shared directory gets.
        t.directory(8, {{0x014A, kLong, 1, 100}, {0x8825, kLong, 1, 100}});
        gps(t, 100, 300, 48);
    });
    add("the GPS directory read before a sub-image directory at its place", [](TiffBuilder& t) {
        t.directory(8, {{0x8825, kLong, 1, 100}, {0x014A, kLong, 1, 100}});
        gps(t, 100, 300, 48);
    });
    add("two GPS pointers, the second to other values", [](TiffBuilder& t) {
        // The latitudes 48 and 12 differ, so the outcome shows which of the two directories
        // supplied the position.
        t.directory(8, {{0x8825, kLong, 1, 100}, {0x8825, kLong, 1, 200}});
        gps(t, 100, 300, 48);
        gps(t, 200, 400, 12);
    });
    add("the thumbnail's directory is the GPS directory", [](TiffBuilder& t) {
        t.directory(8, {{0x8825, kLong, 1, 100}}, 100);
        gps(t, 100, 300, 48);
    });
    add("the first directory links to itself", [](TiffBuilder& t) {
        // The link leads back to offset 8, so a reader that does not remember visited directories
        // would go round forever.
        t.directory(8, {{0x0112, kShort, 1, 3}, {0x8825, kLong, 1, 100}}, 8);
        gps(t, 100, 300, 48);
    });
    add("a GPS tag of a count that exiv2 refuses", [](TiffBuilder& t) {
        t.directory(8, {{0x8825, kLong, 1, 100}});
        gps(t, 100, 300, 48);
        // Patches the count of the second entry, the latitude: 100 + 2 skips the number of
        // entries, 12 the first entry, 4 the tag and type. 0x10000000 rationals of 8 bytes would
        // be 2^31 bytes.
        t.put32(100 + 2 + 12 + 4, 0x10000000);
    });
    add("a value at offset 0 and one beyond the end", [](TiffBuilder& t) {
        t.directory(8, {{0x8825, kLong, 1, 100}});
        gps(t, 100, 300, 48);
        // Offset 8 of an entry is its value field: here the latitude's, and on the next line, 36
        // bytes or three entries in, the longitude's.
        t.put32(100 + 2 + 12 + 8, 0);
        t.put32(100 + 2 + 36 + 8, 0xFFFF0000);
    });
    add("a latitude as FLOAT", [](TiffBuilder& t) {
        t.directory(8, {{0x8825, kLong, 1, 100}});
        gps(t, 100, 300, 48);
        // Changes only the type. With a count of 3 the value now covers 12 bytes instead of 24.
        t.put16(100 + 2 + 12 + 2, kFloat);
    });
    add("XMP in the first directory", [](TiffBuilder& t) {
        t.directory(8, {{0x02BC, 7, 5, 60}, {0x8825, kLong, 1, 100}});
        t.put(60, "<x/>");
        gps(t, 100, 300, 48);
    });
    add("a directory of 257 entries", [](TiffBuilder& t) {
        t.directory(8, {{0x8825, kLong, 1, 100}});
        gps(t, 100, 300, 48);
        // Patched after gps() has written its own count of 4. The 257 entries would need 3084
        // bytes, far more than the block holds.
        t.put16(100, 257);
    });
    add("a GPS directory whose entries run out of the block", [](TiffBuilder& t) {
        t.directory(8, {{0x8825, kLong, 1, 100}});
        gps(t, 100, 300, 48);
        // Forty entries from offset 102 would reach to 582, while the block ends at 348, behind
        // the position's values.
        t.put16(100, 40);
    });
    add("an Exif directory with a maker note", [](TiffBuilder& t) {
        t.directory(8, {{0x010F, kAscii, 6, 60}, {0x8769, kLong, 1, 100}, {0x8825, kLong, 1, 200}});
        t.put(60, std::string_view("Canon\0", 6));
        t.directory(100, {{0x927C, 7, 16, 400}, {0x9003, kAscii, 20, 500}});
        // Read as a directory, which is how Canon's notes begin, these bytes claim 0x0101 = 257
        // entries in a note of 16 bytes.
        t.put(400, std::string(16, '\1'));
        t.put(500, std::string_view("2020:01:02 03:04:05\0", 20));
        gps(t, 200, 300, 48);
    });
    add("an Exif directory with a maker note that exiv2 decodes", [](TiffBuilder& t) {
        t.directory(8, {{0x010F, kAscii, 6, 60}, {0x8769, kLong, 1, 100}, {0x8825, kLong, 1, 200}});
        t.put(60, std::string_view("Canon\0", 6));
        t.directory(100, {{0x927C, 7, 16, 400}, {0x927D, 7, 4, 0}, {0x9003, kAscii, 20, 500}});
        // A well-formed directory this time: one entry with tag 1, type SHORT, count 1 and value
        // 7, then two zero bytes to fill the 16.
        t.put(400, std::string_view("\1\0\1\0\3\0\1\0\0\0\7\0\0\0\0\0", 16));
        t.put(500, std::string_view("2020:01:02 03:04:05\0", 20));
        gps(t, 200, 300, 48);
    });
    // agree() does not abort, so a failing case does not keep the later ones from running.
    for (const Case& c : cases) {
        agree(c.tiff.bytes(), c.name);
    }
}

}  // namespace
}  // namespace fotokml
