// The Exif reader finds a JPEG's Exif segment in its first 64 KiB, read with one call, when it lies
// there, and walks on through the file otherwise. Both ways must give the same tags: these photos
// put the Exif segment before, across and beyond the end of that head, behind and before XMP
// packets and ICC profiles as editing programs write them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>

#include "conversion/exif/block.h"
#include "conversion/exif/bounded_file.h"
#include "conversion/exif/image_geo_data.h"
#include "conversion/exif/reader.h"
#include "conversion/files/unique_fd.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHead = 64 * 1024;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

std::string original() {
    return testing::readFile(kPhotos / "be_north_east.jpg");
}

// An APP2 segment of `size` bytes in all (marker and length included), of no known kind.
std::string paddingSegment(std::size_t size) {
    std::string segment = "\xFF\xE2";
    const std::size_t length = size - 2;
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment.append(length - 2, '\0');
    return segment;
}

// The photo with segments of `sizes` inserted right after its start-of-image marker, and
// `trailing` bytes after its end.
std::string variant(std::initializer_list<std::size_t> sizes, std::size_t trailing) {
    const std::string photo = original();
    std::string bytes = photo.substr(0, 2);
    for (const std::size_t size : sizes) {
        bytes += paddingSegment(size);
    }
    bytes += photo.substr(2);
    bytes.append(trailing, '\x55');
    return bytes;
}

std::string segment(char marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', marker, static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} +
           payload;
}

// An APP1 segment with an XMP packet of `size` bytes (XMP part 3, 1.1.3).
std::string xmpSegment(std::size_t size) {
    const std::string begin = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
    const std::string end = "<?xpacket end=\"w\"?>";
    return segment('\xE1', std::string("http://ns.adobe.com/xap/1.0/\0", 29) + begin +
                               std::string(size - begin.size() - end.size(), ' ') + end);
}

// An APP2 segment with an ICC profile of `size` bytes in one chunk (ICC.1, B.4).
std::string iccSegment(std::size_t size) {
    return segment('\xE2', std::string("ICC_PROFILE\0\1\1", 14) + std::string(size, '\0'));
}

// The Exif segment of a fixture JPEG, which follows its start-of-image marker.
std::string exifSegment(const std::string& photo) {
    return photo.substr(
        2, 2 + (static_cast<std::uint8_t>(photo[4]) << 8 | static_cast<std::uint8_t>(photo[5])));
}

// The photo with `before` and `after` around its Exif segment.
std::string around(const std::string& before, const std::string& after) {
    const std::string photo = original();
    const std::string exif = exifSegment(photo);
    return photo.substr(0, 2) + before + exif + after + photo.substr(2 + exif.size());
}

void expectSameTags(const ExifTagMap& expected, const ExifTagMap& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (const auto& [key, tag] : expected) {
        ASSERT_TRUE(actual.contains(key)) << key;
        EXPECT_EQ(actual.at(key).printable, tag.printable) << key;
        EXPECT_EQ(actual.at(key).values, tag.values) << key;
    }
}

class ExifHeadTest : public ::testing::Test {
  protected:
    std::string write(const std::string& bytes) {
        const fs::path path = dir_.path() / ("photo" + std::to_string(++count_) + ".jpg");
        testing::writeFile(path, bytes);
        return path.string();
    }

    testing::TempDir dir_;
    int count_ = 0;
    const ExifTagMap expected_ = readExifTags((kPhotos / "be_north_east.jpg").string());
};

TEST_F(ExifHeadTest, LargePhotoWithMetadataAtItsStart) {
    const std::string path = write(variant({}, 3 * kHead));
    expectSameTags(expected_, readExifTags(path));
}

// Where the Exif block lies in the first 64 KiB, the photo is read once: the scan for its
// segments goes on in the bytes that the first read brought.
TEST_F(ExifHeadTest, ExifBlockInTheHeadCostsOneRead) {
    for (const std::string& bytes :
         {variant({}, 3 * kHead), around(xmpSegment(20'000), iccSegment(3'000)),
          around(iccSegment(30'000), "") + std::string(kHead, '\x55')}) {
        const std::string path = write(bytes);
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        BoundedFile file(fd.get(), bytes.size(), path);
        EXPECT_EQ(locateExifBlock(file).form(), ExifBlock::Form::tiff);
        EXPECT_EQ(file.bytesRead(), std::min<std::uint64_t>(bytes.size(), kHead)) << path;
    }
}

// libheif stores the coded picture of a HEIF photo while it reads the file's structure; the
// reader hands it zeros instead of reading it, and reads only the last byte to see that the file
// still reaches that far.
TEST_F(ExifHeadTest, CodedPictureOfAHeifPhotoIsNotRead) {
    if (std::system("command -v heif-enc >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "heif-enc is not installed (Debian: libheif-examples)";
    }
    // A 384x384 frame of noise, coded without loss: a picture of several times the head.
    constexpr int kSide = 384;
    std::string frame = "YUV4MPEG2 W384 H384 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    std::mt19937 noise(1);
    for (int i = 0; i < kSide * kSide * 3 / 2; ++i) {
        frame += static_cast<char>(noise() & 0xFF);
    }
    const fs::path source = dir_.path() / "noise.y4m";
    const fs::path photo = dir_.path() / "noise.jpg";
    testing::writeFile(source, frame);
    const std::string command =
        "heif-enc -L -o '" + photo.string() + "' '" + source.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::uint64_t size = fs::file_size(photo);
    ASSERT_GT(size, 3 * kHead);

    const UniqueFd fd(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    BoundedFile file(fd.get(), size, photo.string());
    EXPECT_EQ(locateExifBlock(file).form(), ExifBlock::Form::none);
    // The head, the item boxes read before libheif sees the file, and that last byte.
    EXPECT_LT(file.bytesRead(), kHead + 1024);
}

TEST_F(ExifHeadTest, MetadataBeyondTheHead) {
    // 80 KB of other segments push the Exif block past the first 64 KiB.
    const std::string path = write(variant({40'000, 40'000}, kHead));
    expectSameTags(expected_, readExifTags(path));
    const auto geo = readImageGeoData(path);
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->latitude, 48.5);
    EXPECT_EQ(geo->longitude, 11.0);
}

TEST_F(ExifHeadTest, SegmentsEndingAroundTheEndOfTheHead) {
    // The segments before the image data end a few bytes before, at and after the end of the
    // head: each way must read the same.
    const auto before = static_cast<std::ptrdiff_t>(original().size());
    for (const std::ptrdiff_t offset : {-200, -100, -64, -40, -8, 0, 8, 40, 200, 600}) {
        const auto padding =
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kHead) - before + offset);
        const std::string path = write(variant({padding / 2, padding - padding / 2}, kHead));
        SCOPED_TRACE(offset);
        expectSameTags(expected_, readExifTags(path));
    }
}

TEST_F(ExifHeadTest, SegmentsOfEditingProgramsAroundTheExifSegment) {
    const std::pair<const char*, std::string> cases[] = {
        {"XMP after", around("", xmpSegment(30'000))},
        {"XMP before", around(xmpSegment(3'000), "")},
        {"large XMP before, across the head", around(xmpSegment(30'000) + xmpSegment(34'000), "")},
        {"ICC profile and XMP before, beyond the head",
         around(iccSegment(60'000) + xmpSegment(30'000), xmpSegment(10'000))},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        expectSameTags(expected_, readExifTags(write(bytes)));
    }
}

TEST_F(ExifHeadTest, OnlyTheFirstExifSegmentCounts) {
    // A second Exif segment, of another photo, after the first (Exif 2.3, 4.5.4: one APP1).
    const std::string second = exifSegment(testing::readFile(kPhotos / "le_south_west.jpg"));
    ASSERT_EQ(second.substr(4, 6), std::string("Exif\0\0", 6));
    expectSameTags(expected_, readExifTags(write(around("", second))));
}

}  // namespace
}  // namespace fotokml
