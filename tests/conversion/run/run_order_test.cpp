// The rules that hold while many photos' file work is under way at once: outcomes and redraws in
// list order, photos that write the same KML file in list order, and a stopped run that writes
// nothing more once its owner has gone.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <map>
#include <string>

#include "conversion/kml/number_text.h"
#include "conversion/run/start_command.h"
#include "temp_dir.h"
#include "test_owner.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::TestOwner;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

// How the photos of a run lie: in one folder, or spread over a tree of folders, where photos of
// several folders are under way at once and finish out of list order.
struct Layout {
    const char* name;
    int folders;  // folder k lies inside folder k - 1 when k is odd, in the chosen folder otherwise
    int photosPerFolder;
};

class RunOrderLayout : public ::testing::TestWithParam<Layout> {};

// Photos of all three outcomes, mixed, so that fast and slow ones are under way together.
TEST_P(RunOrderLayout, OutcomesAndRedrawsFollowTheListOrder) {
    const Layout layout = GetParam();
    struct Fixture {
        const char* name;
        Outcome outcome;
    };
    const Fixture fixtures[] = {
        {"be_north_east.jpg", Outcome::Written}, {"no_gps.jpg", Outcome::NoGeoData},
        {"truncated.jpg", Outcome::Failed},      {"text.jpg", Outcome::NoGeoData},
        {"le_south_west.jpg", Outcome::Written}, {"heic_content.jpg", Outcome::Written}};
    TempDir dir;
    std::map<std::string, Outcome> expected;
    fs::path previous;
    for (int k = 0; k < layout.folders; ++k) {
        const fs::path folder = (k % 2 == 1 ? previous : dir.path()) / ("f" + std::to_string(k));
        previous = folder;
        fs::create_directories(folder);
        for (int i = 0; i < layout.photosPerFolder; ++i) {
            const Fixture& fixture = fixtures[(i + k) % 6];
            const fs::path photo = folder / ("p" + std::to_string(i) + ".jpg");
            fs::copy_file(kPhotos / fixture.name, photo);
            expected[photo.string()] = fixture.outcome;
        }
    }
    const std::size_t photos = expected.size();
    TestOwner owner(dir.str(), true);
    std::size_t finishedBefore = 0;
    int outOfOrder = 0;
    owner.onRedraw = [&] {
        // The finished records are always the first ones, and each redraw adds at most one.
        std::size_t finished = 0;
        while (finished < owner.list.size() && owner.list[finished].outcome != Outcome::Pending) {
            ++finished;
        }
        for (std::size_t i = finished; i < owner.list.size(); ++i) {
            outOfOrder += owner.list[i].outcome != Outcome::Pending ? 1 : 0;
        }
        outOfOrder += finished > finishedBefore + 1 ? 1 : 0;
        finishedBefore = finished;
    };
    startRun(owner);
    ASSERT_TRUE(owner.waitForEnd());
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(owner.redraws, static_cast<int>(photos) + 1);  // one at the start, one per photo
    EXPECT_EQ(finishedBefore, photos);
    // Each outcome reached the record of its own photo.
    ASSERT_EQ(owner.list.size(), photos);
    for (const ProcessedFile& record : owner.list) {
        EXPECT_EQ(record.outcome, expected.at(record.file)) << record.file;
        const bool hasKml = fs::exists(fs::path(record.file).replace_extension(".kml"));
        EXPECT_EQ(hasKml, record.outcome == Outcome::Written) << record.file;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RunOrderLayout,
                         ::testing::Values(Layout{"oneFolder", 1, 600},
                                           Layout{"treeOfTwelveFolders", 12, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

// a.jpg and a.jpeg (and A.JPG) write the same a.kml: whatever the listing's order, the file
// that remains holds the placemark of the photo that comes last in the list.
TEST(RunOrder, PhotosOfOneKmlFileWriteInListOrder) {
    TempDir dir;
    for (int i = 0; i < 150; ++i) {
        const std::string base = "p" + std::to_string(i);
        fs::copy_file(kPhotos / "be_north_east.jpg", dir.path() / (base + ".jpg"));
        fs::copy_file(kPhotos / "le_south_west.jpg", dir.path() / (base + ".jpeg"));
    }
    for (int round = 0; round < 3; ++round) {
        TestOwner owner(dir.str());
        startRun(owner);
        ASSERT_TRUE(owner.waitForEnd());
        std::map<std::string, const ProcessedFile*> last;
        for (const ProcessedFile& record : owner.list) {
            ASSERT_EQ(record.outcome, Outcome::Written) << record.message.toStdString();
            last[fs::path(record.file).stem().string()] = &record;
        }
        ASSERT_EQ(last.size(), 150u);
        for (const auto& [base, record] : last) {
            const std::string kml = readFile(dir.path() / (base + ".kml"));
            const std::string coordinates = "<coordinates>" +
                                            numberText(record->placemark->longitude) + "," +
                                            numberText(record->placemark->latitude) + ",0<";
            EXPECT_NE(kml.find(coordinates), std::string::npos) << base << " " << record->file;
        }
    }
}

// The same for a list given photo by photo, where the photos of one folder are not next to each
// other: a.jpg, then a photo of another folder, then a.jpeg.
TEST(RunOrder, PhotosOfOneKmlFileWriteInListOrderInAGivenList) {
    TempDir dir;
    fs::create_directory(dir.path() / "a");
    fs::create_directory(dir.path() / "b");
    TestOwner owner;
    for (int i = 0; i < 150; ++i) {
        const std::string base = "p" + std::to_string(i);
        for (const auto& [photo, fixture] :
             {std::pair{"a/" + base + ".jpg", "be_north_east.jpg"},
              std::pair{"b/" + base + ".jpg", "le_south_west.jpg"},
              std::pair{"a/" + base + ".jpeg", "le_south_west.jpg"}}) {
            fs::copy_file(kPhotos / fixture, dir.path() / photo);
            owner.list.push_back({(dir.path() / photo).string()});
        }
    }
    for (int round = 0; round < 3; ++round) {
        owner.ended = 0;
        processImages(owner);
        ASSERT_TRUE(owner.waitForEnd());
        for (int i = 0; i < 150; ++i) {
            const std::string kml = readFile(dir.path() / "a" / ("p" + std::to_string(i) + ".kml"));
            // The placemark of le_south_west.jpg, the later photo.
            EXPECT_NE(kml.find("<coordinates>-151.20833333333331,-33.876666666666665,0<"),
                      std::string::npos)
                << i;
        }
    }
}

}  // namespace
}  // namespace fotokml
