// The pipeline's threads: how many it starts and adds, and that their number never changes what
// a run converts, in which order its outcomes come, or that a stop ends it. The photos' demand for
// threads is told by a stand-in, so that nothing here depends on how long anything takes.

#include "conversion/run/photo_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "conversion/run/thread_demand.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::TempDir;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

// Photos that, after each photo, ask for `threads` threads.
class AskingDemand final : public PhotoDemand {
  public:
    explicit AskingDemand(std::size_t threads) : threads_(threads) {}
    void photoBegins() override {}
    std::optional<std::size_t> photoEnds() override { return threads_; }

  private:
    std::size_t threads_;
};

// Threads as the stand-in asks, whether they pay off or not (that depends on time).
ThreadDemand asking(std::size_t startingThreads, std::size_t threads) {
    return {startingThreads, [threads] { return std::make_unique<AskingDemand>(threads); }, false};
}

// `perFolder` photos in each of three folders, every other one with a position ("geo-N.jpg") and
// the rest without ("plain-N.jpg").
PhotoListing makePhotos(const TempDir& dir, int perFolder) {
    for (const char* folder : {"2023-01", "2023-02", "2023-03"}) {
        fs::create_directory(dir.path() / folder);
        for (int i = 0; i < perFolder; ++i) {
            const bool geo = i % 2 == 0;
            fs::copy_file(
                kPhotos / (geo ? "be_north_east.jpg" : "no_gps.jpg"),
                dir.path() / folder / ((geo ? "geo-" : "plain-") + std::to_string(i) + ".jpg"));
        }
    }
    return listPhotos(dir.str(), true);
}

fs::path kmlOf(const std::string& photo) {
    return fs::path(photo).replace_extension(".kml");
}

// Takes every outcome and checks it against the photo: list order, and a KML file exactly for
// the photos with a position. Gives the number taken.
std::size_t takeAndCheck(PhotoPipeline& pipeline, const PhotoListing& listing) {
    std::size_t taken = 0;
    while (std::optional<TakenPhoto> photo = pipeline.take()) {
        EXPECT_EQ(photo->index, taken);
        const std::string& path = listing.records[photo->index].file;
        const bool geo = fs::path(path).filename().string().starts_with("geo-");
        EXPECT_EQ(photo->outcome.kind, geo ? Outcome::Written : Outcome::NoGeoData) << path;
        EXPECT_EQ(fs::exists(kmlOf(path)), geo) << path;
        ++taken;
    }
    return taken;
}

TEST(ThreadsToKeepBusy, ProcessorsWhenPhotosNeverWait) {
    EXPECT_EQ(threadsToKeepBusy(2, {milliseconds(10), milliseconds(10), milliseconds(0)}), 2u);
    EXPECT_EQ(threadsToKeepBusy(4, {milliseconds(10), milliseconds(10), milliseconds(0)}), 4u);
    // A little waiting gives no processor work of its own.
    EXPECT_EQ(threadsToKeepBusy(2, {milliseconds(10), milliseconds(9), milliseconds(0)}), 2u);
}

// Time spent ready to run while other programs have the processors is no reason for more
// threads: they would only take turns.
TEST(ThreadsToKeepBusy, WaitingForAProcessorAsksForNoMoreThreads) {
    EXPECT_EQ(threadsToKeepBusy(2, {milliseconds(10), milliseconds(3), milliseconds(7)}), 2u);
    // Counted outside the photos too, it may exceed what is left of their time.
    EXPECT_EQ(threadsToKeepBusy(2, {milliseconds(10), milliseconds(3), milliseconds(9)}), 2u);
}

TEST(ThreadsToKeepBusy, WaitingOnFilesAsksForThreadsToFillTheWait) {
    // Half of the time blocked: each processor wants a second thread.
    EXPECT_EQ(threadsToKeepBusy(2, {milliseconds(10), milliseconds(5), milliseconds(0)}), 4u);
    EXPECT_EQ(threadsToKeepBusy(2, {milliseconds(12), milliseconds(5), milliseconds(2)}), 4u);
    // A share: 0.2 ms of work in 10 ms.
    EXPECT_EQ(threadsToKeepBusy(2, {milliseconds(10), std::chrono::microseconds(200), {}}), 100u);
    // Photos that never ran ask for more than any run starts.
    EXPECT_GE(threadsToKeepBusy(2, {milliseconds(10), {}, {}}), kFullCapacity.photosInFlight);
    EXPECT_GE(threadsToKeepBusy(0, {milliseconds(10), milliseconds(10), {}}), 1u);
}

TEST(PhotoPipeline, PhotosThatNeverWaitKeepTheStartingThreads) {
    TempDir dir;
    const PhotoListing listing = makePhotos(dir, 20);
    PhotoPipeline pipeline(listing, {8, 4}, std::stop_token(), asking(2, 2));
    EXPECT_EQ(takeAndCheck(pipeline, listing), listing.records.size());
    EXPECT_EQ(pipeline.threadCount(), 2u);
}

// Threads are added while the photos ask for them, at most twice as many at a time and never
// more than the capacity; every photo is converted once, and the outcomes come in list order.
TEST(PhotoPipeline, ThreadsAddedWhilePhotosWaitConvertEveryPhotoInListOrder) {
    TempDir dir;
    const PhotoListing listing = makePhotos(dir, 40);
    PhotoPipeline pipeline(listing, {8, 4}, std::stop_token(), asking(1, 1000));
    EXPECT_EQ(takeAndCheck(pipeline, listing), listing.records.size());
    EXPECT_EQ(pipeline.threadCount(), 8u);
}

// Where threads must pay off, how many there are depends on how fast the photos came; what the
// run converts does not.
TEST(PhotoPipeline, ThreadsThatMustPayOffConvertEveryPhotoInListOrder) {
    TempDir dir;
    const PhotoListing listing = makePhotos(dir, 40);
    ThreadDemand demand = asking(1, 1000);
    demand.onlyWhilePaying = true;
    PhotoPipeline pipeline(listing, {8, 4}, std::stop_token(), std::move(demand));
    EXPECT_EQ(takeAndCheck(pipeline, listing), listing.records.size());
    EXPECT_GE(pipeline.threadCount(), 1u);
    EXPECT_LE(pipeline.threadCount(), 8u);
}

TEST(FasterByAdding, NearlyTwiceThePhotosPayOffChanceDoesNot) {
    EXPECT_TRUE(fasterByAdding(100, 190));
    EXPECT_TRUE(fasterByAdding(100, 120));
    EXPECT_FALSE(fasterByAdding(100, 105));
    EXPECT_FALSE(fasterByAdding(100, 80));
}

TEST(PhotoPipeline, ThreadsAskedForStopAtWhatThePhotosWant) {
    TempDir dir;
    const PhotoListing listing = makePhotos(dir, 20);
    PhotoPipeline pipeline(listing, {32, 4}, std::stop_token(), asking(1, 3));
    EXPECT_EQ(takeAndCheck(pipeline, listing), listing.records.size());
    EXPECT_EQ(pipeline.threadCount(), 3u);
}

// Fewer photos than threads asked for: a thread per photo at most.
TEST(PhotoPipeline, NoMoreThreadsThanPhotos) {
    TempDir dir;
    const PhotoListing listing = makePhotos(dir, 1);
    PhotoPipeline pipeline(listing, {32, 4}, std::stop_token(), asking(8, 1000));
    EXPECT_EQ(takeAndCheck(pipeline, listing), listing.records.size());
    EXPECT_LE(pipeline.threadCount(), listing.records.size());
}

// A stop while threads are being added ends the run: no thread is added after it, the photos
// under way are still taken in list order (those never begun are passed over), and every KML file
// written belongs to an outcome taken.
TEST(PhotoPipeline, StopWhileThreadsAreAddedEndsTheRun) {
    TempDir dir;
    const PhotoListing listing = makePhotos(dir, 40);
    std::stop_source stop;
    std::size_t taken = 0;
    std::size_t written = 0;
    std::size_t threadsAtStop = 0;
    {
        PhotoPipeline pipeline(listing, {16, 4}, stop.get_token(), asking(1, 1000));
        std::optional<std::size_t> last;
        while (std::optional<TakenPhoto> photo = pipeline.take()) {
            if (taken < 3) {
                EXPECT_EQ(photo->index, taken);
            } else {
                EXPECT_GT(photo->index, *last);
            }
            last = photo->index;
            EXPECT_NE(photo->outcome.kind, Outcome::Pending);
            written += photo->outcome.kind == Outcome::Written ? 1 : 0;
            if (++taken == 3) {
                stop.request_stop();
                threadsAtStop = pipeline.threadCount();
            }
        }
        EXPECT_EQ(pipeline.threadCount(), threadsAtStop);
        EXPECT_GE(threadsAtStop, 1u);
        EXPECT_LE(threadsAtStop, 16u);
    }
    EXPECT_GE(taken, 3u);
    std::size_t kmlFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        kmlFiles += entry.path().extension() == ".kml" ? 1 : 0;
    }
    EXPECT_EQ(kmlFiles, written);
}

}  // namespace
}  // namespace fotokml
