/*
 * Runs the batch program as a child process over a folder of copied fixture photos and checks the
 * overview archive that --overview adds to the run. A test fills the photo folder with copy(),
 * starts the program, then looks at the exit status, the printed text and the files left behind.
 * Most tests start it through runBatch(), which hands back status, output and errors together; the
 * interruption tests use ChildProcess, because they must signal the program while it works.
 * overview() reads the archive back, and ownPlacemark() reads the KML file beside a photo, so the
 * two can be compared. Expected exit statuses are 0 for success, 1 for a failed overview, 2 for a
 * refused call and 128 plus the signal number for an interruption.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_run.h"
#include "child_process.h"
#include "kmz_reader.h"
#include "temp_dir.h"
#ifdef __linux__
#include "open_gate.h"
#endif

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::KmlPlacemark;
using testing::TempDir;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";
// Bounds the wait for a signalled child in the two interruption tests; runBatch() does not use it.
constexpr auto kRunTimeout = std::chrono::seconds(120);

using Result = testing::BatchResult;

// The arguments travel as one string, so a path has to go through quoted() first: the photo
// folder's name contains a space and would otherwise fall apart into two arguments.
Result runBatch(const std::string& arguments) {
    return testing::runBatchCommand(FOTOKML_BATCH, arguments);
}

// Lists the folder's direct entries, subfolders included by name but not entered. The set makes
// comparisons independent of the order in which the file system lists them. A folder that does not
// exist throws.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class BatchOverviewTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(photos_); }

    // `as` may name subfolders, such as "sub/deeper/c.jpg"; they are made on the way. copy_file
    // throws if the target exists, so a test can use each name once.
    void copy(const char* fixture, const std::string& as) {
        fs::create_directories((photos_ / as).parent_path());
        fs::copy_file(kPhotos / fixture, photos_ / as);
    }
    // Single quotes keep spaces and other special characters literal. The path itself must not
    // contain a single quote.
    static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    // The placemarks of the overview's doc.kml, which is the archive's first entry.
    testing::KmlContent overview() const {
        // Problems are thrown here because GoogleTest's ASSERT macros need a function that returns
        // void; an exception that leaves the test body counts as a failure of that test.
        const auto entries = testing::readKmz(kmz_);
        if (entries.empty() || entries.front().name != "doc.kml") {
            throw std::runtime_error("doc.kml is not the first entry");
        }
        // The XML check takes a path, so the entry is written out first. It goes beside the photo
        // folder, not into it, so that namesIn(photos_) does not list it.
        testing::writeFile(dir_.path() / "doc.kml", entries.front().content);
        if (!testing::isWellFormedXml(dir_.path() / "doc.kml")) {
            throw std::runtime_error("doc.kml is not well-formed");
        }
        return testing::parseKml(entries.front().content);
    }

    // Must stay the first member: the initializers of the two paths below use it, and members are
    // initialized in the order of their declaration.
    TempDir dir_;
    // The folder's name is also the document name that the overview is expected to carry.
    fs::path photos_ = dir_.path() / "Sommer 2023";
    fs::path kmz_ = dir_.path() / "übersicht.kmz";
};

// at(0) throws when the file holds no placemark, so the test fails there instead of reading past
// the end.
KmlPlacemark ownPlacemark(const fs::path& kml) {
    return testing::parseKml(testing::readFile(kml)).placemarks.at(0);
}

TEST_F(BatchOverviewTest, OnePlacemarkPerWrittenPhotoAsItsKmlFileInTimeOrder) {
    copy("be_north_east.jpg", "a.jpg");      // 2023-07-14 16:05:09
    copy("le_south_west.jpg", "b.jpg");      // 2022-01-01 00:00:00
    copy("no_gps.jpg", "c.jpg");             // no position
    copy("srational_lat.jpg", "d.jpg");      // no capture time
    copy("be_north_east.jpg", "sub/e.jpg");  // not taken without --recursive
    const Result result = runBatch("--overview " + quoted(kmz_) + " " + quoted(photos_));
    EXPECT_EQ(result.status, 0) << result.err;
    // Of the five photos, a, b and d are written and c is the one without a position. The photo in
    // "sub" appears in none of the counts.
    EXPECT_EQ(result.out,
              "Fertig: 3 KML-Dateien geschrieben, 1 Foto ohne Geodaten, 0 Fehler.\n"
              "Übersicht geschrieben: " +
                  kmz_.string() + "\n");
    const auto kml = overview();
    EXPECT_EQ(kml.documentName, "Sommer 2023");
    // Time order differs from name order, which makes the sorting visible: b is from 2022, a from
    // 2023, and d, having no capture time, comes last.
    const std::vector<std::string> order = {"b", "a", "d"};
    // Stops the test on a wrong count, since the loop and the checks after it index the
    // placemarks.
    ASSERT_EQ(kml.placemarks.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const KmlPlacemark own = ownPlacemark(photos_ / (order[i] + ".kml"));
        EXPECT_EQ(kml.placemarks[i].name, own.name);
        EXPECT_EQ(kml.placemarks[i].coordinates, own.coordinates);
        EXPECT_FALSE(kml.placemarks[i].isLine);
    }
    EXPECT_EQ(kml.placemarks[0].when, "2022-01-01T00:00:00");
    EXPECT_EQ(kml.placemarks[1].when, "2023-07-14T16:05:09");
    EXPECT_FALSE(kml.placemarks[2].when);
    // The run's own files are as without the option, and nothing else was written.
    EXPECT_EQ(namesIn(photos_), (std::set<std::string>{"a.jpg", "a.kml", "b.jpg", "b.kml", "c.jpg",
                                                       "d.jpg", "d.kml", "sub"}));
}

TEST_F(BatchOverviewTest, RecursiveTrackAndJsonLines) {
    copy("be_north_east.jpg", "a.jpg");
    copy("le_south_west.jpg", "sub/b.jpg");
    copy("heic_content.jpg", "sub/deeper/c.jpg");
    // This call also covers the form with an equals sign, --overview=path; the other tests pass
    // the path as a separate argument.
    const Result result =
        runBatch("--recursive --json --track --overview=" + quoted(kmz_) + " " + quoted(photos_));
    EXPECT_EQ(result.status, 0) << result.err;
    // With --json, standard output is kept for one JSON object per line, so the message about the
    // overview is expected among the errors.
    EXPECT_NE(result.err.find("Übersicht geschrieben: " + kmz_.string() + "\n"), std::string::npos)
        << result.err;
    std::set<std::string> reported;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        // A line that is not JSON parses to an empty object, whose outcome is an empty string. Any
        // plain text on standard output therefore fails here too.
        ASSERT_EQ(object["outcome"].toString(), "written") << line;
        reported.insert(object["placemarkName"].toString().toStdString());
    }
    const auto kml = overview();
    // Three photos and the track, which comes last.
    ASSERT_EQ(kml.placemarks.size(), 4u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < 3; ++i) {
        names.insert(kml.placemarks[i].name);
    }
    // Compared as sets, so the order of the JSON lines need not match the time order of the
    // overview.
    EXPECT_EQ(names, reported);
    const KmlPlacemark& track = kml.placemarks.back();
    EXPECT_TRUE(track.isLine);
    EXPECT_EQ(track.name, "Reiseweg");
    EXPECT_EQ(track.folder, "Reiseweg");
    // The line runs through the photos in the overview's own order, their coordinates joined by
    // single spaces.
    EXPECT_EQ(track.coordinates, kml.placemarks[0].coordinates + " " +
                                     kml.placemarks[1].coordinates + " " +
                                     kml.placemarks[2].coordinates);
    // Each photo's thumbnail is in the archive, the HEIC photo's among them.
    const auto entries = testing::readKmz(kmz_);
    for (const char* name :
         {"files/camera.png", "images/0001.jpg", "images/0002.jpg", "images/0003.jpg"}) {
        EXPECT_NE(testing::findEntry(entries, name), nullptr) << name;
    }
}

TEST_F(BatchOverviewTest, FailedOverviewExitsWithOneAndSaysWhy) {
    copy("be_north_east.jpg", "a.jpg");
    // The folder "missing" is not created, so the archive cannot be either. The photos are
    // converted before that shows: the summary reports no error and a.kml stays, yet the status is
    // 1.
    const fs::path target = dir_.path() / "missing" / "o.kmz";
    const Result result = runBatch("--overview " + quoted(target) + " " + quoted(photos_));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Fertig: 1 KML-Datei geschrieben, 0 Fotos ohne Geodaten, 0 Fehler.\n");
    EXPECT_EQ(result.err, "Übersicht nicht geschrieben: Datei „" + target.string() +
                              "“ kann nicht angelegt werden: Datei oder Verzeichnis nicht "
                              "gefunden\n");
    EXPECT_TRUE(fs::exists(photos_ / "a.kml"));
}

TEST_F(BatchOverviewTest, ImmutableTargetFolderLeavesNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "chattr +i needs root";
    }
    copy("be_north_east.jpg", "a.jpg");
    const fs::path out = dir_.path() / "out";
    fs::create_directory(out);
    // Root passes ordinary permission bits, so taking away write permission would not stop the
    // program. The immutable flag keeps even root from creating an entry in the folder; not every
    // file system supports it.
    if (std::system(("chattr +i '" + out.string() + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    const Result result = runBatch("--overview " + quoted(out / "o.kmz") + " " + quoted(photos_));
    // Cleared straight after the run, before any check, because the folder cannot be deleted while
    // the flag is set.
    std::system(("chattr -i '" + out.string() + "'").c_str());
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("Übersicht nicht geschrieben: Datei „" +
                                       (out / "o.kmz").string() + "“"))
        << result.err;
    EXPECT_TRUE(namesIn(out).empty());
}

// A run without an overview loads neither Qt Gui nor libzip: they come with the overview's module.
// libheif and its codecs come with the first HEIF photo.
TEST(BatchStartUp, ProgramNeedsNoLibraryOfTheOverviewNorOfHeif) {
    TempDir scratch;
    const fs::path needed = scratch.path() / "needed";
    // readelf -d prints the libraries that the program itself names as needed. One loaded at run
    // time, or needed merely by another library, is not among them.
    ASSERT_EQ(
        std::system(("readelf -d '" + std::string(FOTOKML_BATCH) + "' > '" + needed.string() + "'")
                        .c_str()),
        0);
    const std::string libraries = testing::readFile(needed);
    // Shows that the output really is the library list; without this, an empty text would pass the
    // checks for absence below.
    EXPECT_NE(libraries.find("libQt6Core"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libQt6Gui"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libzip"), std::string::npos) << libraries;
#ifdef __linux__
    EXPECT_EQ(libraries.find("libheif"), std::string::npos) << libraries;
#endif
}

// Without its module, an overview is refused before the run: no KML file is written for nothing.
TEST_F(BatchOverviewTest, MissingModuleIsSaidBeforeTheRun) {
    copy("be_north_east.jpg", "a.jpg");
    const fs::path alone = dir_.path() / "alone";
    fs::create_directory(alone);
    // The program is copied alone into an empty folder, so no module lies beside it.
    fs::copy_file(FOTOKML_BATCH, alone / "fotokml-batch");
    const std::string command = "'" + (alone / "fotokml-batch").string() + "' --overview " +
                                quoted(dir_.path() / "o.kmz") + " " + quoted(photos_) + " 2>'" +
                                (dir_.path() / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(testing::readFile(dir_.path() / "stderr")
                    .starts_with("Übersicht nicht geschrieben: Das Übersichtsmodul kann nicht "
                                 "geladen werden ("))
        << testing::readFile(dir_.path() / "stderr");
    // The missing a.kml is the proof that the refusal came before any photo was converted.
    EXPECT_EQ(namesIn(photos_), std::set<std::string>{"a.jpg"});
    EXPECT_FALSE(fs::exists(dir_.path() / "o.kmz"));
}

TEST_F(BatchOverviewTest, TrackWithoutOverviewIsAWrongCall) {
    const Result result = runBatch("--track " + quoted(photos_));
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err.starts_with("fotokml-batch: --track gilt nur zusammen mit --overview"))
        << result.err;
    // The option without a path is a wrong call as well.
    EXPECT_EQ(runBatch("--overview").status, 2);
}

// Interrupted during the run or while the overview is put together: no overview and no
// temporary, and the command says so. A signal that comes after the overview is in place finds
// it whole.
TEST_F(BatchOverviewTest, InterruptionWritesNoOverview) {
    // Enough photos to keep both the run and the overview busy while the signal is on its way.
    for (int i = 0; i < 2000; ++i) {
        copy("be_north_east.jpg", "p" + std::to_string(i) + ".jpg");
    }
    const fs::path out = dir_.path() / "out";
    fs::create_directory(out);
    const fs::path target = out / "o.kmz";
    for (const bool duringOverview : {false, true}) {
        SCOPED_TRACE(duringOverview);
        const fs::path stdoutPath = dir_.path() / "stdout";
        // Taken before the program starts, so that the first KML file cannot slip in unnoticed.
        // Creating an entry in a folder changes the folder's modification time, which the first
        // pass waits for.
        const auto folderChanged = fs::last_write_time(photos_);
        ChildProcess batch({FOTOKML_BATCH, "--overview", target.string(), photos_.string()},
                           stdoutPath, dir_.path() / "stderr");
        ASSERT_TRUE(batch.started());
        // Ends the polling even if the awaited sign does not come; the signal is sent in that case
        // too.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (duringOverview) {
            // The summary is printed when the run has ended, before the overview is begun.
            while (!testing::readFile(stdoutPath).starts_with("Fertig: ") &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            while (fs::last_write_time(photos_) == folderChanged &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        batch.signal(SIGINT);
        // On a timeout the status becomes -1. Its low seven bits are 127, not 0, so WIFEXITED is
        // false and the next line fails the test.
        const int status = batch.waitFor(kRunTimeout).value_or(-1);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string err = testing::readFile(dir_.path() / "stderr");
        if (WEXITSTATUS(status) == 0) {
            // Everything was done before the signal came.
            EXPECT_EQ(overview().placemarks.size(), 2000u);
            fs::remove(target);
        } else {
            // 130 for SIGINT, which is signal 2.
            EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
            EXPECT_NE(err.find("Übersicht nicht geschrieben: Abgebrochen\n"), std::string::npos)
                << err;
            // The folder was made for the archive alone, so an empty listing rules out a temporary
            // file as well.
            EXPECT_TRUE(namesIn(out).empty());
        }
    }
}

#ifdef __linux__
// Interrupted while the overview reads a photo again (its second open, held at a gate): the
// overview is not written, and the KML files of the run stay.
TEST_F(BatchOverviewTest, InterruptionWhileTheOverviewReadsAPhotoWritesNone) {
    for (int i = 0; i < 50; ++i) {
        copy("be_north_east.jpg", "p" + std::to_string(i) + ".jpg");
    }
    // Declared before the gate, whose callback holds a reference to it, so that it is destroyed
    // after the gate.
    std::map<fs::path, int> opens;  // the gate's listener thread alone counts
    // Holds a photo's second open: the run's own reading brings its count to 1, the overview's to
    // 2. The ending is tested first, so opens of other files are not counted.
    testing::OpenGate gate([&opens](const fs::path& file) {
        return file.extension() == ".jpg" && ++opens[file] == 2;
    });
    if (gate.unavailable()) {
        GTEST_SKIP() << *gate.unavailable();
    }
    // Watching begins after the photos are copied and before the program starts, so the counts
    // cover the program's opens from the first one on.
    ASSERT_TRUE(gate.watch(photos_)) << *gate.unavailable();
    const fs::path out = dir_.path() / "out";
    fs::create_directory(out);
    ChildProcess batch({FOTOKML_BATCH, "--overview", (out / "o.kmz").string(), photos_.string()},
                       dir_.path() / "stdout", dir_.path() / "stderr");
    ASSERT_TRUE(batch.started());
    ASSERT_TRUE(gate.waitForHeld(1));
    // The signal is sent while an open is still held, which places it inside the overview's work.
    // Only then is the gate released, since the program needs that open to finish before it can go
    // on and end.
    batch.signal(SIGINT);
    gate.release();
    const int status = batch.waitFor(kRunTimeout).value_or(-1);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string output = testing::readFile(dir_.path() / "stdout");
    // The summary is expected whichever way the race ends, as the run is over before the overview
    // reads a photo again. The second line belongs to status 0 alone.
    EXPECT_EQ(output,
              "Fertig: 50 KML-Dateien geschrieben, 0 Fotos ohne Geodaten, 0 Fehler.\n" +
                  std::string(WEXITSTATUS(status) == 0
                                  ? "Übersicht geschrieben: " + (out / "o.kmz").string() + "\n"
                                  : ""));
    if (WEXITSTATUS(status) == 0) {
        // The signal came only when the overview was in place.
        EXPECT_EQ(testing::readKmz(out / "o.kmz").front().name, "doc.kml");
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
        EXPECT_EQ(testing::readFile(dir_.path() / "stderr"),
                  "Übersicht nicht geschrieben: Abgebrochen\n");
        EXPECT_TRUE(namesIn(out).empty());
    }
    // Checked for both outcomes: interrupting the overview must not take back the finished KML
    // files.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(fs::exists(photos_ / ("p" + std::to_string(i) + ".kml")));
    }
}
#endif

}  // namespace
}  // namespace fotokml
