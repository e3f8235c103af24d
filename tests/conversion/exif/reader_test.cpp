#include "conversion/exif/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "conversion/exif/errors.h"
#include "conversion/exif/image_geo_data.h"
#include "conversion/files/file_error.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

std::string photo(const char* name) {
    return (kPhotos / name).string();
}

TEST(ExifReader, ReadsBigEndianGpsAndDate) {
    const ExifTagMap tags = readExifTags(photo("be_north_east.jpg"));
    ASSERT_TRUE(tags.contains("GPS GPSLatitude"));
    EXPECT_EQ(std::get<std::vector<Rational>>(tags.at("GPS GPSLatitude").values),
              (std::vector<Rational>{{48, 1}, {30, 1}, {0, 1}}));
    EXPECT_EQ(tags.at("GPS GPSLatitudeRef").printable, "N");
    EXPECT_EQ(tags.at("GPS GPSLongitudeRef").printable, "E");
    EXPECT_EQ(tags.at("EXIF DateTimeOriginal").printable, "2023:07:14 16:05:09");
}

TEST(ExifReader, ReadsLittleEndianGps) {
    const ExifTagMap tags = readExifTags(photo("le_south_west.jpg"));
    EXPECT_EQ(std::get<std::vector<Rational>>(tags.at("GPS GPSLatitude").values),
              (std::vector<Rational>{{33, 1}, {52, 1}, {3600, 100}}));
    EXPECT_EQ(tags.at("GPS GPSLatitudeRef").printable, "S");
}

TEST(ExifReader, ReadsSignedRationals) {
    const ExifTagMap tags = readExifTags(photo("srational_lat.jpg"));
    EXPECT_EQ(std::get<std::vector<Rational>>(tags.at("GPS GPSLatitude").values),
              (std::vector<Rational>{{-10, 1}, {0, 1}, {0, 1}}));
}

TEST(ExifReader, ReferenceStoredAsBytesIsNumeric) {
    const ExifTagMap tags = readExifTags(photo("ref_as_bytes.jpg"));
    EXPECT_EQ(tags.at("GPS GPSLatitudeRef").printable, "83");
}

TEST(ExifReader, LatitudeStoredAsIntegers) {
    const ExifTagMap tags = readExifTags(photo("lat_as_integers.jpg"));
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(tags.at("GPS GPSLatitude").values),
              (std::vector<std::int64_t>{10, 0, 0}));
}

// Files of any kind exiv2 knows are read by content, whatever their name says.
class ContentKindTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ContentKindTest, ReadsPositionWhateverTheName) {
    const auto geo = readImageGeoData(photo(GetParam()));
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->latitude, 48.5);
    EXPECT_EQ(geo->longitude, 11.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContentKindTest,
                         ::testing::Values("be_north_east.jpg", "heic_content.jpg",
                                           "avif_content.jpg", "png_content.jpg",
                                           "webp_content.jpg", "tiff_content.jpg"));

// The position that ExifTool reads from each fixture (exiftool_positions.txt, written by
// make_fixtures.sh), by file name.
std::map<std::string, std::pair<double, double>> exifToolPositions() {
    std::ifstream in(kPhotos / "exiftool_positions.txt");
    std::map<std::string, std::pair<double, double>> positions;
    std::string name, latitude, longitude;
    while (in >> name >> latitude >> longitude) {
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
    ASSERT_TRUE(expected.contains(GetParam()));
    const auto geo = readImageGeoData(photo(GetParam()));
    ASSERT_TRUE(geo);
    // ExifTool prints 15 significant digits.
    EXPECT_NEAR(geo->latitude, expected.at(GetParam()).first, 1e-12);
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
                             std::string name = fs::path(info.param).stem().string();
                             std::erase(name, '_');
                             return name;
                         });

TEST(ExifReader, ReadsExifItemFromItemDataBox) {
    // ExifTool 12.57 does not read an Exif item kept in an idat box ("construction method 1"):
    // the same item, where ExifTool added it, is the reference.
    EXPECT_EQ(readExifTags(photo("heic_exif_in_idat.jpg")).size(),
              readExifTags(photo("heic_exif_added.jpg")).size());
    const auto moved = readImageGeoData(photo("heic_exif_in_idat.jpg"));
    const auto added = exifToolPositions().at("heic_exif_added.jpg");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->latitude, added.first);
    EXPECT_EQ(moved->longitude, added.second);
}

// The tag map as a text in the form of exiv2_whole_image_tags.txt.
std::string describe(const ExifTagMap& tags) {
    std::string text;
    for (const auto& [key, tag] : tags) {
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
        if (line.starts_with("== ")) {
            name = line.substr(3);
            expected[name];
        } else if (!line.starts_with("#")) {
            expected[name] += line + '\n';
        }
    }
    ASSERT_GE(expected.size(), 18u);
    for (const auto& [file, tags] : expected) {
        EXPECT_EQ(describe(readExifTags(photo(file.c_str()))), tags) << file;
    }
}

TEST(ExifReader, ShortAndUnknownFilesHaveNoTags) {
    testing::TempDir dir;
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
        EXPECT_TRUE(readExifTags(path.string()).empty()) << what;
    }
}

// A copy of `name` with `bytes` written over it at `offset`.
std::string patched(const char* name, std::size_t offset, const std::string& bytes) {
    std::string content = testing::readFile(kPhotos / name);
    content.replace(offset, bytes.size(), bytes);
    return content;
}

std::size_t find(const char* name, const std::string& needle) {
    return testing::readFile(kPhotos / name).find(needle);
}

TEST(ExifReader, DamageIsReportedInGerman) {
    const std::string heicItem = std::string("\0\0\0\6Exif\0\0", 10);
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
    EXPECT_EQ(heifFailureReason(-12345, "odd box\x1B"), "odd box\xEF\xBF\xBD");
}

}  // namespace
}  // namespace fotokml
