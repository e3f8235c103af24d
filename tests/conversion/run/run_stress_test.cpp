// Runs started over and over while one goes on, from outside and from inside a redraw, and owners
// that go away in the middle of a run: no crash, no record set by a superseded run, never two
// writes to one KML file at once, and every run that is stopped ends. Where a test must stop a
// run at a known photo, a gate holds that photo's open.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conversion/files/listing.h"
#include "conversion/kml/kml_file.h"
#include "conversion/kml/number_text.h"
#include "conversion/local_date_time.h"
#include "fault_test_support.h"
#include "open_gate.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::GateOpener;
using testing::OpenGate;
using testing::TempDir;
using testing::TestOwner;

void processEventsFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

fs::path folderOf(const TempDir& root, const char* name, const char* fixture, int photos) {
    const fs::path folder = root.path() / name;
    fs::create_directory(folder);
    for (int i = 0; i < photos; ++i) {
        fs::copy_file(testing::kPhotoFixtures / fixture,
                      folder / (std::string(name) + std::to_string(i) + ".jpg"));
    }
    return folder;
}

int kmlFilesIn(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().extension() == ".kml" ? 1 : 0;
    }
    return count;
}

// Watches folders through inotify: counts the KML files put in place (created under their name or
// renamed to it) and, per KML file, how many opens by name are not closed yet. The run writes a
// KML file unnamed and gives it its name when it is complete, so it never opens one by name.
class KmlWriteWatch {
  public:
    KmlWriteWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    KmlWriteWatch(const KmlWriteWatch&) = delete;
    KmlWriteWatch& operator=(const KmlWriteWatch&) = delete;
    ~KmlWriteWatch() { ::close(fd_); }

    bool watch(const fs::path& folder) {
        const int wd =
            ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE | IN_CREATE | IN_MOVED_TO);
        folders_[wd] = folder;
        return wd >= 0;
    }

    // Reads the events that have come; call it often enough that the kernel's queue never fills.
    void drain() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) {
                return;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                overflowed_ = overflowed_ || (event->mask & IN_Q_OVERFLOW) != 0;
                if (event->len == 0 || !std::string(event->name).ends_with(".kml")) {
                    continue;
                }
                const std::string file = (folders_[event->wd] / event->name).string();
                if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                    ++writes_;
                } else if ((event->mask & IN_OPEN) != 0) {
                    maxOpen_ = std::max(maxOpen_, ++open_[file]);
                } else if ((event->mask & IN_CLOSE) != 0) {
                    --open_[file];
                }
            }
        }
    }

    int maxOpenAtOnce() const { return maxOpen_; }
    int writes() const { return writes_; }
    bool overflowed() const { return overflowed_; }

  private:
    int fd_;
    std::map<int, fs::path> folders_;
    std::map<std::string, int> open_;
    int maxOpen_ = 0;
    int writes_ = 0;
    bool overflowed_ = false;
};

TEST(RunStress, ManyStartsInARowLeaveOnlyTheLastRunsOutcomes) {
    TempDir root;
    // Photos of one folder all have a position, those of the other none, so an outcome that
    // lands in the wrong run's list shows.
    const fs::path withPosition = folderOf(root, "pos", "be_north_east.jpg", 40);
    const fs::path withoutPosition = folderOf(root, "none", "no_gps.jpg", 40);
    KmlWriteWatch watch;
    ASSERT_TRUE(watch.watch(withPosition));

    TestOwner owner;
    bool expectPositions = true;
    int leaks = 0;
    owner.onRedraw = [&] {
        for (const ProcessedFile& record : owner.list) {
            const bool wrong = expectPositions ? record.outcome == Outcome::NoGeoData
                                               : record.outcome == Outcome::Written;
            leaks += wrong || testing::isFailure(record) ? 1 : 0;
        }
        watch.drain();
    };

    std::mt19937 random(5);
    for (int start = 0; start < 60; ++start) {
        expectPositions = random() % 3 != 0;
        owner.folder = (expectPositions ? withPosition : withoutPosition).string();
        ASSERT_EQ(checkFolderAndStartRun(owner), std::nullopt);
        ASSERT_EQ(owner.list.size(), 40u);
        // Between two presses: nothing, a few events, or long enough for some photos.
        processEventsFor(static_cast<int>(random() % 4) * static_cast<int>(random() % 6));
        watch.drain();
    }
    expectPositions = true;
    owner.folder = withPosition.string();
    owner.ended = 0;
    ASSERT_TRUE(testing::runToEnd(owner));
    owner.worker.waitUntilIdle();
    processEventsFor(50);
    watch.drain();

    EXPECT_EQ(leaks, 0);
    EXPECT_EQ(owner.ended, 1);
    for (const ProcessedFile& record : owner.list) {
        EXPECT_EQ(record.message, kStatusSuccess) << record.file;
        EXPECT_EQ(fs::path(record.file).parent_path(), withPosition);
    }
    EXPECT_FALSE(watch.overflowed());
    EXPECT_GE(watch.writes(), 40);
    EXPECT_EQ(watch.maxOpenAtOnce(), 0);
    EXPECT_EQ(kmlFilesIn(withoutPosition), 0);
}

TEST(RunStress, StartFromInsideARedrawSupersedesTheRunningRun) {
    TempDir root;
    const fs::path folder = folderOf(root, "pos", "be_north_east.jpg", 30);
    TestOwner owner(folder.string());
    int restarts = 0;
    owner.onRedraw = [&] {
        // The third redraw of every run but the last starts anew, from within the run's delivery.
        if (owner.redraws % 3 == 0 && restarts < 5) {
            ++restarts;
            ASSERT_EQ(checkFolderAndStartRun(owner), std::nullopt);
        }
    };
    ASSERT_TRUE(testing::runToEnd(owner));
    processEventsFor(50);

    EXPECT_EQ(restarts, 5);
    EXPECT_EQ(owner.ended, 1);
    ASSERT_EQ(owner.list.size(), 30u);
    for (const ProcessedFile& record : owner.list) {
        EXPECT_EQ(record.message, kStatusSuccess) << record.file;
    }
}

// A long list, as a photographer's archive gives one.
constexpr int kManyPhotos = 3000;
// The photos at the top of the list, which pass the gate; the others wait at their opens until
// the owner's end has stopped the run.
constexpr std::size_t kPassingPhotos = 8;

// The first kPassingPhotos photos of `folder` in the order in which a run over it lists them.
std::set<fs::path> firstPhotosListed(const fs::path& folder) {
    const std::vector<ProcessedFile> listed = listFilesRecursively(folder.string(), false);
    std::set<fs::path> first;
    for (std::size_t i = 0; i < std::min(kPassingPhotos, listed.size()); ++i) {
        first.insert(listed[i].file);
    }
    return first;
}

// Whether the owner's list begins with `photos`, in any order.
bool listBeginsWith(const TestOwner& owner, const std::set<fs::path>& photos) {
    std::set<fs::path> first;
    for (std::size_t i = 0; i < std::min(photos.size(), owner.list.size()); ++i) {
        first.insert(owner.list[i].file);
    }
    return first == photos;
}

// A folder of kManyPhotos photos whose photos after the first ones listed are held at their opens.
// Declared before the owner, whose opener refers to its gate.
struct HeldFolder {
    TempDir root;
    const fs::path folder = folderOf(root, "pos", "be_north_east.jpg", kManyPhotos);
    const std::set<fs::path> passing = firstPhotosListed(folder);
    OpenGate gate{[this](const fs::path& file) {
        return file.extension() == ".jpg" && !passing.contains(file);
    }};
};

// The photos after the top of the list are held at their opens: the run cannot reach its last
// photo before the owner goes, however fast the file work or slow the owner's thread. Their
// outcomes are on their way when the owner goes; its run handle stops the run, the opener that
// its redraw callback keeps lets the held photos go on, and its worker waits for them.
TEST(RunStress, OwnerDestroyedDuringARunStopsIt) {
    HeldFolder held;
    if (held.gate.unavailable()) {
        GTEST_SKIP() << *held.gate.unavailable();
    }
    ASSERT_TRUE(held.gate.watch(held.folder)) << *held.gate.unavailable();
    auto owner = std::make_unique<TestOwner>(held.folder.string());
    owner->onRedraw = [opener = std::make_shared<GateOpener>(held.gate)] {};
    ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
    ASSERT_TRUE(listBeginsWith(*owner, held.passing));
    QElapsedTimer timer;
    timer.start();
    // Until some outcomes have arrived, so that more are on their way.
    while (owner->redraws < 4 && timer.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_GE(owner->redraws, 4);
    ASSERT_TRUE(held.gate.waitForHeld(1));
    // Stops the run and waits for the photos in hand: the owner's worker goes with it.
    owner.reset();
    const int writtenAtTheEnd = kmlFilesIn(held.folder);
    processEventsFor(50);

    // Nothing is written after the owner's end, and the run did not go on to the last photo.
    EXPECT_LT(writtenAtTheEnd, kManyPhotos);
    EXPECT_EQ(kmlFilesIn(held.folder), writtenAtTheEnd);
}

TEST(RunStress, OwnerDestroyedFromItsOwnRedrawWithOutcomesPending) {
    HeldFolder held;
    if (held.gate.unavailable()) {
        GTEST_SKIP() << *held.gate.unavailable();
    }
    ASSERT_TRUE(held.gate.watch(held.folder)) << *held.gate.unavailable();
    auto* owner = new TestOwner(held.folder.string());
    bool destroyed = false;
    owner->onRedraw = [&, opener = std::make_shared<GateOpener>(held.gate)] {
        if (owner->redraws == 3 && !destroyed) {
            destroyed = true;
            // Deleted from the event loop right after this delivery, while the worker goes on.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [owner] { delete owner; }, Qt::QueuedConnection);
        }
    };
    ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
    ASSERT_TRUE(listBeginsWith(*owner, held.passing));
    QElapsedTimer timer;
    timer.start();
    while (!destroyed && timer.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_TRUE(destroyed);
    processEventsFor(50);
    EXPECT_LT(kmlFilesIn(held.folder), kManyPhotos);
}

// Ends the test process when a step does not end in time, after `beforeExit`. A run that never
// ends holds its owner's file worker, and an owner whose worker is held cannot even be destroyed:
// without this the test would sit until its time-out and say nothing about where it stuck.
class HangWatch {
  public:
    HangWatch(std::chrono::seconds limit, std::string what, std::function<void()> beforeExit)
        : thread_([this, limit, what = std::move(what), beforeExit = std::move(beforeExit)] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, limit, [this] { return over_; })) {
                  std::fprintf(stderr, "%s: did not end within %lld s\n", what.c_str(),
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  beforeExit();
                  std::_Exit(EXIT_FAILURE);
              }
          }) {}
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;
    ~HangWatch() {
        {
            const std::lock_guard lock(mutex_);
            over_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool over_ = false;
    std::thread thread_;  // last: it waits on the members above
};

// A tmpfs mounted on a fresh folder for the life of the object, where the test may mount one (as
// root), else the plain folder. A tmpfs lists a folder's entries in the order in which they were
// made (newest first), so photos made one after another lie together in the run's list, as a
// camera's photos do; other file systems may list them in the order of a hash of their names.
class CreationOrderFolder {
  public:
    CreationOrderFolder() {
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=32m") == 0;
    }
    CreationOrderFolder(const CreationOrderFolder&) = delete;
    CreationOrderFolder& operator=(const CreationOrderFolder&) = delete;
    ~CreationOrderFolder() { unmount(); }
    const fs::path& path() const { return dir_.path(); }

    // Also for a process that ends without its destructors: the mount would outlive it.
    void unmount() {
        if (mounted_.exchange(false)) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }

  private:
    TempDir dir_;
    std::atomic<bool> mounted_ = false;
};

// For each KML file, the photos that write it.
using KmlWriters = std::map<std::string, std::vector<std::string>>;

// The document that `photo` (a copy of be_north_east.jpg) writes with the marker number that
// `kml` holds: equal to `kml` when `kml` is that photo's KML file, whole.
std::string documentOf(const std::string& photo, const std::string& kml) {
    static const LocalDateTime kCaptureTime =
        *LocalDateTime::fromFieldsWithCarry(2023, 7, 14, 16, 5, 9);
    constexpr std::string_view kMarker = "id=\"draw_marker_";
    const std::size_t at = kml.find(kMarker);
    if (at == std::string::npos) {
        return {};
    }
    const int marker = std::atoi(kml.c_str() + at + kMarker.size());
    return detail::kmlDocument(photo, kCaptureTime, marker, 48.5, 11.0);
}

// Every KML file in `folder` belongs to a photo and is, byte for byte, the document of one of the
// photos that write it; no temporary file is left.
void expectOnlyWholeKmlFiles(const fs::path& folder, const KmlWriters& writers) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        EXPECT_FALSE(entry.path().filename().string().starts_with(".fotokml-"))
            << "temporary file left: " << path;
        if (entry.path().extension() != ".kml") {
            continue;
        }
        const auto at = writers.find(path);
        if (at == writers.end()) {
            ADD_FAILURE() << "KML file of no photo: " << path;
            continue;
        }
        const std::string kml = testing::readFile(entry.path());
        EXPECT_TRUE(
            std::any_of(at->second.begin(), at->second.end(),
                        [&](const std::string& photo) { return documentOf(photo, kml) == kml; }))
            << "not whole: " << path;
    }
}

// After a run that ended: every photo is written, and each KML file holds the placemark of the
// last photo in list order that writes it.
void expectCompleteRun(const TestOwner& owner, const KmlWriters& writers) {
    std::map<std::string, std::string> lastWriter;
    for (const ProcessedFile& record : owner.list) {
        EXPECT_EQ(record.outcome, Outcome::Written) << record.file;
        lastWriter[kmlPath(record.file)] = record.file;
    }
    EXPECT_EQ(lastWriter.size(), writers.size());
    for (const auto& [kml, photo] : lastWriter) {
        ASSERT_TRUE(fs::exists(kml)) << kml;
        const std::string text = testing::readFile(kml);
        EXPECT_EQ(text, documentOf(photo, text)) << kml;
    }
}

// Runs the owner's event loop until `redraws` outcomes have been applied in all, or the run has
// ended, or 60 seconds have passed.
void waitForRedraws(const TestOwner& owner, int redraws) {
    QElapsedTimer timer;
    timer.start();
    while (owner.redraws < redraws && owner.ended == 0 && timer.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The ways an owner stops a run: a new start from within the delivery of an outcome or between
// two deliveries, an interruption (the batch command's signals), and its own end, between two
// deliveries or right after the one under way.
enum class StopWay {
    StartFromRedraw,
    StartBetweenDeliveries,
    Interruption,
    OwnerDestroyed,
    OwnerDestroyedAfterRedraw,
};
constexpr int kStopWays = 5;
constexpr const char* kStopWayNames[kStopWays] = {
    "a new start from a redraw", "a new start between deliveries", "an interruption",
    "the owner's end", "the owner's end after a redraw"};

// Photos whose KML files share a name, as a camera and an editor leave them side by side
// ("t0.jpg", "t0.jpeg", "T0.JPG": one name without letter case, as on a case-insensitive disk),
// are converted one after the other, each waiting for the one before it. Runs over hundreds of
// such triples are stopped at random moments in each way an owner stops a run: every run ends,
// and every KML file on disk is whole. The choices are random; the seed is printed, and
// FOTOKML_STRESS_SEED repeats them.
TEST(RunStress, StopsAtRandomMomentsWhilePhotosOfOneKmlFileWaitForEachOther) {
    const char* const seedText = std::getenv("FOTOKML_STRESS_SEED");
    const auto seed = seedText != nullptr ? static_cast<std::uint32_t>(std::stoul(seedText))
                                          : std::random_device{}();
    std::printf("FOTOKML_STRESS_SEED=%u\n", static_cast<unsigned>(seed));
    std::fflush(stdout);
    SCOPED_TRACE("FOTOKML_STRESS_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    CreationOrderFolder folder;
    constexpr int kTriples = 300;
    KmlWriters writers;
    for (int i = 0; i < kTriples; ++i) {
        const std::string number = std::to_string(i);
        for (const std::string& name :
             {"t" + number + ".jpg", "t" + number + ".jpeg", "T" + number + ".JPG"}) {
            const fs::path photo = folder.path() / name;
            fs::copy_file(testing::kPhotoFixtures / "be_north_east.jpg", photo);
            writers[kmlPath(photo.string())].push_back(photo.string());
        }
    }
    const auto photos = testing::photoStates(folder.path());
    // Up to two thirds of the photos' outcomes before a stop.
    const auto outcomesBeforeStop = [&random] { return 1 + static_cast<int>(random() % 600); };

    for (int iteration = 0; iteration < 60; ++iteration) {
        const int way = static_cast<int>(random() % kStopWays);
        const int stopAfter = outcomesBeforeStop();
        const int restarts = 1 + static_cast<int>(random() % 3);
        if (random() % 2 == 0) {
            // Half of the runs write new KML files, the others replace those of the run before.
            for (const auto& [kml, writing] : writers) {
                fs::remove(kml);
            }
        }
        const std::string what = "iteration " + std::to_string(iteration) + ", stopped by " +
                                 kStopWayNames[way] + " after " + std::to_string(stopAfter) +
                                 " outcomes, FOTOKML_STRESS_SEED=" + std::to_string(seed);
        SCOPED_TRACE(what);
        const HangWatch watch(std::chrono::seconds(120), what, [&folder] { folder.unmount(); });
        auto owner = std::make_unique<TestOwner>(folder.path().string());

        switch (static_cast<StopWay>(way)) {
            case StopWay::StartFromRedraw: {
                int left = restarts;
                int nextStop = stopAfter;
                owner->onRedraw = [&] {
                    if (left > 0 && owner->redraws >= nextStop) {
                        --left;
                        nextStop = owner->redraws + outcomesBeforeStop();
                        ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
                    }
                };
                ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
                if (!owner->waitForEnd(60'000)) {
                    // Its worker is held for good: destroying the owner would wait for it.
                    owner.release();
                    FAIL() << "the last run did not end";
                }
                expectCompleteRun(*owner, writers);
                break;
            }
            case StopWay::StartBetweenDeliveries: {
                ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
                for (int i = 0; i < restarts; ++i) {
                    waitForRedraws(*owner,
                                   owner->redraws + (i == 0 ? stopAfter : outcomesBeforeStop()));
                    owner->ended = 0;
                    ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
                }
                if (!owner->waitForEnd(60'000)) {
                    owner.release();
                    FAIL() << "the last run did not end";
                }
                expectCompleteRun(*owner, writers);
                break;
            }
            case StopWay::Interruption: {
                ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
                waitForRedraws(*owner, stopAfter);
                // Waits for the photos in hand, then applies every outcome there is.
                owner->run.interrupt();
                for (const ProcessedFile& record : owner->list) {
                    EXPECT_TRUE(record.outcome == Outcome::Written ||
                                record.outcome == Outcome::Pending)
                        << record.file;
                    if (record.outcome == Outcome::Written) {
                        EXPECT_TRUE(fs::exists(kmlPath(record.file))) << record.file;
                    }
                }
                break;
            }
            case StopWay::OwnerDestroyed: {
                ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
                waitForRedraws(*owner, stopAfter);
                // Stops the run and waits for its worker, which finishes the photos in hand.
                owner.reset();
                break;
            }
            case StopWay::OwnerDestroyedAfterRedraw: {
                TestOwner* const raw = owner.release();
                bool deleting = false;
                bool destroyed = false;
                const auto destroy = [raw, &destroyed] {
                    delete raw;
                    destroyed = true;
                };
                raw->onRedraw = [&] {
                    if (raw->redraws >= stopAfter && !deleting) {
                        deleting = true;
                        // From the event loop, right after the delivery under way.
                        QMetaObject::invokeMethod(QCoreApplication::instance(), destroy,
                                                  Qt::QueuedConnection);
                    }
                };
                ASSERT_EQ(checkFolderAndStartRun(*raw), std::nullopt);
                QElapsedTimer timer;
                timer.start();
                while (!destroyed && timer.elapsed() < 60'000) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    if (!destroyed && !deleting && raw->ended > 0) {
                        deleting = true;  // the run was over before the stop was due
                        destroy();
                    }
                }
                ASSERT_TRUE(destroyed) << "the owner was not destroyed";
                break;
            }
        }
        expectOnlyWholeKmlFiles(folder.path(), writers);
        EXPECT_EQ(testing::photoStates(folder.path()), photos);
        if (HasFailure()) {
            return;  // the trace names the iteration; the ones after it would bury it
        }
    }
}

// Two photos that write one KML file: `first` (be_north_east.jpg) and, after it in the list,
// `second` (le_south_west.jpg), whose KML name differs from that of `first` at most as a
// case-insensitive file system lets names differ and still be one.
struct OneKmlFilePair {
    const char* name;
    const char* first;
    const char* second;
};

void PrintTo(const OneKmlFilePair& pair, std::ostream* out) {
    *out << pair.first << " then " << pair.second;
}

class OneKmlFileStop : public ::testing::TestWithParam<OneKmlFilePair> {};

// The later photo of one KML file is begun only to wait, its file work not begun, until the
// earlier one is finished. A stop that comes while it waits ends it there: the earlier photo is
// finished, the later one is never read and writes nothing, and the KML file holds the earlier
// photo's placemark. The gate holds the earlier photo at its open; the open of a third photo,
// after the two in the list, shows that the later one has been begun, as the photos of a folder
// are begun in list order.
TEST_P(OneKmlFileStop, StopWhileTheLaterPhotoWaitsLeavesItUnread) {
    const OneKmlFilePair& pair = GetParam();
    TempDir dir;
    const fs::path first = dir.path() / pair.first;
    const fs::path second = dir.path() / pair.second;
    const fs::path third = dir.path() / "z.jpg";
    fs::copy_file(testing::kPhotoFixtures / "be_north_east.jpg", first);
    fs::copy_file(testing::kPhotoFixtures / "le_south_west.jpg", second);
    fs::copy_file(testing::kPhotoFixtures / "le_south_west.jpg", third);
    const auto photos = testing::photoStates(dir.path());

    TestOwner owner;
    for (const fs::path& photo : {first, second, third}) {
        owner.list.push_back({photo.string()});
    }
    // Declared after the owner: it goes first, and lets the held open through before the owner's
    // worker waits for it.
    OpenGate gate([&first](const fs::path& file) { return file == first; });
    if (gate.unavailable()) {
        GTEST_SKIP() << *gate.unavailable();
    }
    ASSERT_TRUE(gate.watch(dir.path())) << *gate.unavailable();

    processImages(owner);
    ASSERT_TRUE(gate.waitForOpen(first));
    ASSERT_TRUE(gate.waitForOpen(third));
    owner.run.stop();
    gate.release();
    owner.worker.waitUntilIdle();

    EXPECT_EQ(gate.opens(second), 0) << "the later photo was read after the stop";
    std::set<std::string> kmlFiles;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".kml") {
            kmlFiles.insert(entry.path().string());
        }
    }
    EXPECT_EQ(kmlFiles, (std::set<std::string>{kmlPath(first.string()), kmlPath(third.string())}));
    const std::string kml = testing::readFile(kmlPath(first.string()));
    EXPECT_NE(kml.find("<coordinates>" + numberText(11.0) + "," + numberText(48.5) + ",0<"),
              std::string::npos)
        << kml;
    EXPECT_EQ(testing::photoStates(dir.path()), photos);
}

INSTANTIATE_TEST_SUITE_P(
    NamePairs, OneKmlFileStop,
    ::testing::Values(OneKmlFilePair{"sameName", "a.jpg", "a.jpeg"},
                      OneKmlFilePair{"letterCase", "a.jpg", "A.JPEG"},
                      // Ä1.jpg and ä1.jpeg: one letter after Unicode case folding.
                      OneKmlFilePair{"letterCaseBeyondAscii", "\u00C41.jpg", "\u00E41.jpeg"},
                      // A precomposed and a decomposed é.
                      OneKmlFilePair{"composedAndDecomposed", "\u00E9.jpg", "e\u0301.jpeg"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fotokml
