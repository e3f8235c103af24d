/*
 * Checks writeOverview from the photos on disk to the finished KMZ archive. Each test makes
 * photos, turns them into ProcessedFile records with writtenRecord and calls writeOverview, then
 * reads the archive back or looks at what is left in the target folder. The placemarks are
 * compared with those in the photos' own KML files, so the two outputs must agree. The later tests
 * cover access rights, stopping and failures, where an earlier file has to survive and no
 * temporary file may remain.
 */
#include "conversion/overview/overview_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "conversion/exif/image_geo_data.h"
#include "conversion/files/file_error.h"
#include "conversion/kml/kml_file.h"
#include "conversion/overview/overview_document.h"
#include "file_size_limit.h"
#include "kmz_reader.h"
#include "photo_fixtures.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::KmlPlacemark;
using testing::PhotoTags;
using testing::TempDir;

// A record as the run leaves it for a photo whose KML file it wrote, the file written as the run
// writes it.
ProcessedFile writtenRecord(const fs::path& photo) {
    // Throws instead of using an EXPECT, because without a position there is no record to return
    // and the test could not go on.
    const std::optional<ImageGeoData> geo = readImageGeoData(photo.string());
    if (!geo) {
        throw std::runtime_error("no position in " + photo.string());
    }
    createKmlFile(photo.string(), geo->captureTime, geo->latitude, geo->longitude);
    struct stat info {};
    ::stat(photo.c_str(), &info);
    // The name is worked out from the capture time and the file status and not read back from the
    // KML file. A later comparison with ownPlacemark therefore does not compare a value with
    // itself.
    ProcessedFile record(photo.string());
    setOutcome(record, Outcome::Written,
               Placemark{geo->latitude, geo->longitude,
                         dateText(placemarkTime(geo->captureTime, info, photo.string()))});
    return record;
}

// The placemark of a photo's own KML file.
KmlPlacemark ownPlacemark(const fs::path& photo) {
    // Works only after writtenRecord has run for the photo, as that is what creates the KML file.
    const auto kml = testing::parseKml(testing::readFile(kmlPath(photo.string())));
    if (kml.placemarks.size() != 1) {
        throw std::runtime_error("not one placemark in the KML file of " + photo.string());
    }
    return kml.placemarks.front();
}

// A set makes the comparison independent of the order in which the folder is listed. Names that
// begin with a dot are listed as well, so a hidden temporary file would be noticed.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Gives each test one folder for photos and another for the archive, so that namesIn(out_) shows
// just what writeOverview left behind. The umask belongs to the whole process, so SetUp keeps the
// old one and TearDown puts it back.
class OverviewWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With a fixed umask the modes of new files do not depend on the shell that starts the
        // tests.
        umask_ = ::umask(022);
        fs::create_directory(photos_);
        fs::create_directory(out_);
    }
    void TearDown() override { ::umask(umask_); }

    // Writes the photo into photos_ and returns its path. The KML file comes only with
    // writtenRecord.
    fs::path photo(const std::string& name, const PhotoTags& tags, int width = 64,
                   int height = 32) {
        const fs::path path = photos_ / name;
        testing::writePhoto(path, width, height, tags);
        return path;
    }

    // Must stay before the paths below: members are initialised in the order of their declaration,
    // and those paths are built from this one.
    TempDir dir_;
    // The spaces and the umlaut are there on purpose, since this name becomes the document's name.
    fs::path photos_ = dir_.path() / "Reise nach Süden";
    fs::path out_ = dir_.path() / "out";
    fs::path kmz_ = out_ / "overview.kmz";
    mode_t umask_ = 022;
};

// Seven records go in, but only the four with the outcome Written may come out. They are given out
// of time order and mixed with the others, so both filtering and sorting have to work.
TEST_F(OverviewWriterTest, OnePlacemarkPerWrittenPhotoLikeItsKmlFileInTimeOrder) {
    PhotoTags late;
    late.dateTimeOriginal = "2023:07:15 08:00:00";
    late.offsetTimeOriginal = "+02:00";
    late.imageDirection = "271/2";
    PhotoTags early;
    early.dateTimeOriginal = "2023:07:14 09:30:00";
    // The seconds are 3600/100 = 36, so with S the latitude is -(33 + 52/60 + 36/3600), about
    // -33.8767. The longitude of 151 degrees, 12 minutes and 30 seconds W is about -151.2083.
    early.latitude = "33/1 52/1 3600/100";
    early.latitudeRef = "S";
    early.longitude = "151/1 12/1 30/1";
    early.longitudeRef = "W";
    PhotoTags undated;
    // PhotoTags has a capture time by default, so an undated photo needs it removed.
    undated.dateTimeOriginal.reset();
    PhotoTags invalidOffset;
    invalidOffset.dateTimeOriginal = "2023:07:16 10:00:00";
    // Blanks instead of an offset: the photo keeps its time, but its time stamp must carry no
    // zone.
    invalidOffset.offsetTimeOriginal = "   :  ";

    std::vector<ProcessedFile> records;
    records.push_back(writtenRecord(photo("undated.jpg", undated)));
    records.push_back(writtenRecord(photo("late.jpg", late)));
    ProcessedFile noGeo((photos_ / "nogeo.jpg").string());
    setOutcome(noGeo, Outcome::NoGeoData);
    records.push_back(noGeo);
    records.push_back(writtenRecord(photo("early.jpg", early)));
    ProcessedFile failed((photos_ / "failed.jpg").string());
    setOutcome(failed, Outcome::Failed, std::nullopt, "kaputt");
    records.push_back(failed);
    records.push_back(writtenRecord(photo("invalid_offset.jpg", invalidOffset)));
    // A record that never got an outcome, like a photo the run did not reach.
    records.push_back(ProcessedFile((photos_ / "pending.jpg").string()));

    // The slash at the end of the folder must not leave the document without a name, which is
    // checked below.
    ASSERT_EQ(writeOverview({kmz_.string(), photos_.string() + "/", false}, records),
              OverviewResult::Written);
    const auto entries = testing::readKmz(kmz_);
    ASSERT_FALSE(entries.empty());
    // doc.kml has to be the first entry, because KML readers open the first KML file they find in
    // an archive.
    EXPECT_EQ(entries.front().name, "doc.kml");
    EXPECT_TRUE(entries.front().deflated);
    testing::writeFile(dir_.path() / "doc.kml", entries.front().content);
    EXPECT_TRUE(testing::isWellFormedXml(dir_.path() / "doc.kml"));

    const auto kml = testing::parseKml(entries.front().content);
    EXPECT_EQ(kml.documentName, "Reise nach Süden");
    // Sorted by capture time these are 14, 15 and 16 July, and the photo without a time comes last
    // although its record was the first.
    const std::vector<std::string> order = {"early.jpg", "late.jpg", "invalid_offset.jpg",
                                            "undated.jpg"};
    ASSERT_EQ(kml.placemarks.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const KmlPlacemark own = ownPlacemark(photos_ / order[i]);
        EXPECT_EQ(kml.placemarks[i].name, own.name);
        EXPECT_EQ(kml.placemarks[i].coordinates, own.coordinates);
        // The link is the one of the photo's own balloon.
        const std::string uri = own.description.substr(0, own.description.find("<br>"));
        // The description in the photo's own KML file begins with the URI and ends it with a <br>,
        // so the text before that is the link expected here.
        EXPECT_NE(kml.placemarks[i].description.find("<a href=\"" + uri + "\">"), std::string::npos)
            << kml.placemarks[i].description;
        // Every photo's thumbnail is in the archive and decodes as a JPEG.
        const std::string image = thumbnailEntryName(i);
        // The number follows the place in the document, not in the records: undated.jpg is the
        // first record but has images/0004.jpg.
        EXPECT_NE(kml.placemarks[i].description.find("<img src=\"" + image + "\""),
                  std::string::npos);
        const testing::KmzEntry* entry = testing::findEntry(entries, image);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(entry->content), "JPEG").isNull());
    }
    EXPECT_EQ(kml.placemarks[0].when, "2023-07-14T09:30:00");
    EXPECT_EQ(kml.placemarks[1].when, "2023-07-15T08:00:00+02:00");
    EXPECT_EQ(kml.placemarks[2].when, "2023-07-16T10:00:00");
    EXPECT_FALSE(kml.placemarks[3].when);
    // The tag 271/2 of late.jpg, which is second in the document. The first photo has no direction
    // and so no heading.
    EXPECT_EQ(kml.placemarks[1].heading, "135.5");
    EXPECT_FALSE(kml.placemarks[0].heading);

    // The icon is in the archive, a PNG.
    const testing::KmzEntry* icon = testing::findEntry(entries, "files/camera.png");
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(icon->content), "PNG").isNull());
    // doc.kml, the icon and four thumbnails make six entries, so the records that were left out
    // added nothing to the archive.
    EXPECT_EQ(entries.size(), 2 + order.size());
}

TEST_F(OverviewWriterTest, PhotoWithoutThumbnailKeepsItsPlacemark) {
    const fs::path good = photo("good.jpg", PhotoTags{});
    // Both photos have the same capture time from PhotoTags, so they keep the order of the
    // records: good.jpg first, gone.jpg second.
    std::vector<ProcessedFile> records = {writtenRecord(good)};
    // A photo that can no longer be read: its placemark stays, without an image.
    records.push_back(writtenRecord(photo("gone.jpg", PhotoTags{})));
    // Removed only after its record was made. Position and name must therefore come from the
    // record, not from reading the photo again.
    fs::remove(photos_ / "gone.jpg");
    ASSERT_EQ(writeOverview({kmz_.string(), photos_.string(), false}, records),
              OverviewResult::Written);
    const auto entries = testing::readKmz(kmz_);
    const auto kml = testing::parseKml(entries.front().content);
    ASSERT_EQ(kml.placemarks.size(), 2u);
    EXPECT_NE(kml.placemarks[0].description.find("<img"), std::string::npos);
    EXPECT_EQ(kml.placemarks[1].description.find("<img"), std::string::npos);
    // The second photo would have images/0002.jpg. The entry has to be missing as well as the
    // <img>, so that the two agree.
    EXPECT_EQ(testing::findEntry(entries, thumbnailEntryName(1)), nullptr);
}

// The names reach the archive only as text inside doc.kml, where they are escaped. The entries get
// numbered names, so no byte of a file name can end up in an entry name.
TEST_F(OverviewWriterTest, HostileFileNamesGiveAWellFormedArchive) {
    const std::vector<std::string> names = {"a & b.jpg",   "<tag>.jpg",
                                            "100%.jpg",    "zwei  Leerzeichen.jpg",
                                            "Grüße Ä.jpg", "bad\xFF\xFE.jpg"};
    std::vector<ProcessedFile> records;
    for (const std::string& name : names) {
        records.push_back(writtenRecord(photo(name, PhotoTags{})));
    }
    ASSERT_EQ(writeOverview({kmz_.string(), photos_.string(), false}, records),
              OverviewResult::Written);
    const auto entries = testing::readKmz(kmz_);
    testing::writeFile(dir_.path() / "doc.kml", entries.front().content);
    EXPECT_TRUE(testing::isWellFormedXml(dir_.path() / "doc.kml"));
    EXPECT_EQ(testing::parseKml(entries.front().content).placemarks.size(), names.size());
    for (const testing::KmzEntry& entry : entries) {
        // Lower-case letters, digits, slash and dot are enough for doc.kml, the icon and the
        // numbered thumbnails. A photo's own name with a space, a percent sign or an umlaut would
        // fail here.
        EXPECT_TRUE(std::all_of(entry.name.begin(), entry.name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.';
        })) << entry.name;
    }
}

TEST_F(OverviewWriterTest, ReadableOnlyByWhomAllPhotosAreReadable) {
    const fs::path open = photo("open.jpg", PhotoTags{});
    const fs::path group = photo("group.jpg", PhotoTags{});
    ::chmod(open.c_str(), 0644);
    ::chmod(group.c_str(), 0640);
    // The archive holds pictures from all the photos, so it may be read only by those who can read
    // each of them. The read bits common to 0644 and 0640 are 0440. With the write bits of
    // overviewAccess that is 0662, and without the umask's 022 it is 0640.
    ASSERT_EQ(writeOverview({kmz_.string(), photos_.string(), false},
                            {writtenRecord(open), writtenRecord(group)}),
              OverviewResult::Written);
    struct stat info {};
    ASSERT_EQ(::stat(kmz_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    ::chmod(open.c_str(), 0604);
    // Now one photo is closed to the group and the other to everyone else, so only the owner can
    // read both. The archive replaces the wider 0640 one, so its mode must not be taken over from
    // the earlier file.
    ASSERT_EQ(writeOverview({kmz_.string(), photos_.string(), false},
                            {writtenRecord(open), writtenRecord(group)}),
              OverviewResult::Written);
    ASSERT_EQ(::stat(kmz_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The read bits are intersected and the write bits are set for everyone, which leaves it to the
// umask to limit writing. For 0644 and 0604 the common read bits are 0404, and with 0222 that
// makes 0626.
TEST(OverviewAccess, IntersectsReadBitsGroupsAndOwners) {
    struct stat a {};
    a.st_mode = S_IFREG | 0644;
    a.st_uid = 1000;
    a.st_gid = 100;
    struct stat b = a;
    b.st_mode = S_IFREG | 0604;
    NewFileAccess access = overviewAccess({a, b});
    EXPECT_EQ(access.mode, 0626u);
    EXPECT_EQ(access.owner, 1000u);
    EXPECT_EQ(access.group, 100u);
    // Both modes let their group read, but the groups are 100 and 200. The group's read bit is
    // dropped, because giving the file to either group would let in people who cannot read the
    // other photo: 0400 with 0222 is 0622.
    b.st_mode = S_IFREG | 0640;
    b.st_gid = 200;
    access = overviewAccess({a, b});
    EXPECT_EQ(access.mode, 0622u);  // no group shares both photos
}

TEST_F(OverviewWriterTest, StopLeavesNoFile) {
    std::vector<ProcessedFile> records = {writtenRecord(photo("a.jpg", PhotoTags{}))};
    std::stop_source stop;
    // The stop is requested before the call, so the result does not depend on timing. Stopping is
    // reported as a result and not as an exception.
    stop.request_stop();
    EXPECT_EQ(writeOverview({kmz_.string(), photos_.string(), false}, records, stop.get_token()),
              OverviewResult::Stopped);
    EXPECT_TRUE(namesIn(out_).empty());
}

// Writing through the link would overwrite a file the user never named, and renaming over it would
// destroy the link. So the call fails and leaves the link, its target and the folder as they were.
TEST_F(OverviewWriterTest, SymbolicLinkAtTheNameIsLeftAlone) {
    std::vector<ProcessedFile> records = {writtenRecord(photo("a.jpg", PhotoTags{}))};
    testing::writeFile(out_ / "target", "mine");
    fs::create_symlink(out_ / "target", kmz_);
    EXPECT_THROW(writeOverview({kmz_.string(), photos_.string(), false}, records), FileError);
    EXPECT_TRUE(fs::is_symlink(kmz_));
    EXPECT_EQ(testing::readFile(out_ / "target"), "mine");
    EXPECT_EQ(namesIn(out_), (std::set<std::string>{"overview.kmz", "target"}));
}

TEST_F(OverviewWriterTest, FailureInAnImmutableFolderLeavesNoFileAndNoTemporary) {
    // Permission bits do not hold back root, so a folder that refuses new files even to root needs
    // the immutable flag, and setting that flag needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "chattr +i needs root";
    }
    std::vector<ProcessedFile> records = {writtenRecord(photo("a.jpg", PhotoTags{}))};
    const auto before = namesIn(out_);
    if (std::system(("chattr +i '" + out_.string() + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    // A try block instead of EXPECT_THROW, because the message and the reason are looked at too.
    // The checks inside are EXPECTs, as an ASSERT would leave the test before the flag is taken
    // off again.
    try {
        writeOverview({kmz_.string(), photos_.string(), false}, records);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& error) {
        // The message has to name the archive the user asked for and not a temporary file.
        EXPECT_TRUE(std::string(error.what()).starts_with("Datei „" + kmz_.string() + "“"))
            << error.what();
        EXPECT_EQ(error.reason(), "Zugriff verweigert") << error.what();
    }
    // The flag must go before the test ends, or the temporary folder could not be deleted.
    std::system(("chattr -i '" + out_.string() + "'").c_str());
    EXPECT_EQ(namesIn(out_), before);
}

TEST_F(OverviewWriterTest, WriteCutShortKeepsTheEarlierOverviewAndLeavesNoTemporary) {
    std::vector<ProcessedFile> records = {writtenRecord(photo("a.jpg", PhotoTags{}))};
    ASSERT_EQ(writeOverview({kmz_.string(), photos_.string(), false}, records),
              OverviewResult::Written);
    // The whole content is kept for the comparison, since a size or a time alone would not reveal
    // a partly overwritten file.
    const std::string earlier = testing::readFile(kmz_);
    // A second and larger photo makes the new archive differ from the earlier one.
    records.push_back(writtenRecord(photo("b.jpg", PhotoTags{}, 1000, 500)));
    {
        // Room for a few hundred bytes: the write fails in the middle of the archive.
        const testing::FileSizeLimit limit(512);
        EXPECT_THROW(writeOverview({kmz_.string(), photos_.string(), false}, records), FileError);
    }
    // The same bytes as before the failed call: a new archive may take the name only once it is
    // complete.
    EXPECT_EQ(testing::readFile(kmz_), earlier);
    EXPECT_EQ(namesIn(out_), std::set<std::string>{"overview.kmz"});
}

// The missing folder is not created. The message is compared as a whole, so its wording, its
// quotation marks and the German system reason are all part of what is tested.
TEST_F(OverviewWriterTest, MissingTargetFolderFailsInGerman) {
    std::vector<ProcessedFile> records = {writtenRecord(photo("a.jpg", PhotoTags{}))};
    const fs::path target = dir_.path() / "nowhere" / "o.kmz";
    try {
        writeOverview({target.string(), photos_.string(), false}, records);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Datei „" + target.string() +
                      "“ kann nicht angelegt werden: Datei oder Verzeichnis nicht gefunden");
    }
}

// The name is what follows the last slash once the slashes at the end are gone, so
// "/home/a/Urlaub//" gives "Urlaub". The root has nothing else to offer and stays "/", not an
// empty name.
TEST(FolderName, LastNameOfTheFolder) {
    EXPECT_EQ(folderName("/home/a/Urlaub"), "Urlaub");
    EXPECT_EQ(folderName("/home/a/Urlaub//"), "Urlaub");
    EXPECT_EQ(folderName("Urlaub"), "Urlaub");
    EXPECT_EQ(folderName("/"), "/");
}

}  // namespace
}  // namespace fotokml
