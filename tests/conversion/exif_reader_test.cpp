/*
 * Checks reading of photo metadata at two levels, against sample photos on disk. The tag level
 * compares raw values and printable text by tag name, while the position level compares the
 * decimal coordinates and optional capture time that come out. Two kinds of bad input are kept
 * apart: a file without a usable position gives an empty result, whereas a missing file, a
 * truncated JPEG or a FIFO throws FileError. The tests share only the constant fixture folder, so
 * they can run in any order.
 */
#include "exif_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "file_error.h"
#include "image_geo_data.h"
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
    // Stops the test here if the tag is missing, since at() below would throw std::out_of_range
    // instead.
    ASSERT_TRUE(tags.contains("GPS GPSLatitude"));
    EXPECT_EQ(std::get<std::vector<Rational>>(tags.at("GPS GPSLatitude").values),
              (std::vector<Rational>{{48, 1}, {30, 1}, {0, 1}}));
    EXPECT_EQ(tags.at("GPS GPSLatitudeRef").printable, "N");
    EXPECT_EQ(tags.at("GPS GPSLongitudeRef").printable, "E");
    EXPECT_EQ(tags.at("EXIF DateTimeOriginal").printable, "2023:07:14 16:05:09");
}

TEST(ExifReader, ReadsLittleEndianGps) {
    const ExifTagMap tags = readExifTags(photo("le_south_west.jpg"));
    // The seconds are 3600/100, that is 36; the table for readImageGeoData expects the same photo
    // at -(33 + 52/60 + 36/3600), about -33.8767.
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
    // 83 is the ASCII code of "S", but the text is the number, not the letter. The table below
    // accordingly expects latitude +10.0 for this photo, not -10.0.
    EXPECT_EQ(tags.at("GPS GPSLatitudeRef").printable, "83");
}

TEST(ExifReader, LatitudeStoredAsIntegers) {
    const ExifTagMap tags = readExifTags(photo("lat_as_integers.jpg"));
    // std::get throws unless the variant holds integers, so this checks the stored type as well as
    // the numbers. The position level expects no result for the same photo.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(tags.at("GPS GPSLatitude").values),
              (std::vector<std::int64_t>{10, 0, 0}));
}

// Files of any kind exiv2 knows are read by content, whatever their name says.
class ContentKindTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ContentKindTest, ReadsPositionWhateverTheName) {
    const auto geo = readImageGeoData(photo(GetParam()));
    ASSERT_TRUE(geo);
    // Exact comparison works because 48 + 30/60 = 48.5 has an exact binary form.
    EXPECT_EQ(geo->latitude, 48.5);
    EXPECT_EQ(geo->longitude, 11.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContentKindTest,
                         ::testing::Values("be_north_east.jpg", "heic_content.jpg",
                                           "avif_content.jpg", "png_content.jpg",
                                           "webp_content.jpg", "tiff_content.jpg"));

struct GeoCase {
    const char* file;
    bool usable;
    double latitude;
    double longitude;
    // Compared only for usable rows. A position without a capture time is still usable, as the
    // srational_lat.jpg row shows.
    bool hasCaptureTime;
};

TEST(ReadImageGeoData, DecidesFromRealFiles) {
    // Coordinates are compared exactly, so the order of additions in the south-west row matters:
    // degrees plus minutes first, then seconds. Another grouping may round to a different last
    // bit.
    const GeoCase cases[] = {
        {"be_north_east.jpg", true, 48.5, 11.0, true},
        {"le_south_west.jpg", true, -((33.0 + 52.0 / 60.0) + 36.0 / 3600.0),
         -((151.0 + 12.0 / 60.0) + 30.0 / 3600.0), true},
        {"srational_lat.jpg", true, -10.0, 20.0, false},
        {"ref_as_bytes.jpg", true, 10.0, 20.0, true},
        {"ref_with_nul.jpg", true, -10.0, -20.0, true},
        {"ref_lowercase.jpg", true, 10.0, 20.0, true},
        {"lat_two_rationals.jpg", false, 0, 0, false},
        {"lat_as_integers.jpg", false, 0, 0, false},
        {"zero_denominator.jpg", false, 0, 0, false},
        {"no_gps.jpg", false, 0, 0, false},
        {"no_exif.jpg", false, 0, 0, false},
        {"text.jpg", false, 0, 0, false},
        {"empty.jpg", false, 0, 0, false},
    };
    for (const GeoCase& c : cases) {
        const auto geo = readImageGeoData(photo(c.file));
        // An exception would fail the test too, so even the text and empty files must give an
        // empty result rather than FileError.
        ASSERT_EQ(geo.has_value(), c.usable) << c.file;
        if (geo) {
            EXPECT_EQ(geo->latitude, c.latitude) << c.file;
            EXPECT_EQ(geo->longitude, c.longitude) << c.file;
            EXPECT_EQ(geo->captureTime.has_value(), c.hasCaptureTime) << c.file;
        }
    }
}

TEST(ExifReader, CapturesDateWithCarry) {
    const auto geo = readImageGeoData(photo("le_south_west.jpg"));
    ASSERT_TRUE(geo && geo->captureTime);
    EXPECT_EQ(*geo->captureTime, LocalDateTime::fromFieldsWithCarry(2022, 1, 1, 0, 0, 0));
}

TEST(ExifReader, TruncatedJpegFailsWithReason) {
    try {
        readExifTags(photo("truncated.jpg"));
        FAIL() << "no error";
    } catch (const FileError& error) {
        // Only the start is compared; the reason after the colon is left open.
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("Exif-Daten von „" + photo("truncated.jpg") +
                                     "“ können nicht gelesen werden: "))
            << error.what();
    }
}

TEST(ExifReader, MissingFileFailsWithSystemReason) {
    const std::string path = photo("does-not-exist.jpg");
    try {
        readImageGeoData(path);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "Datei „" + path +
                                                 "“ kann nicht geöffnet werden: Datei oder "
                                                 "Verzeichnis nicht gefunden");
    }
}

TEST(ExifReader, FifoIsRejectedWithoutBlocking) {
    testing::TempDir dir;
    const fs::path fifo = dir.path() / "pipe.jpg";
    // Must succeed first: without the pipe, the call below could throw FileError merely because
    // the file is missing. With no writer, a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_THROW(readExifTags(fifo.string()), FileError);
}

TEST(ExifReader, LeavesPhotoUntouched) {
    testing::TempDir dir;
    const fs::path copy = dir.path() / "copy.jpg";
    fs::copy_file(photo("be_north_east.jpg"), copy);
    // Taken after copying and before reading. The time would also reveal a rewrite with identical
    // bytes, which the content comparison misses.
    const auto before = fs::last_write_time(copy);
    const std::string bytes = testing::readFile(copy);
    readImageGeoData(copy.string());
    EXPECT_EQ(testing::readFile(copy), bytes);
    EXPECT_EQ(fs::last_write_time(copy), before);
}

}  // namespace
}  // namespace fotokml
