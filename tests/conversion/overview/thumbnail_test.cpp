/*
 * Writes photos into a temporary folder, has makeThumbnail turn them into thumbnails and checks
 * the size and colours of the result. thumbnailOf carries the path from file to result: it opens
 * the photo, reads its Exif contents, passes the embedded thumbnail and orientation on, and
 * decodes the returned JPEG. Pictures have a left half and a right half of different colours, so
 * sampling the two halves shows both how the picture was turned and whether it came from the photo
 * or from its embedded thumbnail. The last test calls uprightImage directly on a tiny picture and
 * compares exact pixels.
 */
#include "conversion/overview/thumbnail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "conversion/exif/reader.h"
#include "conversion/files/unique_fd.h"
#include "photo_fixtures.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::kEmbeddedLeftColour;
using testing::kLeftColour;
using testing::kRightColour;
using testing::meanColour;
using testing::near;
using testing::PhotoTags;
using testing::TempDir;

// The thumbnail as makeThumbnail makes it of the photo, with the tags that the reader gives,
// decoded again by Qt's JPEG decoder.
struct Made {
    // Null when Qt cannot decode the JPEG bytes, so a test that relies on its pixels or size has
    // to notice that case.
    QImage image;
    Thumbnail thumbnail;
};

// An empty result means that makeThumbnail gave no thumbnail. A photo that cannot be opened throws
// instead, so a broken test setup cannot pass for a photo without a picture.
std::optional<Made> thumbnailOf(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const ExifContents contents = readExifContents(fd.get(), info, path.string());
    // Stays 1, the picture as stored, when the photo has no orientation tag. Otherwise the tag's
    // printable text must begin with a number, or std::stoi throws.
    int orientation = 1;
    if (const auto tag = contents.tags.find("Image Orientation"); tag != contents.tags.end()) {
        orientation = std::stoi(tag->second.printable);
    }
    const std::optional<Thumbnail> thumbnail =
        makeThumbnail(fd.get(), info, contents.thumbnail, orientation);
    if (!thumbnail) {
        return std::nullopt;
    }
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(thumbnail->jpeg.data()),
                                          static_cast<int>(thumbnail->jpeg.size()), "JPEG");
    return Made{image, *thumbnail};
}

// Where the stored picture's left half is seen once the thumbnail stands upright.
enum class Side { Left, Right, Top, Bottom };

// Gives the middle of one half, clear of the outer edge and of the line between the colours, where
// lossy compression mixes them. In a 64 x 32 picture the colours meet at x = 32; Left covers x 8
// to 23 and Right x 40 to 55, both with y 8 to 23.
QRect areaOf(const QImage& image, Side side) {
    const int w = image.width();
    const int h = image.height();
    switch (side) {
        case Side::Left:
            return {w / 8, h / 4, w / 4, h / 2};
        case Side::Right:
            // Multiplied before dividing: 5 / 8 on its own is 0 in whole numbers and would put the
            // area at the left edge.
            return {w * 5 / 8, h / 4, w / 4, h / 2};
        case Side::Top:
            return {w / 4, h / 8, w / 2, h / 4};
        case Side::Bottom:
            return {w / 4, h * 5 / 8, w / 2, h / 4};
    }
    return {};
}

Side opposite(Side side) {
    switch (side) {
        case Side::Left:
            return Side::Right;
        case Side::Right:
            return Side::Left;
        case Side::Top:
            return Side::Bottom;
        case Side::Bottom:
            return Side::Top;
    }
    return side;
}

struct OrientationCase {
    std::uint16_t orientation;
    bool portrait;    // the upright picture is taller than wide
    Side storedLeft;  // where the stored left half is seen
};

// Exif 2.3, Orientation: 1 as stored, 3 turned half round, 6 to be turned a quarter clockwise,
// 8 a quarter anticlockwise.
const OrientationCase kOrientations[] = {
    {1, false, Side::Left},
    {3, false, Side::Right},
    {6, true, Side::Top},
    {8, true, Side::Bottom},
};

class ThumbnailTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so file names need to differ only
    // within one test.
    TempDir dir_;
};

TEST_F(ThumbnailTest, DecodedPhotoStandsUprightForEachOrientation) {
    for (const OrientationCase& c : kOrientations) {
        // Names the orientation in a failure message, since the same checks run for all four
        // cases.
        SCOPED_TRACE(c.orientation);
        const fs::path photo = dir_.path() / ("o" + std::to_string(c.orientation) + ".jpg");
        PhotoTags tags;
        tags.orientation = c.orientation;
        testing::writePhoto(photo, 64, 32, tags);
        const auto made = thumbnailOf(photo);
        ASSERT_TRUE(made);
        ASSERT_FALSE(made->image.isNull());
        // Orientations 6 and 8 swap the sides, 64 x 32 becoming 32 x 64. The size also shows that
        // a small photo is not enlarged.
        EXPECT_EQ(made->image.size(), QSize(c.portrait ? 32 : 64, c.portrait ? 64 : 32));
        // The reported size must be that of the upright picture, not of the stored one.
        EXPECT_EQ(made->image.width(), made->thumbnail.width);
        EXPECT_EQ(made->image.height(), made->thumbnail.height);
        EXPECT_TRUE(near(meanColour(made->image, areaOf(made->image, c.storedLeft)), kLeftColour))
            << meanColour(made->image, areaOf(made->image, c.storedLeft)).name().toStdString();
        EXPECT_TRUE(near(meanColour(made->image, areaOf(made->image, opposite(c.storedLeft))),
                         kRightColour));
    }
}

TEST_F(ThumbnailTest, EmbeddedThumbnailStandsUprightForEachOrientation) {
    for (const OrientationCase& c : kOrientations) {
        SCOPED_TRACE(c.orientation);
        const fs::path photo = dir_.path() / ("e" + std::to_string(c.orientation) + ".jpg");
        PhotoTags tags;
        tags.orientation = c.orientation;
        // Larger than the 64 x 32 photo, so the size of the result already tells which picture was
        // used.
        tags.embeddedThumbnail = QSize(200, 100);
        testing::writePhoto(photo, 64, 32, tags);
        const auto made = thumbnailOf(photo);
        ASSERT_TRUE(made);
        // The embedded picture (green) is taken, not the photo (red).
        EXPECT_EQ(made->image.size(), QSize(c.portrait ? 100 : 200, c.portrait ? 200 : 100));
        EXPECT_TRUE(
            near(meanColour(made->image, areaOf(made->image, c.storedLeft)), kEmbeddedLeftColour));
        // The right half has the same colour in the photo and in the embedded picture, so this
        // checks the turn and not the source.
        EXPECT_TRUE(near(meanColour(made->image, areaOf(made->image, opposite(c.storedLeft))),
                         kRightColour));
    }
}

TEST_F(ThumbnailTest, SmallEmbeddedThumbnailGivesWayToThePhoto) {
    const fs::path photo = dir_.path() / "small.jpg";
    PhotoTags tags;
    tags.embeddedThumbnail = QSize(80, 40);
    testing::writePhoto(photo, 640, 320, tags);
    const auto made = thumbnailOf(photo);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->image.size(), QSize(320, 160));
    // The size alone would not settle the source: 80 x 40 enlarged four times is 320 x 160 too.
    // The left colour does.
    EXPECT_TRUE(near(meanColour(made->image, areaOf(made->image, Side::Left)), kLeftColour));
}

TEST_F(ThumbnailTest, LargePhotoWithoutEmbeddedThumbnailIsScaledDown) {
    const fs::path photo = dir_.path() / "large.jpg";
    testing::writePhoto(photo, 1000, 500, PhotoTags{});
    const auto made = thumbnailOf(photo);
    ASSERT_TRUE(made);
    // The longer side comes down to 320 and the other follows in proportion: 500 * 320 / 1000 =
    // 160.
    EXPECT_EQ(made->image.size(), QSize(320, 160));
    EXPECT_TRUE(near(meanColour(made->image, areaOf(made->image, Side::Left)), kLeftColour));
    EXPECT_TRUE(near(meanColour(made->image, areaOf(made->image, Side::Right)), kRightColour));
}

TEST_F(ThumbnailTest, LargeEmbeddedThumbnailIsScaledDown) {
    const fs::path photo = dir_.path() / "big_embedded.jpg";
    PhotoTags tags;
    tags.embeddedThumbnail = QSize(480, 240);
    testing::writePhoto(photo, 64, 32, tags);
    const auto made = thumbnailOf(photo);
    ASSERT_TRUE(made);
    // 480 x 240 shrinks by a third to 320 x 160; the colour below shows that it still comes from
    // the embedded picture.
    EXPECT_EQ(made->image.size(), QSize(320, 160));
    EXPECT_TRUE(
        near(meanColour(made->image, areaOf(made->image, Side::Left)), kEmbeddedLeftColour));
}

TEST_F(ThumbnailTest, HeicPhotoIsDecodedByLibheif) {
    if (std::system("command -v heif-enc >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "heif-enc is not installed (Debian: libheif-examples)";
    }
    const fs::path png = dir_.path() / "picture.png";
    // PNG, chosen by the suffix, is lossless, so the colours reach heif-enc unchanged.
    ASSERT_TRUE(testing::halvesPicture(640, 320, kLeftColour).save(QString::fromStdString(png)));
    // The name ends in .jpg although the content is HEIC, so the decoder has to be chosen by
    // content.
    const fs::path photo = dir_.path() / "heic.jpg";
    const std::string command =
        "heif-enc -q 90 -o '" + photo.string() + "' '" + png.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto made = thumbnailOf(photo);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->image.size(), QSize(320, 160));
    EXPECT_TRUE(near(meanColour(made->image, areaOf(made->image, Side::Left)), kLeftColour));
    EXPECT_TRUE(near(meanColour(made->image, areaOf(made->image, Side::Right)), kRightColour));
}

TEST_F(ThumbnailTest, HeicThumbnailItemIsTaken) {
    if (std::system("command -v heif-enc >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "heif-enc is not installed (Debian: libheif-examples)";
    }
    const fs::path png = dir_.path() / "picture.png";
    ASSERT_TRUE(testing::halvesPicture(1280, 640, kLeftColour).save(QString::fromStdString(png)));
    const fs::path photo = dir_.path() / "heic_thumb.jpg";
    // With -t 200 heif-enc stores a second, smaller picture whose longer side is 200: 640 * 200 /
    // 1280 gives the height of 100.
    const std::string command =
        "heif-enc -q 90 -t 200 -o '" + photo.string() + "' '" + png.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto made = thumbnailOf(photo);
    ASSERT_TRUE(made);
    // The 200 x 100 thumbnail item, not the primary image scaled to 320 x 160.
    EXPECT_EQ(made->image.size(), QSize(200, 100));
    EXPECT_TRUE(near(meanColour(made->image, areaOf(made->image, Side::Left)), kLeftColour));
}

TEST_F(ThumbnailTest, NoPictureGivesNoThumbnail) {
    const fs::path text = dir_.path() / "text.jpg";
    testing::writeFile(text, "not a picture at all\n");
    // The .jpg suffix does not make a picture; the result must be empty, and an exception would
    // fail the test as well.
    EXPECT_FALSE(thumbnailOf(text));
    const fs::path truncated = dir_.path() / "truncated.jpg";
    testing::writeFile(truncated, std::string("\xFF\xD8\xFF\xE0", 4));
    EXPECT_FALSE(thumbnailOf(truncated));
}

// A damaged photo is no reason to write to the console: Qt's JPEG reader would say "Premature end
// of JPEG file" on standard error.
TEST_F(ThumbnailTest, DamagedPhotoPrintsNothing) {
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const fs::path whole = dir_.path() / "whole.jpg";
    ASSERT_TRUE(picture.save(QString::fromStdString(whole.string()), "JPEG", 90));
    const std::string bytes = testing::readFile(whole);
    const fs::path damaged = dir_.path() / "damaged.jpg";
    testing::writeFile(damaged, bytes.substr(0, bytes.size() / 2));

    // Text still buffered from earlier must go to the real standard error before the descriptor is
    // swapped, or it would count as printed by the thumbnail code.
    std::fflush(stderr);
    std::FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    // Keeps the real standard error open under another number, so that it can be put back.
    // Swapping the descriptor itself also catches output that a C library writes.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(captured), STDERR_FILENO);
    const auto made = thumbnailOf(damaged);
    // Has to come before the descriptor is put back, or buffered text would miss the capture file
    // and the test would pass wrongly.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its file position with the capture file, which therefore
    // stands at the end of whatever was written.
    std::rewind(captured);
    std::string printed;
    for (int c = std::fgetc(captured); c != EOF; c = std::fgetc(captured)) {
        printed += static_cast<char>(c);
    }
    std::fclose(captured);
    EXPECT_EQ(printed, "");
    // The part that is there still makes a picture.
    EXPECT_TRUE(made);
}

TEST(UprightImage, MirroredOrientationsSwapOrFlip) {
    // Columns 0 and 1 have the left colour, 2 and 3 the right. No JPEG is involved, so pixels can
    // be compared exactly.
    const QImage stored = testing::halvesPicture(4, 2, kLeftColour);
    EXPECT_EQ(uprightImage(stored, 2).pixelColor(3, 0), kLeftColour);
    // A top-to-bottom flip leaves the left colour on the left, where a half turn would move it to
    // the right.
    EXPECT_EQ(uprightImage(stored, 4).pixelColor(0, 1), kLeftColour);
    // 5: the first row is seen as the left column; 7: as the right column, from the bottom.
    EXPECT_EQ(uprightImage(stored, 5).size(), QSize(2, 4));
    EXPECT_EQ(uprightImage(stored, 5).pixelColor(0, 0), kLeftColour);
    // Rows become columns: stored pixel (3, 0) moves to (0, 3).
    EXPECT_EQ(uprightImage(stored, 5).pixelColor(0, 3), kRightColour);
    // Here stored pixel (0, 1) moves to (0, 3), and (3, 1) to (0, 0).
    EXPECT_EQ(uprightImage(stored, 7).pixelColor(0, 3), kLeftColour);
    EXPECT_EQ(uprightImage(stored, 7).pixelColor(0, 0), kRightColour);
    // Values outside 1 to 8 leave the picture as stored; 0 and 9 are the nearest ones on either
    // side.
    EXPECT_EQ(uprightImage(stored, 0), stored);
    EXPECT_EQ(uprightImage(stored, 9), stored);
}

}  // namespace
}  // namespace fotokml
