// Runs over folders of damaged and hostile photos, made at test time from the real fixtures: every
// photo gets an outcome, the run ends, memory stays bounded and no photo is changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fault_test_support.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::fileState;
using testing::photoStates;
using testing::readFile;
using testing::TempDir;
using testing::TestOwner;
using testing::writeFile;

const std::string kTooLarge = "Die Metadaten sind zu umfangreich (mehr als 64 MiB)";

std::string fixture(const char* name) {
    return readFile(testing::kPhotoFixtures / name);
}

// Where the parts of a JPEG fixture's Exif block lie (Exif 2.3, 4.5.4 and 4.6.2): the TIFF header
// follows "Exif\0\0" in the APP1 segment at file offset 12.
class ExifLayout {
  public:
    explicit ExifLayout(const std::string& jpeg) : jpeg_(jpeg) {
        bigEndian_ = jpeg_.substr(kTiff, 2) == "MM";
        ifd0_ = kTiff + u32(kTiff + 4);
    }

    static constexpr std::size_t kTiff = 12;

    std::size_t ifd0() const { return ifd0_; }
    // The file offset of the entry with `tag` in the directory at `ifd`.
    std::size_t entry(std::size_t ifd, std::uint16_t tag) const {
        const std::size_t count = u16(ifd);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = ifd + 2 + 12 * i;
            if (u16(at) == tag) {
                return at;
            }
        }
        throw std::runtime_error("fixture without tag " + std::to_string(tag));
    }
    std::size_t nextLink(std::size_t ifd) const { return ifd + 2 + 12 * u16(ifd); }
    std::size_t gpsIfd() const { return kTiff + u32(entry(ifd0_, 0x8825) + 8); }
    std::size_t exifIfd() const { return kTiff + u32(entry(ifd0_, 0x8769) + 8); }

    std::uint32_t u32(std::size_t at) const {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<std::uint8_t>(jpeg_[at + (bigEndian_ ? i : 3 - i)]);
            value = value << 8 | byte;
        }
        return value;
    }
    std::uint16_t u16(std::size_t at) const {
        const auto a = static_cast<std::uint8_t>(jpeg_[at]);
        const auto b = static_cast<std::uint8_t>(jpeg_[at + 1]);
        return static_cast<std::uint16_t>(bigEndian_ ? (a << 8 | b) : (b << 8 | a));
    }

    std::string with32(std::size_t at, std::uint32_t value) const {
        std::string copy = jpeg_;
        for (int i = 0; i < 4; ++i) {
            const int shift = 8 * (bigEndian_ ? 3 - i : i);
            copy[at + i] = static_cast<char>(value >> shift & 0xFF);
        }
        return copy;
    }
    std::string with16(std::size_t at, std::uint16_t value) const {
        std::string copy = jpeg_;
        copy[at] = static_cast<char>(bigEndian_ ? value >> 8 : value & 0xFF);
        copy[at + 1] = static_cast<char>(bigEndian_ ? value & 0xFF : value >> 8);
        return copy;
    }

  private:
    std::string jpeg_;
    bool bigEndian_ = false;
    std::size_t ifd0_ = 0;
};

// Broken structures of a JPEG's Exif block: directory offsets out of the file or in loops, huge
// counts and segment lengths. Keyed by a name that says what was done.
std::vector<std::pair<std::string, std::string>> brokenStructures(const char* name) {
    const ExifLayout exif(fixture(name));
    const std::size_t tiff = ExifLayout::kTiff;
    const std::size_t gps = exif.gpsIfd();
    const std::size_t latitude = exif.entry(gps, 2);
    const std::size_t date = exif.entry(exif.exifIfd(), 0x9003);
    const auto relative = [](std::size_t at) { return static_cast<std::uint32_t>(at - tiff); };
    std::string app1Huge = fixture(name);
    app1Huge[4] = '\xFF';
    app1Huge[5] = '\xFF';
    std::string app1Tiny = fixture(name);
    app1Tiny[4] = '\0';
    app1Tiny[5] = '\1';
    return {
        {"ifd0-outside", exif.with32(tiff + 4, 0xFFFFFFF0)},
        {"ifd0-at-header", exif.with32(tiff + 4, 0)},
        {"gps-outside", exif.with32(exif.entry(exif.ifd0(), 0x8825) + 8, 0x7FFFFFFF)},
        {"gps-loops-to-ifd0", exif.with32(exif.entry(exif.ifd0(), 0x8825) + 8, 8)},
        {"exif-loops-to-ifd0", exif.with32(exif.entry(exif.ifd0(), 0x8769) + 8, 8)},
        {"ifd0-next-loops", exif.with32(exif.nextLink(exif.ifd0()), 8)},
        {"gps-next-loops", exif.with32(exif.nextLink(gps), relative(gps))},
        {"gps-next-outside", exif.with32(exif.nextLink(gps), 0xFFFFFFF0)},
        {"latitude-value-outside", exif.with32(latitude + 8, 0xFFFFFF00)},
        {"latitude-value-at-end", exif.with32(latitude + 8, relative(exif.nextLink(gps)) + 2)},
        {"latitude-count-max", exif.with32(latitude + 4, 0xFFFFFFFF)},
        {"latitude-count-2p28", exif.with32(latitude + 4, 0x10000000)},
        {"latitude-count-2p28-1", exif.with32(latitude + 4, 0x0FFFFFFF)},
        {"latitude-count-zero", exif.with32(latitude + 4, 0)},
        {"latitude-type-unknown", exif.with16(latitude + 2, 0x7FFF)},
        {"date-count-max", exif.with32(date + 4, 0xFFFFFFFF)},
        {"gps-entries-max", exif.with16(gps, 0xFFFF)},
        {"ifd0-entries-max", exif.with16(exif.ifd0(), 0xFFFF)},
        {"app1-length-beyond-file", app1Huge},
        {"app1-length-too-small", app1Tiny},
    };
}

std::string sparseFile(const fs::path& path, const std::string& head, std::uint64_t size) {
    writeFile(path, head);
    std::filesystem::resize_file(path, size);
    return path.string();
}

std::string bigEndian32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xFF),
            static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}

std::string littleEndian16(std::uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string littleEndian32(std::uint32_t value) {
    return littleEndian16(static_cast<std::uint16_t>(value & 0xFFFF)) +
           littleEndian16(static_cast<std::uint16_t>(value >> 16));
}

// A little-endian TIFF whose first directory has `entries` entries of `type`, all pointing at one
// value of `count` items at offset 4096.
std::string tiffWithSharedValue(int entries, std::uint16_t type, std::uint32_t count) {
    std::string tiff = std::string("II*\0", 4) + littleEndian32(8) +
                       littleEndian16(static_cast<std::uint16_t>(entries));
    for (int i = 0; i < entries; ++i) {
        tiff += littleEndian16(static_cast<std::uint16_t>(0x1000 + i)) + littleEndian16(type) +
                littleEndian32(count) + littleEndian32(4096);
    }
    return tiff + littleEndian32(0);
}

// An ISO base media file (HEIC brand) with `depth` boxes of `type`, each inside the one before.
std::string nestedBoxes(const std::string& type, int depth) {
    std::string file = bigEndian32(24) + "ftypheic" + std::string(4, '\0') + "mif1heic";
    for (int level = 0; level < depth; ++level) {
        file += bigEndian32(static_cast<std::uint32_t>(8 * (depth - level))) + type;
    }
    return file;
}

// A Canon CRW (CIFF) file whose root directory holds one subdirectory, which holds one, and so on
// `depth` times; every directory lies before its own entry table, so no two of them overlap.
std::string nestedCiffDirectories(int depth) {
    std::string block = littleEndian16(0) + littleEndian32(0);  // innermost: no entries
    for (int i = 0; i < depth; ++i) {
        const auto inner = static_cast<std::uint32_t>(block.size());
        block += littleEndian16(1) + littleEndian16(0x2800) + littleEndian32(inner) +
                 littleEndian32(0) + littleEndian32(inner);
    }
    return std::string("II") + littleEndian32(14) + "HEAPCCDR" + block;
}

class HostilePhotosTest : public ::testing::Test {
  protected:
    // Runs over the folder and checks what holds for any photo: an outcome for each, one console
    // line for each failure in valid UTF-8, no photo changed, and nothing written but KML files
    // of photos that succeeded.
    void runAndCheck() {
        const auto before = photoStates(dir_.path());
        owner_.folder = dir_.str();
        testing::StdoutCapture console;
        ASSERT_TRUE(testing::runToEnd(owner_));
        const std::vector<std::string> lines = console.lines();

        ASSERT_EQ(owner_.list.size(), before.size());
        std::size_t failures = 0;
        for (const ProcessedFile& record : owner_.list) {
            EXPECT_TRUE(testing::isFinal(record)) << record.file;
            EXPECT_EQ(record.success, record.message == kStatusSuccess) << record.file;
            failures += testing::isFailure(record) ? 1 : 0;
            EXPECT_EQ(fs::exists(fs::path(record.file).replace_extension(".kml")), record.success)
                << record.file;
        }
        EXPECT_EQ(lines.size(), failures);
        for (const std::string& line : lines) {
            EXPECT_TRUE(line.starts_with("Fehler beim Verarbeiten von ")) << line;
            EXPECT_TRUE(testing::isValidUtf8Text(line)) << line;
        }
        EXPECT_EQ(photoStates(dir_.path()), before);
    }

    const ProcessedFile& record(const std::string& name) const {
        for (const ProcessedFile& file : owner_.list) {
            if (fs::path(file.file).filename() == name) {
                return file;
            }
        }
        throw std::runtime_error("no record for " + name);
    }

    void add(const std::string& name, const std::string& content) {
        writeFile(dir_.path() / name, content);
    }

    TempDir dir_;
    TestOwner owner_;
};

TEST_F(HostilePhotosTest, TruncatedAtManyOffsetsEachGetAnOutcome) {
    for (const char* name :
         {"be_north_east.jpg", "le_south_west.jpg", "tiff_content.jpg", "png_content.jpg",
          "webp_content.jpg", "heic_content.jpg", "avif_content.jpg"}) {
        const std::string photo = fixture(name);
        // Every offset inside the first 256 bytes, where the headers and the Exif block lie, then
        // every seventh.
        for (std::size_t length = 0; length < photo.size(); length += length < 256 ? 1 : 7) {
            add(fs::path(name).stem().string() + "_cut" + std::to_string(length) + ".jpg",
                photo.substr(0, length));
        }
    }
    runAndCheck();
    EXPECT_EQ(record("be_north_east_cut0.jpg").message, kStatusNoGeoData);
}

TEST_F(HostilePhotosTest, BitFlipsInTheExifBlockEachGetAnOutcome) {
    for (const char* name : {"be_north_east.jpg", "le_south_west.jpg"}) {
        const std::string photo = fixture(name);
        const std::size_t app1End =
            4 + (static_cast<std::uint8_t>(photo[4]) << 8 | static_cast<std::uint8_t>(photo[5]));
        for (std::size_t at = 4; at < app1End; ++at) {
            std::string flipped = photo;
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
            add(fs::path(name).stem().string() + "_flip" + std::to_string(at) + ".jpg", flipped);
            std::string filled = photo;
            filled[at] = '\xFF';
            add(fs::path(name).stem().string() + "_ff" + std::to_string(at) + ".jpg", filled);
        }
    }
    runAndCheck();
}

TEST_F(HostilePhotosTest, BrokenDirectoriesAndCountsEachGetAnOutcome) {
    for (const char* name : {"be_north_east.jpg", "le_south_west.jpg"}) {
        for (const auto& [what, bytes] : brokenStructures(name)) {
            add(fs::path(name).stem().string() + "_" + what + ".jpg", bytes);
        }
    }
    runAndCheck();
    // Damage outside the position leaves the position usable.
    EXPECT_EQ(record("be_north_east_date-count-max.jpg").message, kStatusSuccess);
    // A latitude that cannot be read is no position.
    EXPECT_EQ(record("le_south_west_latitude-value-outside.jpg").message, kStatusNoGeoData);
}

// Structures that make exiv2 0.27.6 itself crash or take gigabytes: the reader must hold them off.
TEST_F(HostilePhotosTest, StructuresThatOverwhelmExiv2AreHeldOff) {
    // 100,000 nested CIFF directories overflow the stack of exiv2's recursive CRW reader.
    add("deep_ciff.jpg", nestedCiffDirectories(100'000));
    // exiv2 reads the rest of the file again for each of 50,000 nested boxes: 10 GB, then a crash.
    add("deep_boxes.jpg", nestedBoxes("iprp", 50'000));
    // 200 entries that share one 16 MB value: exiv2 would copy it for each (6 GB).
    add("shared_value.jpg", tiffWithSharedValue(200, 7, 16u << 20));
    fs::resize_file(dir_.path() / "shared_value.jpg", (16u << 20) + 4096);
    const fs::path regressions = fs::path(FOTOKML_TEST_DATA).parent_path() / "fuzz" / "regressions";
    for (const auto& entry : fs::directory_iterator(regressions)) {
        if (entry.path().extension() == ".jpg") {
            fs::copy_file(entry.path(),
                          dir_.path() / ("regression_" + entry.path().filename().string()));
        }
    }
    const long peakBefore = testing::peakResidentBytes();
    runAndCheck();
    EXPECT_LT(testing::peakResidentBytes() - peakBefore, 1L << 30);

    // Not a kind of photo: never handed to the CRW reader.
    EXPECT_EQ(record("deep_ciff.jpg").message, kStatusNoGeoData);
    const auto failure = [this](const char* name, const std::string& reason) {
        return kStatusFailurePrefix.toStdString() + "Exif-Daten von „" +
               (dir_.path() / name).string() + "“ können nicht gelesen werden: " + reason;
    };
    EXPECT_EQ(record("shared_value.jpg").message.toStdString(),
              failure("shared_value.jpg", kTooLarge));
    // Boxes nested without end hold no item list: libheif refuses the structure at once.
    EXPECT_EQ(record("deep_boxes.jpg").message.toStdString(),
              failure("deep_boxes.jpg", "Die Struktur der HEIF-Datei ist beschädigt"));
}

// Files of 2 GB that take no room on the disk, with the heads of the kinds of photo: what exiv2
// would read or copy is bounded by the reader's limits, far below the files' size.
TEST_F(HostilePhotosTest, SparseTwoGigabyteFilesKeepMemoryBounded) {
    constexpr std::uint64_t kSize = 2ull << 30;
    add("empty.jpg", "");
    sparseFile(dir_.path() / "zeros.jpg", "", kSize);
    // A JPEG that never reaches a marker: exiv2 searches it byte by byte.
    sparseFile(dir_.path() / "jpeg_head.jpg", "\xFF\xD8", kSize);
    // A PNG whose first chunk claims 2 GB of Exif.
    sparseFile(dir_.path() / "png_chunk.jpg",
               "\x89PNG\r\n\x1A\n" + bigEndian32(0x7FFFFF00) + "eXIf", kSize);
    // A HEIC whose meta box claims the whole file (64-bit box size).
    sparseFile(dir_.path() / "heic_box.jpg",
               bigEndian32(24) + "ftypheic" + std::string(4, '\0') + "mif1heic" + bigEndian32(1) +
                   "meta" + bigEndian32(0) + bigEndian32(static_cast<std::uint32_t>(kSize - 24)),
               kSize);
    // A TIFF with one RATIONAL entry of 2 GB: exiv2 alone would take 8 GB.
    sparseFile(dir_.path() / "tiff_count.jpg", tiffWithSharedValue(1, 5, 0x0FF00000), kSize);
    // A TIFF with 100 entries over one value of 255 MB.
    sparseFile(dir_.path() / "tiff_shared.jpg", tiffWithSharedValue(100, 7, 0x0FF00000), kSize);

    const long peakBefore = testing::peakResidentBytes();
    runAndCheck();
    EXPECT_LT(testing::peakResidentBytes() - peakBefore, 1L << 30);

    EXPECT_EQ(record("empty.jpg").message, kStatusNoGeoData);
    EXPECT_EQ(record("zeros.jpg").message, kStatusNoGeoData);
    // A chunk or box longer than the part of the file that exiv2 is shown is damage to exiv2.
    for (const char* name : {"png_chunk.jpg", "heic_box.jpg"}) {
        EXPECT_TRUE(testing::isFailure(record(name))) << name;
    }
    for (const char* name : {"jpeg_head.jpg", "tiff_count.jpg", "tiff_shared.jpg"}) {
        EXPECT_TRUE(record(name).message.endsWith(QString::fromStdString(kTooLarge)))
            << name << ": " << record(name).message.toStdString();
    }
}

}  // namespace
}  // namespace fotokml
