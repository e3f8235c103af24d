#include "conversion/run/conversion_run.h"
#include "conversion/run/start_command.h"

#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>

#include "conversion/files/file_error.h"
#include "conversion/kml/kml_file.h"
#include "conversion/run/run_queue.h"
#include "stdout_capture.h"
#include "temp_dir.h"
#include "test_owner.h"
#include "worker_gate.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::StdoutCapture;
using testing::TempDir;
using testing::TestOwner;
using testing::WorkerGate;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

int kmlFilesIn(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().extension() == ".kml" ? 1 : 0;
    }
    return count;
}

class ConversionRunTest : public ::testing::Test {
  protected:
    std::string copyPhoto(const char* fixture, const std::string& as) {
        const fs::path target = dir_.path() / as;
        fs::create_directories(target.parent_path());
        fs::copy_file(kPhotos / fixture, target, fs::copy_options::overwrite_existing);
        return target.string();
    }

    std::map<std::string, std::string> snapshotPhotos() {
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            if (entry.is_regular_file() && entry.path().extension() != ".kml") {
                contents[entry.path().string()] = readFile(entry.path());
            }
        }
        return contents;
    }

    const ProcessedFile& record(TestOwner& owner, const std::string& path) {
        for (const ProcessedFile& file : owner.list) {
            if (file.file == path) {
                return file;
            }
        }
        throw std::runtime_error("no record for " + path);
    }

    TempDir dir_;
};

TEST_F(ConversionRunTest, GivesEveryPhotoItsOutcomeInListingOrder) {
    const std::string good = copyPhoto("be_north_east.jpg", "good.jpg");
    const std::string noGps = copyPhoto("no_gps.jpg", "no_gps.jpg");
    const std::string text = copyPhoto("text.jpg", "notes.jpg");
    const std::string broken = copyPhoto("truncated.jpg", "broken.jpg");
    const auto before = snapshotPhotos();

    TestOwner owner(dir_.str());
    StdoutCapture output;
    startRun(owner);
    ASSERT_EQ(owner.list.size(), 4u);
    ASSERT_TRUE(owner.waitForEnd());
    const std::string console = output.text();

    EXPECT_TRUE(record(owner, good).success);
    EXPECT_EQ(record(owner, good).message, QStringLiteral("Erfolgreich verarbeitet"));
    EXPECT_FALSE(record(owner, noGps).success);
    EXPECT_EQ(record(owner, noGps).message, QStringLiteral("Datei enthält keine Geodaten"));
    EXPECT_EQ(record(owner, text).message, QStringLiteral("Datei enthält keine Geodaten"));
    const std::string failure =
        "Exif-Daten von „" + broken +
        "“ können nicht gelesen werden: Die Datei endet mitten in den Exif-Daten";
    EXPECT_FALSE(record(owner, broken).success);
    EXPECT_EQ(record(owner, broken).message.toStdString(), "Fehler beim Verarbeiten: " + failure);
    EXPECT_EQ(console, "Fehler beim Verarbeiten von " + broken + ": " + failure + "\n");

    EXPECT_TRUE(fs::exists(dir_.path() / "good.kml"));
    EXPECT_FALSE(fs::exists(dir_.path() / "no_gps.kml"));
    EXPECT_FALSE(fs::exists(dir_.path() / "notes.kml"));
    EXPECT_FALSE(fs::exists(dir_.path() / "broken.kml"));
    // One redraw for the start and one per photo.
    EXPECT_EQ(owner.redraws, 5);
    EXPECT_EQ(snapshotPhotos(), before);
}

TEST_F(ConversionRunTest, OutcomesArriveInListOrder) {
    for (int i = 0; i < 30; ++i) {
        copyPhoto(i % 3 == 0 ? "no_gps.jpg" : "le_south_west.jpg",
                  "p" + std::to_string(i) + ".jpg");
    }
    TestOwner owner(dir_.str());
    std::vector<std::size_t> doneCounts;
    owner.onRedraw = [&owner, &doneCounts] {
        std::size_t done = 0;
        while (done < owner.list.size() && owner.list[done].message != kStatusPending) {
            ++done;
        }
        for (std::size_t i = done; i < owner.list.size(); ++i) {
            EXPECT_EQ(owner.list[i].message, kStatusPending)
                << "record " << i << " set out of order";
        }
        doneCounts.push_back(done);
    };
    startRun(owner);
    ASSERT_TRUE(owner.waitForEnd());
    // The start's own redraw sees nothing done; then one more record per redraw.
    ASSERT_EQ(doneCounts.size(), 31u);
    for (std::size_t i = 1; i < doneCounts.size(); ++i) {
        EXPECT_EQ(doneCounts[i], i);
    }
}

TEST_F(ConversionRunTest, EmptyFolderEndsAtOnce) {
    TestOwner owner(dir_.str());
    StdoutCapture output;
    startRun(owner);
    ASSERT_TRUE(owner.waitForEnd());
    EXPECT_TRUE(owner.list.empty());
    EXPECT_EQ(owner.redraws, 1);
    EXPECT_EQ(output.text(), "");
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(ConversionRunTest, SubfolderPhotosGetTheirKmlBesideThem) {
    copyPhoto("be_north_east.jpg", "a/b/deep.jpg");
    copyPhoto("be_north_east.jpg", "top.jpg");
    TestOwner owner(dir_.str(), true);
    startRun(owner);
    ASSERT_TRUE(owner.waitForEnd());
    EXPECT_TRUE(fs::exists(dir_.path() / "a/b/deep.kml"));
    EXPECT_TRUE(fs::exists(dir_.path() / "top.kml"));
}

TEST_F(ConversionRunTest, SameBaseNameLeavesTheLaterPhotosPlacemark) {
    const std::string first = copyPhoto("be_north_east.jpg", "a.jpg");
    const std::string second = copyPhoto("le_south_west.jpg", "a.jpeg");
    TestOwner owner(dir_.str());
    startRun(owner);
    ASSERT_TRUE(owner.waitForEnd());
    ASSERT_EQ(owner.list.size(), 2u);
    EXPECT_TRUE(owner.list[0].success);
    EXPECT_TRUE(owner.list[1].success);
    const std::string kml = readFile(dir_.path() / "a.kml");
    const std::string later = fs::path(owner.list[1].file).filename().string();
    EXPECT_NE(kml.find("/" + later + "<br>"), std::string::npos) << kml;
}

TEST_F(ConversionRunTest, ReadOnlyFolderFailsWritesButReachesEveryPhoto) {
    const std::string good = copyPhoto("be_north_east.jpg", "good.jpg");
    const std::string noGps = copyPhoto("no_gps.jpg", "plain.jpg");
    const auto before = snapshotPhotos();
    // Root passes permission bits: for root the immutable attribute stops the writes. A normal
    // user, who may not set that attribute, is stopped by the folder's permission bits (which
    // the temporary folder's removal gives back).
    const bool immutable = ::geteuid() == 0;
    if (immutable) {
        if (std::system(("chattr +i '" + dir_.str() + "' 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "chattr +i is not available here";
        }
    } else {
        fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    }
    TestOwner owner(dir_.str());
    StdoutCapture output;
    startRun(owner);
    const bool ended = owner.waitForEnd();
    if (immutable) {
        std::system(("chattr -i '" + dir_.str() + "'").c_str());
    }
    ASSERT_TRUE(ended);
    const std::string reason = "Datei „" + (dir_.path() / "good.kml").string() +
                               "“ kann nicht angelegt werden: Zugriff verweigert";
    EXPECT_EQ(record(owner, good).message.toStdString(), "Fehler beim Verarbeiten: " + reason);
    EXPECT_EQ(record(owner, noGps).message, kStatusNoGeoData);
    EXPECT_EQ(output.text(), "Fehler beim Verarbeiten von " + good + ": " + reason + "\n");
    EXPECT_EQ(snapshotPhotos(), before);
}

TEST_F(ConversionRunTest, PhotoRemovedAfterListingFailsAndRunGoesOn) {
    const std::string gone = copyPhoto("be_north_east.jpg", "gone.jpg");
    const std::string stays = copyPhoto("be_north_east.jpg", "stays.jpg");
    TestOwner owner(dir_.str());
    // Hold the worker until the photo is gone, so the removal falls between listing and reading.
    WorkerGate gate(owner.worker);
    StdoutCapture output;
    startRun(owner);
    fs::remove(gone);
    gate.release();
    ASSERT_TRUE(owner.waitForEnd());
    const std::string reason =
        "Datei „" + gone + "“ kann nicht geöffnet werden: Datei oder Verzeichnis nicht gefunden";
    EXPECT_EQ(record(owner, gone).message.toStdString(), "Fehler beim Verarbeiten: " + reason);
    EXPECT_TRUE(record(owner, stays).success);
    EXPECT_EQ(output.text(), "Fehler beim Verarbeiten von " + gone + ": " + reason + "\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "gone.kml"));
}

TEST_F(ConversionRunTest, SecondStartSupersedesTheRunningRun) {
    TempDir other;
    for (int i = 0; i < 50; ++i) {
        copyPhoto("be_north_east.jpg", "old" + std::to_string(i) + ".jpg");
    }
    for (int i = 0; i < 5; ++i) {
        fs::copy_file(kPhotos / "be_north_east.jpg",
                      other.path() / ("new" + std::to_string(i) + ".jpg"));
    }
    TestOwner owner(dir_.str());
    {
        WorkerGate gate(owner.worker);
        startRun(owner);
        owner.folder = other.str();
        startRun(owner);
    }
    ASSERT_TRUE(owner.waitForEnd());
    owner.worker.waitUntilIdle();
    QCoreApplication::processEvents();
    ASSERT_EQ(owner.list.size(), 5u);
    for (const ProcessedFile& file : owner.list) {
        EXPECT_TRUE(file.file.starts_with(other.str())) << file.file;
        EXPECT_EQ(file.message, kStatusSuccess);
    }
    EXPECT_EQ(owner.ended, 1);
    // The superseded run stopped before its first photo.
    EXPECT_EQ(kmlFilesIn(dir_.path()), 0);
}

TEST_F(ConversionRunTest, RestartsDuringARunKeepOnlyTheLastRunsRecords) {
    // Enough photos that a run, many photos at a time on every core, is still going when the
    // owner's thread has seen a few of its outcomes.
    constexpr int kPhotos = 3000;
    for (int i = 0; i < kPhotos; ++i) {
        copyPhoto(i % 2 == 0 ? "be_north_east.jpg" : "no_gps.jpg",
                  "p" + std::to_string(i) + ".jpg");
    }
    TestOwner owner(dir_.str());
    for (int start = 0; start < 5; ++start) {
        // A run that ended before this start (on a very slow owner's thread) has rightly ended;
        // only ends after the last start are counted, and a superseded run must never end.
        owner.ended = 0;
        startRun(owner);
        while (owner.redraws < 3 * (start + 1)) {
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(owner.waitForEnd());
    owner.worker.waitUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.ended, 1);
    ASSERT_EQ(owner.list.size(), static_cast<std::size_t>(kPhotos));
    for (const ProcessedFile& file : owner.list) {
        EXPECT_NE(file.message, kStatusPending) << file.file;
    }
}

// A run that has finished its file work, its outcomes handed over but not yet applied, is
// superseded by a start over another folder, whose photos have other names and outcomes: the
// hand-over of the stopped run finds the new run's list and must leave it alone. The new run is
// held at the worker until that hand-over has been through the event loop.
TEST_F(ConversionRunTest, OutcomesOfAStoppedRunNeverReachTheNextRunsList) {
    for (int i = 0; i < 3; ++i) {
        copyPhoto("be_north_east.jpg", "old" + std::to_string(i) + ".jpg");
    }
    TempDir other;
    for (int i = 0; i < 3; ++i) {
        fs::copy_file(kPhotos / "no_gps.jpg", other.path() / ("new" + std::to_string(i) + ".jpg"));
    }
    TestOwner owner(dir_.str());
    startRun(owner);
    // Every photo finished, its outcome waiting in a hand-over that the event loop has not run.
    owner.worker.waitUntilIdle();
    ASSERT_EQ(kmlFilesIn(dir_.path()), 3);
    ASSERT_EQ(owner.redraws, 1);
    {
        WorkerGate gate(owner.worker);
        owner.folder = other.str();
        startRun(owner);
        ASSERT_EQ(owner.list.size(), 3u);
        QCoreApplication::processEvents();
        for (const ProcessedFile& file : owner.list) {
            EXPECT_EQ(file.outcome, Outcome::Pending) << file.file;
            EXPECT_EQ(file.message, kStatusPending) << file.file;
            EXPECT_FALSE(file.placemark) << file.file;
        }
        EXPECT_EQ(owner.redraws, 2);  // the two starts'
        EXPECT_EQ(owner.ended, 0);
    }
    ASSERT_TRUE(owner.waitForEnd());
    owner.worker.waitUntilIdle();
    QCoreApplication::processEvents();
    ASSERT_EQ(owner.list.size(), 3u);
    for (const ProcessedFile& file : owner.list) {
        EXPECT_TRUE(file.file.starts_with(other.str())) << file.file;
        EXPECT_EQ(file.outcome, Outcome::NoGeoData) << file.file;
        EXPECT_EQ(file.message, kStatusNoGeoData) << file.file;
        EXPECT_FALSE(file.placemark) << file.file;
    }
    EXPECT_EQ(owner.ended, 1);
    EXPECT_EQ(owner.redraws, 5);  // the two starts' and one per photo of the new run
}

TEST_F(ConversionRunTest, OwnerGoingAwayStopsTheRun) {
    for (int i = 0; i < 20; ++i) {
        copyPhoto("be_north_east.jpg", "p" + std::to_string(i) + ".jpg");
    }
    {
        TestOwner owner(dir_.str());
        // Held until the owner's end has stopped the run: the owner's redraw callback keeps the
        // gate, and goes after the stop and before the queue is waited for.
        owner.onRedraw = [gate = std::make_shared<WorkerGate>(owner.worker)] {};
        startRun(owner);
    }
    QCoreApplication::processEvents();  // pending deliveries must find nobody
    EXPECT_EQ(kmlFilesIn(dir_.path()), 0);

    // Going away in the middle of a run: the photo in hand may be finished, nothing more.
    {
        TestOwner owner(dir_.str());
        startRun(owner);
        while (owner.redraws < 2) {
            QCoreApplication::processEvents();
        }
    }
    // The owner's end waited for its worker.
    QCoreApplication::processEvents();
}

TEST_F(ConversionRunTest, ListingFailureLeavesListEmptyAndStartsNothing) {
    TestOwner owner((dir_.path() / "missing").string());
    owner.list.push_back({"/old/record.jpg"});
    EXPECT_THROW(startRun(owner), FileError);
    EXPECT_TRUE(owner.list.empty());
    EXPECT_EQ(owner.redraws, 0);
}

struct CheckCase {
    const char* name;
    std::function<std::string(const fs::path&)> prepare;  // gives the folder path to check
    std::string expected;                                 // "" when the run starts
};

TEST_F(ConversionRunTest, FolderChecksGiveTheirMessages) {
    const CheckCase cases[] = {
        {"empty", [](const fs::path&) { return std::string(); },
         "Bitte wählen Sie zuerst ein Verzeichnis aus."},
        {"missing", [](const fs::path& d) { return (d / "missing").string(); },
         "Das ausgewählte Verzeichnis existiert nicht."},
        {"plainFile",
         [](const fs::path& d) {
             testing::writeFile(d / "file", "x");
             return (d / "file").string();
         },
         "Das ausgewählte Verzeichnis existiert nicht."},
        {"danglingLink",
         [](const fs::path& d) {
             fs::create_symlink(d / "nowhere", d / "dangling");
             return (d / "dangling").string();
         },
         "Das ausgewählte Verzeichnis existiert nicht."},
        {"linkToFolder",
         [](const fs::path& d) {
             fs::create_directory(d / "real");
             fs::create_directory_symlink(d / "real", d / "link");
             return (d / "link").string();
         },
         ""},
        {"linkLoop",
         [](const fs::path& d) {
             fs::create_symlink(d / "loop", d / "loop");
             return (d / "loop").string();
         },
         "Auf das ausgewählte Verzeichnis kann nicht zugegriffen werden.\nFehler: Verzeichnis "
         "„LOOP“ kann nicht geprüft werden: Zu viele Ebenen symbolischer Verknüpfungen"},
    };
    for (const CheckCase& c : cases) {
        TempDir dir;
        TestOwner owner(c.prepare(dir.path()));
        owner.list.push_back({"/old/record.jpg"});
        const std::optional<std::string> message = checkFolderAndStartRun(owner);
        std::string expected = c.expected;
        if (const auto at = expected.find("LOOP"); at != std::string::npos) {
            expected.replace(at, 4, owner.folder);
        }
        if (expected.empty()) {
            EXPECT_FALSE(message) << c.name << ": " << *message;
            EXPECT_TRUE(owner.waitForEnd()) << c.name;
            EXPECT_TRUE(owner.list.empty()) << c.name;
        } else {
            ASSERT_TRUE(message) << c.name;
            EXPECT_EQ(*message, expected) << c.name;
            EXPECT_EQ(owner.list.size(), 1u) << c.name << ": a failed check changes nothing";
        }
    }
}

}  // namespace
}  // namespace fotokml

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
