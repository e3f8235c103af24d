/*
 * Checks how a photo's Exif data becomes the values of an OverviewPhoto. The first tests give
 * hand-made tag maps to captureOffset, imageDirection and orientation, which need no file. The
 * later ones write real JPEGs with writePhoto and read them back, first through readExifContents
 * on an open descriptor and then through readOverviewPhoto, which also reports the file's status.
 * In all of them a missing or unusable value leads to an empty result or a default, not to an
 * exception.
 */
#include "conversion/overview/overview_photo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "conversion/exif/reader.h"
#include "conversion/files/unique_fd.h"
#include "photo_fixtures.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::PhotoTags;
using testing::TempDir;

// A map with this one tag, so a result can come from no other tag.
ExifTagMap withTag(const std::string& key, ExifTag tag) {
    return {{key, std::move(tag)}};
}

// The second string ends in a NUL, as Exif text values do, and the first does not. The NUL is
// built with a count because a "\0" literal would convert to an empty string.
ExifTag text(std::string value) {
    return {value, value + std::string(1, '\0')};
}

// readExifContents works on an open descriptor and the status taken from it, so both describe the
// same file. The path goes along as text, and `fd` has to live until the call returns.
ExifContents contentsOf(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    ::fstat(fd.get(), &info);
    return readExifContents(fd.get(), info, path.string());
}

// An offset needs a sign, two digits for hours and for minutes, and nothing after them. +14:00 is
// still accepted and +14:01 is not, and 60 minutes are refused rather than carried into the hour.
// Blanks around a colon count as no offset.
TEST(CaptureOffset, TakesOnlyValidOffsets) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"+02:00", "+02:00"},     {"-09:30", "-09:30"},      {"+00:00", "+00:00"},
        {"+14:00", "+14:00"},     {"+14:01", std::nullopt},  {"+15:00", std::nullopt},
        {"+02:60", std::nullopt}, {"   :  ", std::nullopt},  {"02:00", std::nullopt},
        {"+2:00", std::nullopt},  {"+02:00 ", std::nullopt}, {"Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(detail::captureOffset(withTag("EXIF OffsetTimeOriginal", text(given))), expected)
            << given;
    }
    // A photo without the tag gives the same result as one with an invalid value.
    EXPECT_EQ(detail::captureOffset({}), std::nullopt);
}

// The degrees are the quotient, so 271/2 gives 135.5. A full turn of 360 is refused and not
// wrapped to 0, and a zero denominator or a negative value gives no direction.
TEST(ImageDirection, FiniteDegreesBelowAFullTurn) {
    const auto direction = [](Rational r) {
        // The printable text is left empty, so the direction can only come from the rational
        // value.
        return detail::imageDirection(
            withTag("GPS GPSImgDirection", {"", std::vector<Rational>{r}}));
    };
    EXPECT_EQ(direction({271, 2}), 135.5);
    EXPECT_EQ(direction({0, 1}), 0.0);
    EXPECT_EQ(direction({35999, 100}), 359.99);
    EXPECT_EQ(direction({360, 1}), std::nullopt);
    EXPECT_EQ(direction({1, 0}), std::nullopt);
    EXPECT_EQ(direction({-5, 1}), std::nullopt);
    // The tag is there, but it holds text instead of rationals. It is ignored, and "90" is not
    // parsed as a number.
    EXPECT_EQ(detail::imageDirection(withTag("GPS GPSImgDirection", text("90"))), std::nullopt);
}

// Orientation has a default where offset and direction have none: 1, which in Exif means that the
// picture needs no turning. The values 0 and 9 just outside the range and a missing tag all lead
// to it.
TEST(Orientation, OneToEightElseOne) {
    const auto orientation = [](std::int64_t value) {
        return detail::orientation(
            withTag("Image Orientation", {"", std::vector<std::int64_t>{value}}));
    };
    for (int value = 1; value <= 8; ++value) {
        EXPECT_EQ(orientation(value), value);
    }
    EXPECT_EQ(orientation(0), 1);
    EXPECT_EQ(orientation(9), 1);
    EXPECT_EQ(detail::orientation({}), 1);
}

// The reader keeps the tags that the overview needs, and the thumbnail's bytes are exiv2's.
TEST(ExifContents, TagsOfTheOverviewAndTheEmbeddedThumbnail) {
    TempDir dir;
    const fs::path path = dir.path() / "p.jpg";
    PhotoTags tags;
    tags.offsetTimeOriginal = "+02:00";
    tags.orientation = 6;
    tags.imageDirection = "271/2";
    // This size differs from the photo's 64 x 32, so the embedded picture cannot be mistaken for
    // the photo itself.
    tags.embeddedThumbnail = QSize(200, 100);
    testing::writePhoto(path, 64, 32, tags);

    const ExifContents contents = contentsOf(path);
    EXPECT_EQ(contents.tags.at("EXIF OffsetTimeOriginal").printable, "+02:00");
    EXPECT_EQ(contents.tags.at("Image Orientation").printable, "6");
    EXPECT_EQ(contents.tags.at("GPS GPSImgDirection").printable, "271/2");
    EXPECT_TRUE(contents.tags.contains("Thumbnail JPEGInterchangeFormat"));
    EXPECT_TRUE(contents.tags.contains("Thumbnail JPEGInterchangeFormatLength"));
    // Reading through the descriptor must give the same tags as reading by path.
    EXPECT_EQ(contents.tags, readExifTags(path.string()));

    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    const Exiv2::DataBuf expected = Exiv2::ExifThumbC(image->exifData()).copy();
    // Without this check, two empty thumbnails would compare equal and the test would prove
    // nothing.
    ASSERT_GT(expected.size_, 0);
    EXPECT_EQ(contents.thumbnail, std::string(reinterpret_cast<const char*>(expected.pData_),
                                              static_cast<std::size_t>(expected.size_)));
}

// A missing thumbnail is an empty string and no error, both for a photo made here and for one from
// the test data.
TEST(ExifContents, NoThumbnailWithoutIfd1) {
    TempDir dir;
    const fs::path path = dir.path() / "p.jpg";
    testing::writePhoto(path, 64, 32, PhotoTags{});
    EXPECT_TRUE(contentsOf(path).thumbnail.empty());
    const fs::path fixture = fs::path(FOTOKML_TEST_DATA) / "photos" / "heic_content.jpg";
    EXPECT_TRUE(contentsOf(fixture).thumbnail.empty());
}

TEST(ReadOverviewPhoto, CaptureTimeOffsetDirectionAndThumbnail) {
    TempDir dir;
    const fs::path path = dir.path() / "p.jpg";
    PhotoTags tags;
    tags.offsetTimeOriginal = "-03:00";
    tags.imageDirection = "45/1";
    testing::writePhoto(path, 64, 32, tags);
    const Placemark placemark{48.5, 11.0, "2023-07-14 16:05"};
    // Filled by readOverviewPhoto. It starts as zeros, so S_ISREG below holds only if the call has
    // set it.
    struct stat status {};
    const OverviewPhoto photo = readOverviewPhoto(path.string(), placemark, status);
    EXPECT_EQ(photo.path, path.string());
    EXPECT_EQ(photo.placemark.name, placemark.name);
    ASSERT_TRUE(photo.captureTime);
    EXPECT_EQ(photo.captureTime->hour(), 16);
    EXPECT_EQ(photo.utcOffset, "-03:00");
    EXPECT_EQ(photo.direction, 45.0);
    ASSERT_TRUE(photo.thumbnail);
    // The photo has no embedded thumbnail, so this one is made from the picture itself. It is 64
    // wide like the photo, hence not enlarged.
    EXPECT_EQ(photo.thumbnail->width, 64);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST(ReadOverviewPhoto, SymbolicLinkIsNotFollowed) {
    TempDir dir;
    const fs::path path = dir.path() / "p.jpg";
    testing::writePhoto(path, 64, 32, PhotoTags{});
    ::chmod(path.c_str(), 0644);
    // The target is a valid, dated photo with mode 0644. Had the link been followed, a capture
    // time and wider read bits would show up below.
    fs::create_symlink(path, dir.path() / "link.jpg");
    struct stat status {};
    const OverviewPhoto photo =
        readOverviewPhoto((dir.path() / "link.jpg").string(), Placemark{1, 2, "n"}, status);
    // The call does not throw for a file it will not open. It returns a photo without Exif values
    // or thumbnail.
    EXPECT_FALSE(photo.captureTime);
    EXPECT_FALSE(photo.thumbnail);
    // Nothing known of it: readable by its owner only.
    EXPECT_EQ(status.st_mode & 0777, S_IRUSR);
}

}  // namespace
}  // namespace fotokml
