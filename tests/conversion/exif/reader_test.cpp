/*
 * Checks what the reader gets out of photo files: readExifTags for the tag map, readImageGeoData
 * for signed degrees and capture time. Inputs are fixtures under kPhotos or copies of them, which
 * a test changes in memory and writes to its own TempDir, so the fixtures stay as they are.
 * Expected results are literals, or come from two text files beside the photos that hold what
 * ExifTool and exiv2 read. Edits to copies keep lengths, or adjust the enclosing size, so that a
 * test meets only the condition it is about. Failures are compared as whole German messages, which
 * contain the path of the file.
 */
#include "conversion/exif/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "conversion/exif/block.h"
#include "conversion/exif/bounded_file.h"
#include "conversion/exif/decoding.h"
#include "conversion/exif/errors.h"
#include "conversion/exif/image_geo_data.h"
#include "conversion/exif/used_tags.h"
#include "conversion/files/file_error.h"
#include "conversion/files/unique_fd.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;

// FOTOKML_TEST_DATA has to name the test data folder; the fixtures and both reference text files
// are looked up below it.
const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

std::string photo(const char* name) {
    return (kPhotos / name).string();
}

TEST(ExifReader, ReadsBigEndianGpsAndDate) {
    const ExifTagMap tags = readExifTags(photo("be_north_east.jpg"));
    // Stops here when the tag is missing, since at() below would throw instead of giving a
    // readable failure.
    ASSERT_TRUE(tags.contains("GPS GPSLatitude"));
    // std::get also checks the stored type: it throws when the tag holds anything but rationals.
    // 48/1, 30/1, 0/1 stands for 48 + 30/60 = 48.5 degrees.
    EXPECT_EQ(std::get<std::vector<Rational>>(tags.at("GPS GPSLatitude").values),
              (std::vector<Rational>{{48, 1}, {30, 1}, {0, 1}}));
    EXPECT_EQ(tags.at("GPS GPSLatitudeRef").printable, "N");
    EXPECT_EQ(tags.at("GPS GPSLongitudeRef").printable, "E");
    EXPECT_EQ(tags.at("EXIF DateTimeOriginal").printable, "2023:07:14 16:05:09");
}

TEST(ExifReader, ReadsLittleEndianGps) {
    const ExifTagMap tags = readExifTags(photo("le_south_west.jpg"));
    // The seconds are expected as the stored fraction 3600/100, not reduced to 36/1.
    EXPECT_EQ(std::get<std::vector<Rational>>(tags.at("GPS GPSLatitude").values),
              (std::vector<Rational>{{33, 1}, {52, 1}, {3600, 100}}));
    EXPECT_EQ(tags.at("GPS GPSLatitudeRef").printable, "S");
}

TEST(ExifReader, ReadsSignedRationals) {
    const ExifTagMap tags = readExifTags(photo("srational_lat.jpg"));
    EXPECT_EQ(std::get<std::vector<Rational>>(tags.at("GPS GPSLatitude").values),
              (std::vector<Rational>{{-10, 1}, {0, 1}, {0, 1}}));
}

// The sign of a signed rational may stand in its denominator.
TEST(ExifReader, ReadsNegativeDenominatorsOfSignedRationals) {
    // srational_lat.jpg (little-endian) with its latitude -10/1 0/1 0/1 stored as 10/-1 0/1 0/1.
    std::string bytes = testing::readFile(kPhotos / "srational_lat.jpg");
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end. -10 is F6 FF FF FF in little-endian two's complement, followed by the denominator 1.
    const std::string stored("\xF6\xFF\xFF\xFF\x01\0\0\0", 8);
    const std::size_t at = bytes.find(stored);
    ASSERT_NE(at, std::string::npos);
    // The first and the last match must be the same one; otherwise the replacement could hit some
    // other value than the latitude.
    ASSERT_EQ(bytes.rfind(stored), at);
    // Eight bytes replace eight, so no offset or segment length in the file has to change. 0A 00
    // 00 00 is 10 and FF FF FF FF is -1.
    bytes.replace(at, stored.size(), std::string("\x0A\0\0\0\xFF\xFF\xFF\xFF", 8));
    testing::TempDir dir;
    const fs::path path = dir.path() / "negative_denominator.jpg";
    testing::writeFile(path, bytes);

    const ExifTagMap tags = readExifTags(path.string());
    // The tag map is expected to show the fraction as stored, 10/-1; the minus sign has to reach
    // the degrees checked below.
    EXPECT_EQ(std::get<std::vector<Rational>>(tags.at("GPS GPSLatitude").values),
              (std::vector<Rational>{{10, -1}, {0, 1}, {0, 1}}));
    const auto geo = readImageGeoData(path.string());
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->latitude, -10.0);
    EXPECT_EQ(geo->longitude, 20.0);
}

TEST(ExifReader, ReferenceStoredAsBytesIsNumeric) {
    const ExifTagMap tags = readExifTags(photo("ref_as_bytes.jpg"));
    // 83 is the ASCII code of 'S': a reference with a byte type prints as a number, not as a
    // letter.
    EXPECT_EQ(tags.at("GPS GPSLatitudeRef").printable, "83");
}

TEST(ExifReader, LatitudeStoredAsIntegers) {
    const ExifTagMap tags = readExifTags(photo("lat_as_integers.jpg"));
    // Whole numbers land in the variant's integer alternative, so asking for rationals here would
    // throw.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(tags.at("GPS GPSLatitude").values),
              (std::vector<std::int64_t>{10, 0, 0}));
}

// Files of any kind exiv2 knows are read by content, whatever their name says.
class ContentKindTest : public ::testing::TestWithParam<const char*> {};

// One pair of literals serves all the parameters, so a fixture added to the list has to hold the
// position 48.5, 11.0.
TEST_P(ContentKindTest, ReadsPositionWhateverTheName) {
    const auto geo = readImageGeoData(photo(GetParam()));
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->latitude, 48.5);
    EXPECT_EQ(geo->longitude, 11.0);
}

// The names all end in .jpg, so the extension cannot tell the reader which kind of file it has.
INSTANTIATE_TEST_SUITE_P(Kinds, ContentKindTest,
                         ::testing::Values("be_north_east.jpg", "heic_content.jpg",
                                           "avif_content.jpg", "png_content.jpg",
                                           "webp_content.jpg", "tiff_content.jpg"));

// The position that ExifTool reads from each fixture (exiftool_positions.txt, written by
// make_fixtures.sh), by file name.
std::map<std::string, std::pair<double, double>> exifToolPositions() {
    // If the file cannot be opened, the loop below does not run and the map stays empty; callers
    // notice by the missing name.
    std::ifstream in(kPhotos / "exiftool_positions.txt");
    std::map<std::string, std::pair<double, double>> positions;
    std::string name, latitude, longitude;
    while (in >> name >> latitude >> longitude) {
        // A "-" marks a coordinate that ExifTool did not give. Such a photo is left out of the
        // map, and std::stod, which would throw on "-", is not reached.
        if (latitude != "-" && longitude != "-") {
            positions[name] = {std::stod(latitude), std::stod(longitude)};
        }
    }
    return positions;
}

// Every kind of file and every layout of its Exif data gives the position that ExifTool reads.
class ExifToolPositionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExifToolPositionTest, GivesExifToolsPosition) {
    const auto expected = exifToolPositions();
    // Guards the at() calls below, and fails for each parameter if the reference file is missing.
    ASSERT_TRUE(expected.contains(GetParam()));
    const auto geo = readImageGeoData(photo(GetParam()));
    ASSERT_TRUE(geo);
    // ExifTool prints 15 significant digits.
    EXPECT_NEAR(geo->latitude, expected.at(GetParam()).first, 1e-12);
    // A longitude such as 151.208333333333 has 12 decimals at that precision, so rounding shifts
    // it by at most 5e-13, which is inside the tolerance.
    EXPECT_NEAR(geo->longitude, expected.at(GetParam()).second, 1e-12);
    ASSERT_TRUE(geo->captureTime);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExifToolPositionTest,
                         ::testing::Values("be_north_east.jpg", "le_south_west.jpg",
                                           "canon_maker_note.jpg", "xmp_before_exif.jpg",
                                           "xmp_after_exif.jpg", "tiff_content.jpg",
                                           "png_content.jpg", "png_raw_profile.jpg",
                                           "webp_content.jpg", "heic_content.jpg", "heic_grid.jpg",
                                           "heic_exif_added.jpg", "avif_content.jpg",
                                           "avif_exif_added.jpg"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest builds the test's name from this, and a name may not
                             // contain the dot of the extension. be_north_east.jpg becomes
                             // benortheast; names must still differ once the underscores are gone.
                             std::string name = fs::path(info.param).stem().string();
                             std::erase(name, '_');
                             return name;
                         });

// `bytes` with the one-letter ASCII value of GPS tag `tag` (a reference: count 2, kept in the
// entry) set to `letter`.
std::string withReference(std::string bytes, std::uint8_t tag, char letter) {
    // Offset 12 is where the TIFF header starts if the Exif segment comes first in the JPEG: 2
    // bytes of start marker, 2 of segment marker, 2 of length and 6 of "Exif\0\0".
    const bool bigEndian = bytes.compare(12, 2, "MM") == 0;
    // The first eight bytes of a directory entry: tag, type 2 (ASCII) and count 2, in the file's
    // byte order. Tag 1 in big-endian is 00 01 00 02 00 00 00 02, and the letter follows at offset
    // 8.
    const std::string entry =
        bigEndian ? std::string{'\0', static_cast<char>(tag), '\0', '\2', '\0', '\0', '\0', '\2'}
                  : std::string{static_cast<char>(tag), '\0', '\2', '\0', '\2', '\0', '\0', '\0'};
    const std::size_t at = bytes.find(entry);
    // The entry must occur exactly once and be followed by a compass letter, or the edit might
    // change unrelated bytes. The test for npos comes first, so that at + 8 is not formed from it.
    if (at == std::string::npos || bytes.rfind(entry) != at ||
        std::string("NSEW").find(bytes[at + 8]) == std::string::npos) {
        throw std::runtime_error("no reference of tag " + std::to_string(tag));
    }
    // Only the letter changes; its closing zero byte and the file's length stay.
    bytes[at + 8] = letter;
    return bytes;
}

// North with west and south with east, in both byte orders: each coordinate takes the sign of its
// own reference.
TEST(ExifReader, MixedHemispheresGiveSignedDegrees) {
    const struct {
        const char* fixture;
        char latitudeReference;
        char longitudeReference;
        double latitude;
        double longitude;
    } cases[] = {
        {"be_north_east.jpg", 'N', 'W', 48.5, -11.0},
        {"be_north_east.jpg", 'S', 'E', -48.5, 11.0},
        // (33 + 52/60) + 36/3600 and (151 + 12/60) + 30/3600 in doubles.
        {"le_south_west.jpg", 'N', 'W', 33.876666666666665, -151.20833333333331},
        {"le_south_west.jpg", 'S', 'E', -33.876666666666665, 151.20833333333331},
    };
    testing::TempDir dir;
    int index = 0;
    for (const auto& c : cases) {
        // The inner call sets tag 1, the latitude reference, and the outer one tag 3, the
        // longitude reference.
        const std::string bytes = withReference(
            withReference(testing::readFile(kPhotos / c.fixture), 1, c.latitudeReference), 3,
            c.longitudeReference);
        const fs::path path = dir.path() / ("hemispheres" + std::to_string(++index) + ".jpg");
        testing::writeFile(path, bytes);
        SCOPED_TRACE(std::string(c.fixture) + " " + c.latitudeReference + c.longitudeReference);
        const auto geo = readImageGeoData(path.string());
        ASSERT_TRUE(geo);
        // Compared exactly, so the literals must be the doubles that the additions give in the
        // order shown above; another order may differ in the last bit.
        EXPECT_EQ(geo->latitude, c.latitude);
        EXPECT_EQ(geo->longitude, c.longitude);
    }
}

// Goes from the highest byte down, so 04 00 00 00 gives 4. The cast keeps bytes from 0x80 up from
// being sign-extended into the bits above them. Four bytes must exist from `at` on.
std::uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + 3 - i]);
    }
    return value;
}

// The counterpart of littleEndian32: it overwrites four bytes that must already exist and does not
// lengthen the string.
void putLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

// RIFF chunks of odd size are followed by a pad byte: the EXIF chunk after one is found all the
// same.
TEST(ExifReader, FindsTheWebpExifChunkAfterAChunkOfOddSize) {
    std::string webp = testing::readFile(kPhotos / "webp_content.jpg");
    std::size_t chunk = 12;  // after "RIFF", the size and "WEBP"
    // Continues only while a full 8-byte chunk header is left, so the size read inside the loop
    // lies within the file.
    while (chunk + 8 <= webp.size() && webp.compare(chunk, 4, "EXIF") != 0) {
        const std::uint32_t size = littleEndian32(webp, chunk + 4);
        // A size of 3 moves on by 8 + 3 + 1 = 12 bytes, a size of 4 by 8 + 4 = 12: chunks start at
        // even offsets.
        chunk += 8 + size + (size & 1);
    }
    // Fails when the loop ran off the end without finding an EXIF chunk.
    ASSERT_LT(chunk + 8, webp.size());
    // A chunk of no known kind with three bytes of data and its pad byte, right before.
    const std::string odd("ODD \3\0\0\0abc\0", 12);
    // Placed before the EXIF chunk, so a reader that forgot the pad byte would look for the next
    // header one byte too early.
    webp.insert(chunk, odd);
    // The RIFF size at offset 4 counts what follows it, so it has to grow by the same 12 bytes;
    // otherwise the end of the file would lie outside the container.
    putLittleEndian32(webp, 4, littleEndian32(webp, 4) + static_cast<std::uint32_t>(odd.size()));
    testing::TempDir dir;
    const fs::path path = dir.path() / "odd_chunk.jpg";
    testing::writeFile(path, webp);

    // Offsets inside an Exif block count from its own TIFF header, so moving the chunk must leave
    // each tag unchanged.
    EXPECT_EQ(readExifTags(path.string()), readExifTags(photo("webp_content.jpg")));
    const auto geo = readImageGeoData(path.string());
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->latitude, 48.5);
    EXPECT_EQ(geo->longitude, 11.0);
}

// What a file gains after its size was taken is not read: a file that is still being written is
// read as it was.
TEST(ExifReader, ReadsNoFurtherThanTheSizeTakenAtTheStart) {
    const std::string whole = testing::readFile(kPhotos / "be_north_east.jpg");
    const std::string start = testing::readFile(kPhotos / "truncated.jpg");
    // The shorter file must be an exact beginning of the whole one, or appending the rest would
    // not yield the complete photo.
    ASSERT_EQ(whole.compare(0, start.size(), start), 0);
    testing::TempDir dir;
    const fs::path path = dir.path() / "growing.jpg";
    testing::writeFile(path, start);
    // Opening and measuring must come before the append: `info` then holds the short size while
    // the descriptor refers to the file that grows.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    {
        // The inner scope closes the stream and so flushes it before the size is checked. Append
        // mode keeps the same file, which the open descriptor also sees.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << whole.substr(start.size());
    }
    ASSERT_EQ(fs::file_size(path), whole.size());

    // Stays in place if nothing is thrown, as would happen if the reader went on to the file's
    // present end and found the photo complete.
    std::string message = "no error";
    try {
        readExifTags(fd, info, path.string());
    } catch (const FileError& error) {
        message = error.what();
    }
    ::close(fd);
    EXPECT_EQ(message, "Exif-Daten von „" + path.string() +
                           "“ können nicht gelesen werden: " + kTruncatedReason);
}

// The field at the start of a HEIF Exif item may put the TIFF header at the item's very end: an
// item with no tags. One byte further is outside the item.
TEST(ExifReader, HeifExifItemOffsetReachesToTheItemsEndAndNoFurther) {
    // heic_content.jpg's Exif item is its last bytes: an offset field of 0, then the TIFF header.
    const std::string heic = testing::readFile(kPhotos / "heic_content.jpg");
    // Four zero bytes of offset, then "MM", 0 and '*', which is 42: the start of a big-endian TIFF
    // header.
    const std::size_t item = heic.find(std::string("\0\0\0\0MM\0*", 8));
    ASSERT_NE(item, std::string::npos);
    const auto itemSize = static_cast<std::uint32_t>(heic.size() - item);
    // The offset counts from behind its own four bytes. In an item of 100 bytes 96 are left: 96
    // points exactly to the end, 97 one byte past it.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {itemSize - 4, ""},
        {itemSize - 3, "Das Exif-Element der HEIF-Datei ist beschädigt"},
    };
    testing::TempDir dir;
    for (const auto& [offset, reason] : cases) {
        std::string bytes = heic;
        // Written with the highest byte first, as HEIF stores its numbers; the item keeps its
        // length.
        bytes.replace(item, 4,
                      std::string{static_cast<char>(offset >> 24), static_cast<char>(offset >> 16),
                                  static_cast<char>(offset >> 8), static_cast<char>(offset)});
        const fs::path path = dir.path() / ("offset" + std::to_string(offset) + ".jpg");
        testing::writeFile(path, bytes);
        SCOPED_TRACE("offset " + std::to_string(offset) + " in an item of " +
                     std::to_string(itemSize) + " bytes");
        ExifTagMap tags;
        std::string message;
        try {
            tags = readExifTags(path.string());
        } catch (const FileError& error) {
            message = error.what();
        }
        // An empty message means that nothing was thrown, which is what the first case expects.
        EXPECT_EQ(message, reason.empty() ? ""
                                          : "Exif-Daten von „" + path.string() +
                                                "“ können nicht gelesen werden: " + reason);
        // Holds for both cases: the first has no tags to read, and in the second the exception
        // comes before the assignment.
        EXPECT_TRUE(tags.empty());
    }
}

TEST(ExifReader, ReadsExifItemFromItemDataBox) {
    // ExifTool 12.57 does not read an Exif item kept in an idat box ("construction method 1"):
    // the same item, where ExifTool added it, is the reference.
    EXPECT_EQ(readExifTags(photo("heic_exif_in_idat.jpg")).size(),
              readExifTags(photo("heic_exif_added.jpg")).size());
    const auto moved = readImageGeoData(photo("heic_exif_in_idat.jpg"));
    const auto added = exifToolPositions().at("heic_exif_added.jpg");
    ASSERT_TRUE(moved);
    // Exact equality, unlike the tolerance used above, needs a position that ExifTool's 15 digits
    // give back in full.
    EXPECT_EQ(moved->latitude, added.first);
    EXPECT_EQ(moved->longitude, added.second);
}

// Every tag of the photo's Exif block, as exiv2 decodes them.
ExifTagMap allExifTags(const std::string& path) {
    // Declared before the file and the block that depend on it, so it is destroyed after them and
    // the descriptor stays open while they are in use.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // ASSERT macros need a function that returns void, so this one records the failure and goes
    // on; `info` is zeroed, which makes the size 0 if the file could not be opened.
    EXPECT_TRUE(fd.valid() && ::fstat(fd.get(), &info) == 0) << path;
    BoundedFile file(fd.get(), static_cast<std::uint64_t>(info.st_size), path);
    ExifBlock block = locateExifBlock(file);
    return block.form() == ExifBlock::Form::none ? ExifTagMap() : decodeAllExifTags(block);
}

// The tag map as a text in the form of exiv2_whole_image_tags.txt.
std::string describe(const ExifTagMap& tags) {
    std::string text;
    for (const auto& [key, tag] : tags) {
        // A line is key, tab, printable text, tab, then a letter for the kind of values and the
        // values themselves. A latitude ends in "R 48/1 30/1 0/1".
        text += key + '\t' + tag.printable + '\t';
        if (const auto* rationals = std::get_if<std::vector<Rational>>(&tag.values)) {
            text += 'R';
            for (const Rational& r : *rationals) {
                text += ' ' + std::to_string(r.numerator) + '/' + std::to_string(r.denominator);
            }
        } else if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&tag.values)) {
            text += 'I';
            for (const std::int64_t value : *integers) {
                text += ' ' + std::to_string(value);
            }
        } else if (const auto* bytes = std::get_if<std::string>(&tag.values)) {
            text += 'S';
            for (const char byte : *bytes) {
                char hex[3];
                // Without the cast a negative char would print as eight digits, cut to the first
                // two: 0x89 would come out as "ff".
                std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
                text += hex;
            }
        } else {
            text += '-';
        }
        text += '\n';
    }
    return text;
}

TEST(ExifReader, MapsAreAsCompleteAsExiv2sWholeImageRead) {
    std::ifstream in(kPhotos / "exiv2_whole_image_tags.txt");
    std::map<std::string, std::string> expected;
    std::string line, name;
    while (std::getline(in, line)) {
        // "== name" opens the section of a photo, lines with "#" are skipped, and the others are
        // tag lines in the form that describe() writes.
        if (line.starts_with("== ")) {
            name = line.substr(3);
            // Creates the entry even if no line follows, so a photo without tags is compared too,
            // against an empty text.
            expected[name];
        } else if (!line.starts_with("#")) {
            expected[name] += line + '\n';
        }
    }
    // Without this, a missing reference file would leave nothing to compare and the test would
    // pass.
    ASSERT_GE(expected.size(), 18u);
    for (const auto& [file, tags] : expected) {
        EXPECT_EQ(describe(allExifTags(photo(file.c_str()))), tags) << file;
        // The reader keeps the used tags of them.
        std::string used;
        std::istringstream lines(tags);
        while (std::getline(lines, line)) {
            // The key reaches up to the first tab. Filtering keeps the order of the lines, so the
            // reference must list the tags in the map's order.
            if (isUsedExifTag(line.substr(0, line.find('\t')))) {
                used += line + '\n';
            }
        }
        EXPECT_EQ(describe(readExifTags(photo(file.c_str()))), used) << file;
    }
}

TEST(ExifReader, ShortAndUnknownFilesHaveNoTags) {
    testing::TempDir dir;
    // Bytes with zeros inside are given with their length. Some literals are split because a hex
    // escape takes in all hex digits that follow: "\x40Exi" would swallow the 'E'.
    const std::pair<const char*, std::string> cases[] = {
        {"one byte", "x"},
        {"twelve bytes of text", "hello world\n"},
        {"thirteen bytes of text", "Hello, world\n"},
        {"fourteen bytes of text", "not a photo.\r\n"},
        {"fifteen bytes of text", "GIF89a is text\n"},
        {"start of a JPEG", "\xFF\xD8"},
        {"JPEG cut in a marker", "\xFF\xD8\xFF"},
        {"JPEG cut in a length", std::string("\xFF\xD8\xFF\xE1\x00", 5)},
        {"JPEG cut in the identifier", std::string("\xFF\xD8\xFF\xE1\x00\x40"
                                                   "Exi",
                                                   9)},
        {"TIFF header alone", std::string("II*\0", 4)},
        {"PNG signature alone", "\x89PNG\r\n\x1A\n"},
        {"RIFF WebP header alone", std::string("RIFF\4\0\0\0WEBP", 12)},
        {"MP4 video", std::string("\0\0\0\x18"
                                  "ftypisom\0\0\0\0isomiso2",
                                  24)},
        {"GIF", std::string("GIF89a\1\0\1\0\0\0\0;", 14)},
        {"zip", std::string("PK\3\4\x14\0\0\0\0\0", 10)},
    };
    int index = 0;
    for (const auto& [what, bytes] : cases) {
        const fs::path path = dir.path() / ("short" + std::to_string(++index) + ".jpg");
        testing::writeFile(path, bytes);
        // An exception would fail the test as well: even a JPEG that breaks off in a marker counts
        // as having no tags, not as damaged.
        EXPECT_TRUE(readExifTags(path.string()).empty()) << what;
    }
}

// A copy of `name` with `bytes` written over it at `offset`.
std::string patched(const char* name, std::size_t offset, const std::string& bytes) {
    // Overwrites without changing the length. An offset beyond the end, such as npos from a failed
    // find(), makes replace() throw, so a changed fixture does not go unnoticed.
    std::string content = testing::readFile(kPhotos / name);
    content.replace(offset, bytes.size(), bytes);
    return content;
}

std::size_t find(const char* name, const std::string& needle) {
    return testing::readFile(kPhotos / name).find(needle);
}

TEST(ExifReader, DamageIsReportedInGerman) {
    const std::string heicItem = std::string("\0\0\0\6Exif\0\0", 10);
    // The edits hit one structure each: the byte order mark at 12, the length of the first JPEG
    // segment at 4 (1 is less than the 2 bytes of the length itself), the length of the first PNG
    // chunk after the 8-byte signature, the offset field of the HEIF item, and 16 bytes of HEIF
    // structure.
    const std::pair<std::string, std::string> cases[] = {
        {testing::readFile(kPhotos / "truncated.jpg"), kTruncatedReason},
        {patched("be_north_east.jpg", 12, "XX"),
         "Die Exif-Daten beginnen nicht mit einem gültigen TIFF-Kopf"},
        {patched("be_north_east.jpg", 4, std::string("\0\1", 2)),
         "Die Segmente der JPEG-Datei sind beschädigt"},
        {patched("png_content.jpg", 8, "\xFF\xFF\xFF\xFF"),
         "Die Chunks der PNG-Datei sind beschädigt"},
        {patched("heic_exif_added.jpg", find("heic_exif_added.jpg", heicItem), "\xFF\xFF\xFF\xFF"),
         "Das Exif-Element der HEIF-Datei ist beschädigt"},
        {patched("heic_content.jpg", 40, std::string(16, '\xEE')),
         "Die Struktur der HEIF-Datei ist beschädigt"},
    };
    testing::TempDir dir;
    int index = 0;
    for (const auto& [bytes, reason] : cases) {
        const fs::path path = dir.path() / ("damaged" + std::to_string(++index) + ".jpg");
        testing::writeFile(path, bytes);
        try {
            readExifTags(path.string());
            // Reached only if nothing was thrown; without it a reader that accepts the damage
            // would pass.
            ADD_FAILURE() << "no error for case " << index;
        } catch (const FileError& error) {
            EXPECT_EQ(std::string(error.what()), "Exif-Daten von „" + path.string() +
                                                     "“ können nicht gelesen werden: " + reason)
                << "case " << index;
        }
    }
}

TEST(ExifErrorText, LibrarysOwnTextOnlyForAnUnknownCode) {
    // Text from a library may carry bytes of the file: it is made fit to show.
    EXPECT_EQ(exiv2FailureReason(-12345, "something new\n"), "something new\xEF\xBF\xBD");
    // In both texts one control character, a newline or an escape, becomes EF BF BD, which is
    // U+FFFD in UTF-8.
    EXPECT_EQ(heifFailureReason(-12345, "odd box\x1B"), "odd box\xEF\xBF\xBD");
}

}  // namespace
}  // namespace fotokml
