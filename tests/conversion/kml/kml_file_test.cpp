/*
 * Tests how a photo's KML file is built and written, from pure text up to real files. The first
 * tests compare whole documents with reference files and check the paths and the date text derived
 * from a photo. The fixture's tests then write into a temporary folder and check content, time
 * source, group and mode, error texts and marker range. Its helper writeKml fixes the marker
 * number and the modification time, so that the expected document can be computed with
 * detail::kmlDocument.
 */
#include "conversion/kml/kml_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "conversion/files/file_error.h"
#include "conversion/files/unique_fd.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const fs::path kReferences = fs::path(FOTOKML_TEST_DATA) / "kml";

// The optional is dereferenced unchecked, so the fields must give a year that LocalDateTime
// accepts.
LocalDateTime at(std::int64_t year, int month, int day, int hour, int minute, int second) {
    return *LocalDateTime::fromFieldsWithCarry(year, month, day, hour, minute, second);
}

// One document to render and the reference file it must equal. The rows cover the edges: markers 0
// and 999'999, latitudes -0.0 and 90.0, longitude -180.0, a negative year, and photo names with
// markup, control bytes or nothing but spaces.
struct DocumentCase {
    const char* name;
    std::string photoPath;
    LocalDateTime dateTime;
    int marker;
    double latitude;
    double longitude;
    const char* reference;
};

void PrintTo(const DocumentCase& c, std::ostream* out) {
    *out << c.name;
}

class KmlDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(KmlDocumentTest, MatchesReferenceByteForByte) {
    const DocumentCase& c = GetParam();
    const std::string document =
        detail::kmlDocument(c.photoPath, c.dateTime, c.marker, c.latitude, c.longitude);
    const fs::path reference = kReferences / c.reference;
    EXPECT_EQ(document, readFile(reference));
    EXPECT_TRUE(testing::isWellFormedXml(reference));
    EXPECT_EQ(std::count(document.begin(), document.end(), '\n'), 33);
    EXPECT_TRUE(document.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    EXPECT_TRUE(document.ends_with("</kml>"));
}

INSTANTIATE_TEST_SUITE_P(
    References, KmlDocumentTest,
    ::testing::Values(DocumentCase{"captureTime", "/photos/trip/IMG_0001.JPG",
                                   at(2023, 7, 5, 8, 4, 59), 7, 48.5, 11.0, "capture_time.kml"},
                      DocumentCase{"oddName", "/fotos/Bäume & <Wald>  und Wiese .a.b.jpeg",
                                   at(1999, 12, 31, 23, 59, 59), 0, -0.0, 1e-7, "odd_name.kml"},
                      DocumentCase{"rootFolder", "/.jpg", at(-44, 2, 3, 4, 5, 6), 999'999, 90.0,
                                   -180.0, "root_folder.kml"},
                      DocumentCase{"controlCharacters",
                                   "/p/a\x01"
                                   "b\x7F"
                                   "c\xFF x]]>y.jpg",
                                   at(2021, 5, 3, 12, 0, 0), 123'456, -33.86666666666667,
                                   -151.20833333333334, "control_chars.kml"},
                      DocumentCase{"blankName", "/p/   .jpg", at(2023, 7, 5, 8, 4, 0), 7, 48.5,
                                   11.0, "blank_name.kml"}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) { return info.param.name; });

struct PathCase {
    const char* photo;
    const char* folder;
    const char* base;
    const char* kml;
};

// The base name ends before the last dot, unless that dot is the name's first character:
// "a.b.jpeg" gives "a.b", but ".jpg" stays whole and its file is ".jpg.kml". Doubled slashes
// before the name collapse, so "/a//b.jpg" gives the folder "/a" and the file "/a/b.kml", while
// "//b.jpg" leaves the root "/".
TEST(KmlPaths, FollowPhotoName) {
    const PathCase cases[] = {
        {"/a/b/IMG_0001.JPG", "/a/b", "IMG_0001", "/a/b/IMG_0001.kml"},
        {"/a/b/a.b.jpeg", "/a/b", "a.b", "/a/b/a.b.kml"},
        {"/a/b/.jpg", "/a/b", ".jpg", "/a/b/.jpg.kml"},
        {"/a/b/.hidden.jpg", "/a/b", ".hidden", "/a/b/.hidden.kml"},
        {"/IMG.jpg", "/", "IMG", "/IMG.kml"},
        {"/a//b.jpg", "/a", "b", "/a/b.kml"},
        {"//b.jpg", "/", "b", "/b.kml"},
        {"/a/b/noext", "/a/b", "noext", "/a/b/noext.kml"},
        {"/a/b/x.JPG", "/a/b", "x", "/a/b/x.kml"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(detail::photoFolder(c.photo), c.folder) << c.photo;
        EXPECT_EQ(baseName(c.photo), c.base) << c.photo;
        EXPECT_EQ(kmlPath(c.photo), c.kml) << c.photo;
    }
}

// Seconds are cut, not rounded: 08:04:59 gives 08:04. The year is padded to four digits, loses its
// sign (-1 gives "0001") and keeps a fifth digit when it has one.
TEST(KmlDateText, DropsSecondsAndPadsYear) {
    EXPECT_EQ(dateText(at(2023, 7, 5, 8, 4, 59)), "2023-07-05 08:04");
    EXPECT_EQ(dateText(at(7, 1, 2, 3, 4, 5)), "0007-01-02 03:04");
    EXPECT_EQ(dateText(at(-1, 11, 30, 0, 0, 0)), "0001-11-30 00:00");
    EXPECT_EQ(dateText(at(12345, 12, 31, 23, 59, 0)), "12345-12-31 23:59");
}

// File-level behaviour, with real files in a temporary folder.
class CreateKmlFileTest : public ::testing::Test {
  protected:
    // Writes the photo's KML file through its open folder, as a run does, with the marker number
    // 42 and the photo's modification time 2020-01-02 03:04:05 in the zone UTC.
    void writeKml(const std::string& path, const std::optional<LocalDateTime>& captureTime,
                  double latitude, double longitude) {
        // Entry 0 is the access time, left alone by UTIME_OMIT; entry 1 is the modification time.
        // 1'577'934'245 is 18'263 whole days after 1970-01-01 plus 11'045 seconds, which is 3 h 4
        // min 5 s.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1'577'934'245, 0}};
        // The ASSERT_ macros return from this helper alone, so a failed step here does not end the
        // calling test.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // createKmlFileIn takes the bare descriptor, so folder has to stay open until that call
        // returns.
        const UniqueFd folder(::open(dir_.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.valid());
        createKmlFileIn(folder.get(), path, placemarkTime(captureTime, info, path), latitude,
                        longitude, 42, info);
    }

    std::string photo(const std::string& name, const std::string& content = "jpeg") {
        const fs::path path = dir_.path() / name;
        writeFile(path, content);
        return path.string();
    }

    // Fixes the zone for the fixture's tests, because a modification time is turned into local
    // time: in UTC the time set by writeKml reads 03:04:05 on any machine.
    const testing::ScopedEnv zone_{"TZ", "UTC"};
    TempDir dir_;
};

TEST_F(CreateKmlFileTest, WritesDocumentBesidePhoto) {
    const std::string path = photo("IMG_0001.JPG");
    writeKml(path, std::nullopt, 48.5, 11.0);
    const fs::path kml = dir_.path() / "IMG_0001.kml";
    // Second 0 here and second 5 in the file's time still match, because the document shows no
    // seconds.
    EXPECT_EQ(readFile(kml), detail::kmlDocument(path, at(2020, 1, 2, 3, 4, 0), 42, 48.5, 11.0));
    EXPECT_TRUE(testing::isWellFormedXml(kml));
    EXPECT_EQ(readFile(path), "jpeg");
}

TEST_F(CreateKmlFileTest, CaptureTimeWinsOverModificationTime) {
    const std::string path = photo("a.jpg");
    writeKml(path, at(2023, 7, 5, 8, 4, 59), 48.5, 11.0);
    EXPECT_NE(readFile(dir_.path() / "a.kml").find("<name>2023-07-05 08:04</name>"),
              std::string::npos);
}

TEST_F(CreateKmlFileTest, UsesRealModificationTimeInLocalZone) {
    const std::string path = photo("a.jpg");
    // Takes the place of the fixture's UTC in this test. Berlin is two hours ahead in July, so
    // 06:04:59Z must read 08:04:59.
    const testing::ScopedEnv zone("TZ", "Europe/Berlin");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'688'537'099, 0}};  // 2023-07-05 06:04:59Z
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(modificationTimeOf(info, path), at(2023, 7, 5, 8, 4, 59));
}

TEST_F(CreateKmlFileTest, OverwritesExistingKmlFile) {
    const std::string path = photo("a.jpg");
    // Equality with the whole document below shows that none of these 10'000 bytes is left behind.
    writeFile(dir_.path() / "a.kml", std::string(10'000, 'x'));
    writeKml(path, std::nullopt, 1.0, 2.0);
    EXPECT_EQ(readFile(dir_.path() / "a.kml"),
              detail::kmlDocument(path, at(2020, 1, 2, 3, 4, 5), 42, 1.0, 2.0));
}

// A photo readable by its group alone: its KML file is for that group too, not for the group of the
// user who runs the program.
TEST_F(CreateKmlFileTest, KmlFileOfAPhotoOfAnotherGroupGetsThePhotosGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file a group that the user is not in needs root";
    }
    constexpr gid_t kPhotoGroup = 4242;
    // If the test already ran in this group, a new file could get it unaided and the check would
    // prove nothing.
    ASSERT_NE(kPhotoGroup, ::getegid());
    const std::string path = photo("a.jpg");
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), kPhotoGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Umask 022 alone would let a new file be readable by everybody, so the 0640 expected below is
    // not its doing. The umask belongs to the whole process and is put back after the write, for
    // the tests that follow.
    const mode_t umask = ::umask(022);
    writeKml(path, std::nullopt, 1.0, 2.0);
    ::umask(umask);
    struct stat info {};
    ASSERT_EQ(::stat((dir_.path() / "a.kml").c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, kPhotoGroup);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(dir_.path() / "a.kml"),
              detail::kmlDocument(path, at(2020, 1, 2, 3, 4, 5), 42, 1.0, 2.0));
}

TEST_F(CreateKmlFileTest, MissingPhotoFailsAndWritesNothing) {
    const std::string path = (dir_.path() / "gone.jpg").string();
    try {
        // A capture time is given, yet the call has to fail: the message below is about the
        // modification time, so the photo's status is read even when the date does not need it.
        createKmlFile(path, at(2023, 1, 1, 0, 0, 0), 1.0, 2.0);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "Änderungszeit von „" + path +
                                                 "“ kann nicht gelesen werden: Datei oder "
                                                 "Verzeichnis nicht gefunden");
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "gone.kml"));
}

// What stands at the output path is tested with writeFileAtomically; here only that the KML file
// goes through it.
TEST_F(CreateKmlFileTest, ReadOnlyFolderFailsWithReason) {
    const std::string path = photo("a.jpg");
    // Root passes permission bits: for root the immutable attribute stops the write. A normal
    // user, who may not set that attribute, is stopped by the folder's permission bits (which
    // the temporary folder's removal gives back).
    const bool immutable = ::geteuid() == 0;
    if (immutable) {
        if (std::system(("chattr +i '" + dir_.str() + "' 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "chattr +i is not available here";
        }
    } else {
        ASSERT_EQ(::chmod(dir_.str().c_str(), 0555), 0);
    }
    // Kept as text so that the lock can be taken off before the checks; if nothing is thrown, the
    // comparison fails and shows "no error".
    std::string message = "no error";
    try {
        writeKml(path, std::nullopt, 1.0, 2.0);
    } catch (const FileError& error) {
        message = error.what();
    }
    // The attribute would stop root from emptying the folder too, so it has to go before dir_ is
    // destroyed.
    if (immutable) {
        std::system(("chattr -i '" + dir_.str() + "'").c_str());
    }
    EXPECT_EQ(message, "Datei „" + (dir_.path() / "a.kml").string() +
                           "“ kann nicht angelegt werden: Zugriff verweigert");
    EXPECT_FALSE(fs::exists(dir_.path() / "a.kml"));
}

TEST_F(CreateKmlFileTest, MarkerNumbersStayInRange) {
    const std::string path = photo("a.jpg");
    // This call takes no marker number, so the loop samples the ones chosen inside it, rewriting
    // the same file each time.
    for (int i = 0; i < 50; ++i) {
        createKmlFile(path, at(2023, 1, 1, 0, 0, 0), 1.0, 2.0);
        const std::string text = readFile(dir_.path() / "a.kml");
        const auto start = text.find("draw_marker_") + 12;
        const std::string digits = text.substr(start, text.find('"', start) - start);
        ASSERT_FALSE(digits.empty());
        // A lone "0" is fine, a leading zero as in "042" is not.
        ASSERT_TRUE(digits == "0" || digits[0] != '0') << digits;
        ASSERT_LE(std::stol(digits), 999'999);
    }
}

}  // namespace
}  // namespace fotokml
