/*
 * Writes small KMZ archives with writeKmzArchive and reads them back, to check that names, order,
 * bytes and the choice of compression survive. Entries take their content from a string or from a
 * range of an open file, and one archive mixes both kinds. Failures reach the caller in two ways:
 * as an errno value for a requested stop or a file that is too short, and as an ArchiveError for a
 * repeated name.
 */
#include "conversion/overview/kmz_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "conversion/files/unique_fd.h"

#include "kmz_reader.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

using testing::TempDir;

// Writes the archive of `entries` to `path`; gives writeKmzArchive's result.
int writeArchive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries,
                 std::stop_token stop = {}) {
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // EXPECT_ because a fatal ASSERT_ cannot be used in a function that returns a value.
    EXPECT_TRUE(fd.valid());
    return writeKmzArchive(fd.get(), entries, stop);
}

TEST(KmzArchive, KeepsOrderNamesBytesAndCompression) {
    std::string binary;
    for (int i = 0; i < 5000; ++i) {
        // 7919 is odd, so 256 values of i in a row give each byte value once, zero included.
        binary += static_cast<char>((i * 7919) % 256);
    }
    const std::string text(20000, 'k');
    // Entries from a file: a range in the middle of it, and one at its end.
    TempDir dir;
    const auto spoolPath = dir.path() / "spool";
    // The layout is 4 bytes of "head", 5000 of binary and 3 at the end, so the ranges below start
    // at 4 and 5004, and the second stops exactly at the file's end, 5007. The explicit length 3
    // is needed because the first of those bytes is zero.
    const std::string spooled = "head" + binary + std::string("\0\xFF\xD8", 3);
    testing::writeFile(spoolPath, spooled);
    const UniqueFd spool(::open(spoolPath.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(spool.valid());
    const std::vector<ArchiveEntry> entries = {
        {"doc.kml", text, true},
        {"files/camera.png", binary, false},
        {"images/0001.jpg", FileRange{spool.get(), 4, binary.size()}, false},
        {"images/0002.jpg", FileRange{spool.get(), 4 + binary.size(), 3}, false},
    };
    const std::vector<std::string> contents = {text, binary, binary, std::string("\0\xFF\xD8", 3)};
    const auto path = dir.path() / "a.kmz";
    ASSERT_EQ(writeArchive(path, entries), 0);
    const auto read = testing::readKmz(path);
    // Fatal, because the loop below uses the size of read to index entries and contents.
    ASSERT_EQ(read.size(), 4u);
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, entries[i].name);
        EXPECT_EQ(read[i].content, contents[i]) << entries[i].name;
        EXPECT_EQ(read[i].deflated, entries[i].compressed) << entries[i].name;
    }
    // unzip, another reader, agrees on the first entry.
    const std::string list = "unzip -Z1 '" + path.string() + "' > '" + path.string() + ".list'";
    ASSERT_EQ(std::system(list.c_str()), 0);
    EXPECT_EQ(testing::readFile(path.string() + ".list"),
              "doc.kml\nfiles/camera.png\nimages/0001.jpg\nimages/0002.jpg\n");
}

TEST(KmzArchive, StopRequestedEndsTheWriteWithECANCELED) {
    TempDir dir;
    std::stop_source stop;
    // Requested before the write starts, so the outcome does not hang on timing.
    stop.request_stop();
    EXPECT_EQ(
        writeArchive(dir.path() / "a.kmz", {{"doc.kml", std::string("a"), true}}, stop.get_token()),
        ECANCELED);
}

TEST(KmzArchive, RangeBeyondTheEndOfItsFileFails) {
    TempDir dir;
    const auto spoolPath = dir.path() / "spool";
    testing::writeFile(spoolPath, "short");
    const UniqueFd spool(::open(spoolPath.c_str(), O_RDONLY | O_CLOEXEC));
    // Of the 100 bytes asked for from offset 2, the 5-byte file has 3.
    EXPECT_EQ(writeArchive(dir.path() / "a.kmz",
                           {{"doc.kml", std::string("a"), true},
                            {"images/0001.jpg", FileRange{spool.get(), 2, 100}, false}}),
              EIO);
}

TEST(KmzArchive, TwoEntriesOfOneNameFail) {
    TempDir dir;
    try {
        writeArchive(dir.path() / "a.kmz",
                     {{"doc.kml", std::string("a"), true}, {"doc.kml", std::string("b"), true}});
        FAIL() << "no failure";
    } catch (const ArchiveError& error) {
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("Das KMZ-Archiv kann nicht erstellt "
                                     "werden: "))
            << error.what();
    }
}

}  // namespace
}  // namespace fotokml
