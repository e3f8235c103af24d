// Runs over folders of damaged and hostile photos, made at test time from the real fixtures: every
// photo gets an outcome, the run ends, memory stays bounded and no photo is changed.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/exif/limits.h"
#include "conversion/run/run_capacity.h"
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

const std::string kTooLarge = "Die Metadaten sind zu umfangreich für ein Foto";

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

std::uint32_t readBigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

std::uint32_t readLittleEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + 3 - i]);
    }
    return value;
}

// A file whose middle is a hole: `head`, zeros up to `tailAt`, then `tail`. The zeros take no
// room on the disk, so a file of any size costs only its two ends.
struct HoledFile {
    std::string head;
    std::uint64_t tailAt = 0;
    std::string tail;

    void writeTo(const fs::path& path) const {
        writeFile(path, head);
        fs::resize_file(path, tailAt);
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << tail;
        if (!out) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
};

// The CRC of a PNG chunk (PNG 1.2, 3.4 and annex D) over `typeAndData` followed by `zeros` zero
// bytes.
std::uint32_t pngCrc(std::string_view typeAndData, std::uint64_t zeros) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFF;
    const auto add = [&crc](std::uint8_t byte) { crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8); };
    for (const char c : typeAndData) {
        add(static_cast<std::uint8_t>(c));
    }
    for (std::uint64_t i = 0; i < zeros; ++i) {
        add(0);
    }
    return crc ^ 0xFFFFFFFF;
}

// png_content.jpg with an eXIf chunk of `length` bytes: `exif`, then zeros. A legal PNG of any
// chunk size, CRC included.
HoledFile pngWithExifChunk(const std::string& exif, std::uint32_t length) {
    const std::string png = fixture("png_content.jpg");
    std::size_t chunk = 8;  // after the signature (PNG 1.2, 3.1)
    while (png.compare(chunk + 4, 4, "eXIf") != 0) {
        chunk += 12 + readBigEndian32(png, chunk);
    }
    const std::size_t after = chunk + 12 + readBigEndian32(png, chunk);
    const std::string typeAndData = "eXIf" + exif;
    return {png.substr(0, chunk) + bigEndian32(length) + typeAndData, chunk + 8 + length,
            bigEndian32(pngCrc(typeAndData, length - exif.size())) + png.substr(after)};
}

// The TIFF structure of png_content.jpg's eXIf chunk: a block with a position.
std::string pngExif() {
    const std::string png = fixture("png_content.jpg");
    const std::size_t chunk = png.find("eXIf") - 4;
    return png.substr(chunk + 8, readBigEndian32(png, chunk));
}

// webp_content.jpg with an EXIF chunk of `length` bytes: its Exif block, then zeros.
HoledFile webpWithExifChunk(std::uint32_t length) {
    std::string webp = fixture("webp_content.jpg");
    std::size_t chunk = 12;  // after "RIFF", the size and "WEBP"
    while (webp.compare(chunk, 4, "EXIF") != 0) {
        const std::uint32_t size = readLittleEndian32(webp, chunk + 4);
        chunk += 8 + size + (size & 1);
    }
    const std::string exif = webp.substr(chunk + 8, readLittleEndian32(webp, chunk + 4));
    const std::uint64_t end = chunk + 8 + length + (length & 1);
    webp.replace(4, 4, littleEndian32(static_cast<std::uint32_t>(end - 8)));
    return {webp.substr(0, chunk) + "EXIF" + littleEndian32(length) + exif, end, ""};
}

// heic_content.jpg with its Exif item grown to `length` bytes: the item's bytes, then zeros. The
// item is the last thing in the file; only its length in the item location box (ISO/IEC 14496-12,
// 8.11.3: version 0, 4-byte offsets and lengths) changes.
HoledFile heicWithExifItem(std::uint32_t length) {
    std::string heic = fixture("heic_content.jpg");
    // The item information entry of the Exif item (version 2): its ID, then its type.
    std::size_t info = heic.find("infe");
    while (info != std::string::npos && heic.compare(info + 12, 4, "Exif") != 0) {
        info = heic.find("infe", info + 4);
    }
    const std::string id = heic.substr(info + 8, 2);
    // Offsets and lengths of 4 bytes, base offsets of 4 bytes.
    const std::size_t iloc = heic.find("iloc");
    if (info == std::string::npos || iloc == std::string::npos || heic[iloc + 4] != 0 ||
        heic.compare(iloc + 8, 2, "\x44\x40") != 0) {
        throw std::runtime_error("heic_content.jpg has another layout than this test knows");
    }
    const std::size_t items = static_cast<std::uint8_t>(heic[iloc + 10]) << 8 |
                              static_cast<std::uint8_t>(heic[iloc + 11]);
    std::size_t entry = iloc + 12;
    for (std::size_t i = 0; i < items && heic.compare(entry, 2, id) != 0; ++i) {
        entry += 10 + 8 * (static_cast<std::uint8_t>(heic[entry + 8]) << 8 |
                           static_cast<std::uint8_t>(heic[entry + 9]));
    }
    // The item lies at its base offset plus its extent's offset.
    const std::uint64_t offset =
        std::uint64_t{readBigEndian32(heic, entry + 4)} + readBigEndian32(heic, entry + 10);
    if (heic.compare(entry, 2, id) != 0 ||
        offset + readBigEndian32(heic, entry + 14) != heic.size()) {
        throw std::runtime_error("the Exif item of heic_content.jpg is not its last bytes");
    }
    heic.replace(entry + 14, 4, bigEndian32(length));
    return {heic, offset + length, ""};
}

// canon_maker_note.jpg's TIFF structure with its maker note moved to its end and grown to
// `noteLength` bytes, the note's own bytes and then zeros: the structure up to the zeros, and its
// whole length.
std::pair<std::string, std::uint32_t> exifWithGrownMakerNote(std::uint32_t noteLength) {
    const std::string jpeg = fixture("canon_maker_note.jpg");
    const ExifLayout exif(jpeg);
    const std::size_t app1End =
        4 + (static_cast<std::uint8_t>(jpeg[4]) << 8 | static_cast<std::uint8_t>(jpeg[5]));
    const std::size_t note = exif.entry(exif.exifIfd(), 0x927C);
    const std::string noteBytes =
        jpeg.substr(ExifLayout::kTiff + exif.u32(note + 8), exif.u32(note + 4));
    const auto end = static_cast<std::uint32_t>(app1End - ExifLayout::kTiff);
    const std::string moved = ExifLayout(exif.with32(note + 4, noteLength)).with32(note + 8, end);
    return {moved.substr(ExifLayout::kTiff, end) + noteBytes, end + noteLength};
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

// A TIFF whose one entry points at an UNDEFINED value of `bytes` bytes: zeros, but for exiv2 a
// value to copy.
HoledFile tiffWithOneValue(std::uint32_t bytes) {
    return {tiffWithSharedValue(1, 7, bytes), 4096 + std::uint64_t{bytes}, ""};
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

    // The message of a photo whose Exif data cannot be read for `reason`.
    std::string readFailure(const std::string& name, const std::string& reason) const {
        return kStatusFailurePrefix.toStdString() + "Exif-Daten von „" +
               (dir_.path() / name).string() + "“ können nicht gelesen werden: " + reason;
    }

    // Runs over as many copies of `photo` as a run has under way at once: each is refused as too
    // large, and all of them together take little memory, because a block's size is checked
    // before it is read.
    void expectEachRefusedBeforeItIsRead(const HoledFile& photo) {
        for (std::size_t i = 0; i < kFullCapacity.photosInFlight; ++i) {
            photo.writeTo(dir_.path() / ("p" + std::to_string(i) + ".jpg"));
        }
        const long peakBefore = testing::peakResidentBytes();
        runAndCheck();
        EXPECT_LT(testing::peakResidentBytes() - peakBefore, 300L << 20);
        ASSERT_EQ(owner_.list.size(), kFullCapacity.photosInFlight);
        for (const ProcessedFile& file : owner_.list) {
            EXPECT_EQ(file.message.toStdString(),
                      readFailure(fs::path(file.file).filename().string(), kTooLarge));
        }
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
    EXPECT_EQ(record("shared_value.jpg").message.toStdString(),
              readFailure("shared_value.jpg", kTooLarge));
    // Boxes nested without end hold no item list: libheif refuses the structure at once.
    EXPECT_EQ(record("deep_boxes.jpg").message.toStdString(),
              readFailure("deep_boxes.jpg", "Die Struktur der HEIF-Datei ist beschädigt"));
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

// Exif blocks of 60 MiB and more, far beyond any photo's: sparse files make them at no cost, and
// read whole, a run's worth of them would take gigabytes.
TEST_F(HostilePhotosTest, HugePngExifChunksAreRefusedBeforeTheyAreRead) {
    expectEachRefusedBeforeItIsRead(pngWithExifChunk(pngExif(), 60u << 20));
}

TEST_F(HostilePhotosTest, HugeWebpExifChunksAreRefusedBeforeTheyAreRead) {
    expectEachRefusedBeforeItIsRead(webpWithExifChunk(60u << 20));
}

TEST_F(HostilePhotosTest, HugeHeifExifItemsAreRefusedBeforeTheyAreRead) {
    expectEachRefusedBeforeItIsRead(heicWithExifItem(63u << 20));
}

TEST_F(HostilePhotosTest, HugeTiffValuesAreRefusedBeforeTheyAreRead) {
    expectEachRefusedBeforeItIsRead(tiffWithOneValue(60u << 20));
}

// Blocks up to the limits are read whole: a camera's large maker note, and blocks of exactly the
// largest size. One byte more is too large.
TEST_F(HostilePhotosTest, ExifBlocksUpToTheLimitsAreRead) {
    const auto [noteExif, noteExifLength] = exifWithGrownMakerNote(1u << 20);
    pngWithExifChunk(noteExif, noteExifLength).writeTo(dir_.path() / "png_maker_note.jpg");
    const auto block = static_cast<std::uint32_t>(kMaxExifBlockBytes);
    pngWithExifChunk(pngExif(), block).writeTo(dir_.path() / "png_at_limit.jpg");
    pngWithExifChunk(pngExif(), block + 1).writeTo(dir_.path() / "png_over_limit.jpg");
    webpWithExifChunk(block).writeTo(dir_.path() / "webp_at_limit.jpg");
    webpWithExifChunk(block + 1).writeTo(dir_.path() / "webp_over_limit.jpg");
    heicWithExifItem(1u << 20).writeTo(dir_.path() / "heic_1mib.jpg");
    heicWithExifItem(block).writeTo(dir_.path() / "heic_at_limit.jpg");
    heicWithExifItem(block + 1).writeTo(dir_.path() / "heic_over_limit.jpg");
    const auto values = static_cast<std::uint32_t>(kMaxTiffValueBytes);
    tiffWithOneValue(values).writeTo(dir_.path() / "tiff_at_limit.jpg");
    tiffWithOneValue(values + 1).writeTo(dir_.path() / "tiff_over_limit.jpg");
    runAndCheck();

    for (const char* name : {"png_maker_note.jpg", "png_at_limit.jpg", "webp_at_limit.jpg",
                             "heic_1mib.jpg", "heic_at_limit.jpg"}) {
        const ProcessedFile& photo = record(name);
        EXPECT_EQ(photo.outcome, Outcome::Written) << name << ": " << photo.message.toStdString();
        if (photo.placemark) {
            EXPECT_EQ(photo.placemark->latitude, 48.5) << name;
            EXPECT_EQ(photo.placemark->longitude, 11.0) << name;
        }
    }
    // A TIFF of one unknown value holds no position: read whole, it gives no geodata.
    EXPECT_EQ(record("tiff_at_limit.jpg").message, kStatusNoGeoData);
    for (const char* name : {"png_over_limit.jpg", "webp_over_limit.jpg", "heic_over_limit.jpg",
                             "tiff_over_limit.jpg"}) {
        EXPECT_EQ(record(name).message.toStdString(), readFailure(name, kTooLarge));
    }
}

}  // namespace
}  // namespace fotokml
