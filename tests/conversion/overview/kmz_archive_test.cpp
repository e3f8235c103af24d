#include "conversion/overview/kmz_archive.h"

#include <gtest/gtest.h>

#include <string>

#include "kmz_reader.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

using testing::TempDir;

TEST(KmzArchive, KeepsOrderNamesBytesAndCompression) {
    std::string binary;
    for (int i = 0; i < 5000; ++i) {
        binary += static_cast<char>((i * 7919) % 256);
    }
    const std::string text(20000, 'k');
    const std::vector<ArchiveEntry> entries = {
        {"doc.kml", text, true},
        {"files/camera.png", binary, false},
        {"images/0001.jpg", std::string("\0\xFF\xD8", 3), false},
    };
    TempDir dir;
    const auto path = dir.path() / "a.kmz";
    testing::writeFile(path, kmzArchive(entries));
    const auto read = testing::readKmz(path);
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, entries[i].name);
        EXPECT_EQ(read[i].content, entries[i].content);
        EXPECT_EQ(read[i].deflated, entries[i].compressed) << entries[i].name;
    }
    // unzip, another reader, agrees on the first entry.
    const std::string list = "unzip -Z1 '" + path.string() + "' > '" + path.string() + ".list'";
    ASSERT_EQ(std::system(list.c_str()), 0);
    EXPECT_EQ(testing::readFile(path.string() + ".list"),
              "doc.kml\nfiles/camera.png\nimages/0001.jpg\n");
}

TEST(KmzArchive, TwoEntriesOfOneNameFail) {
    try {
        kmzArchive({{"doc.kml", "a", true}, {"doc.kml", "b", true}});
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
