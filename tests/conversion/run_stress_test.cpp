// Runs started over and over while one goes on, from outside and from inside a redraw, and owners
// that go away in the middle of a run: no crash, no record set by a superseded run, and never two
// writes to one KML file at once.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>
#include <memory>
#include <random>

#include "fault_test_support.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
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

// Enough photos that the run, many photos at a time on every core, cannot end before the owner's
// thread has seen a few outcomes.
constexpr int kManyPhotos = 3000;

TEST(RunStress, OwnerDestroyedDuringARunStopsIt) {
    TempDir root;
    const fs::path folder = folderOf(root, "pos", "be_north_east.jpg", kManyPhotos);
    auto owner = std::make_unique<TestOwner>(folder.string());
    ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
    QElapsedTimer timer;
    timer.start();
    // Until some outcomes have arrived, so that more are on their way.
    while (owner->redraws < 4 && timer.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_GE(owner->redraws, 4);
    // Stops the run and waits for the photo in hand: the owner's worker goes with it.
    owner.reset();
    const int writtenAtTheEnd = kmlFilesIn(folder);
    processEventsFor(50);

    // Nothing is written after the owner's end, and the run did not go on to the last photo.
    EXPECT_LT(writtenAtTheEnd, kManyPhotos);
    EXPECT_EQ(kmlFilesIn(folder), writtenAtTheEnd);
}

TEST(RunStress, OwnerDestroyedFromItsOwnRedrawWithOutcomesPending) {
    TempDir root;
    const fs::path folder = folderOf(root, "pos", "be_north_east.jpg", kManyPhotos);
    auto* owner = new TestOwner(folder.string());
    bool destroyed = false;
    owner->onRedraw = [&] {
        if (owner->redraws == 3 && !destroyed) {
            destroyed = true;
            // Deleted from the event loop right after this delivery, while the worker goes on.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [owner] { delete owner; }, Qt::QueuedConnection);
        }
    };
    ASSERT_EQ(checkFolderAndStartRun(*owner), std::nullopt);
    QElapsedTimer timer;
    timer.start();
    while (!destroyed && timer.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_TRUE(destroyed);
    processEventsFor(50);
    EXPECT_LT(kmlFilesIn(folder), kManyPhotos);
}

}  // namespace
}  // namespace fotokml
