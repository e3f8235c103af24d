#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "conversion/files/folder_cursor.h"
#include "conversion/files/listing.h"
#include "conversion/run/photo_conversion.h"
#include "conversion/run/run_capacity.h"
#include "conversion/run/thread_demand.h"

namespace fotokml {

// An outcome as the pipeline gives it: which photo of the listing, and what became of it.
struct TakenPhoto {
    std::size_t index = 0;
    PhotoOutcome outcome;
};

// Converts the photos of a listing with the file work of up to `inFlight` photos under way at
// once, and gives their outcomes in list order. On a network share every file request waits for
// a round trip; photos one after another leave the connection idle, many at once keep it busy.
//
// Photos are begun from the next kLookahead photos of the list, spread over their folders: the
// next photo comes from the folder with the fewest photos under way, the earlier folder first.
// Creating or renaming a file holds its folder's lock for the file system's round trips, so one
// folder takes new files only one after another; several folders at once take them side by side.
// Within a folder, photos are begun in list order.
//
// Photos whose KML files have the same name in the same folder (a.jpg and a.jpeg, or names that
// differ only in letter case, which case-insensitive file systems take as one) are converted in
// list order, one after the other, so that the later photo's placemark remains. At most
// kLookahead outcomes wait to be taken, so memory stays bounded however long the list.
//
// Each photo under way has a thread of its own. The pipeline starts `demand.startingThreads` (one
// per processor, two at least; on a network file system all that it may), and lets more photos be
// under way, up to `capacity.photosInFlight`, while its photos show that they wait for their files
// (a network share, a cold disk): as many as keep the processors busy through the waits
// (threadsToKeepBusy), by the middle one of the last three measures, at most kMostRaise times as
// many at a time, and only while more at once bring the photos faster (hearDemand). A photo that
// waits for the one before it of the same KML file lets another thread begin photos meanwhile.
// Photos served from memory keep one thread per processor, which spares the switches between
// threads that more would cost. The count depends on how long requests take; it never changes what
// the run writes or reports, nor the order of the outcomes.
//
// Threads are what the system gives: where it gives fewer than wanted, the run goes on with those
// it has, and where it gives none, the thread that takes the outcomes converts the photos itself,
// one after another.
//
// How many photos ahead of the next outcome may be begun: enough to span several folders of a
// photographer's archive, so that new files go into several folders at once.
inline constexpr std::size_t kLookahead = 4096;

// How many times the photos under way at once may be raised in one step: from a thread per
// processor to all that a network share wants in three.
inline constexpr std::size_t kMostRaise = 4;

class PhotoPipeline {
  public:
    // `listing` must outlive the pipeline. Once `stop` is requested, no further photo is begun,
    // and every wait of the pipeline ends as soon as the photos under way are finished.
    PhotoPipeline(const PhotoListing& listing, RunCapacity capacity, std::stop_token stop,
                  ThreadDemand demand = measuredThreadDemand());
    // Waits for the photos under way: each of them is finished, its KML file whole or not there.
    ~PhotoPipeline();

    PhotoPipeline(const PhotoPipeline&) = delete;
    PhotoPipeline& operator=(const PhotoPipeline&) = delete;

    // The outcome of the next photo in list order, once it is there. Once the run has stopped,
    // photos never begun are passed over, and the photos finished or under way still come in
    // list order. Nothing when no photo is left to take.
    std::optional<TakenPhoto> take();

    // The worker threads started so far (some may rest, where fewer photos may be under way).
    std::size_t threadCount();

  private:
    enum class Progress : std::uint8_t { Waiting, Begun, Finished };

    // The photos of one folder that may be begun, in list order, and how many are under way.
    struct FolderQueue {
        std::deque<std::size_t> waiting;
        std::size_t underWay = 0;
    };

    // Wakes every wait of the pipeline when the run is stopped.
    struct WakeOnStop {
        PhotoPipeline* pipeline;
        void operator()() const;
    };

    void convert();
    bool convertOne(std::unique_lock<std::mutex>& lock, FolderCursor& folders, PhotoDemand* demand,
                    bool& wakeWaiters);
    void startThreads(std::size_t wanted);
    void hearDemand(std::size_t wanted);
    void standIn();
    void admitPhotos();
    std::optional<std::size_t> beginPhoto();
    void leavePhoto(std::size_t index, Progress progress);

    const PhotoListing& listing_;
    const std::stop_token stop_;
    const std::size_t keptFolders_;
    const uid_t runningUser_;  // asked once: a run never changes its user
    const std::function<std::unique_ptr<PhotoDemand>()> demandMeter_;
    const bool onlyWhilePaying_;
    const std::size_t startingThreads_;
    // For each photo, the photo before it in the list whose KML file is the same, if any.
    std::vector<std::size_t> samePathBefore_;

    std::mutex mutex_;
    std::condition_variable workWaiting_;  // a photo may be begun, or the pipeline ends
    std::condition_variable photoDone_;    // a photo is finished
    std::condition_variable resting_;      // more photos may be under way at once, or the end
    std::vector<Progress> progress_;
    std::size_t nextToTake_ = 0;
    std::size_t awaited_ = static_cast<std::size_t>(-1);  // the photo take() waits for, if any
    std::size_t photosAwaitingOthers_ =
        0;                      // photos that wait for one before them (samePathBefore_)
    std::size_t admitted_ = 0;  // photos [nextToTake_, admitted_) are in the folders' queues
    std::unordered_map<std::size_t, FolderQueue> folders_;
    // The folders with photos to begin, by (photos under way, first photo waiting); the first
    // photo names the folder.
    std::set<std::pair<std::size_t, std::size_t>> choice_;
    std::vector<std::optional<PhotoOutcome>> slots_;  // photo i in slot i % slots_.size()
    bool ending_ = false;

    std::size_t mostThreads_ = 0;   // no more are started
    std::size_t atOnce_ = 1;        // photos the worker threads may have under way at once
    std::size_t workerPhotos_ = 0;  // photos the worker threads have under way, not waiting
    std::size_t restingThreads_ = 0;
    bool growing_ = false;      // whether atOnce_ may still rise: the photos are measured
    bool raised_ = false;       // whether atOnce_ has risen
    std::size_t finished_ = 0;  // photos the worker threads finished
    // The threads wanted by the last workers' words (hearDemand), and how many were heard.
    std::array<std::size_t, 3> recentDemand_{};
    std::size_t demandHeard_ = 0;
    // Since when atOnce_ is what it is, the photos finished by then, and the photos a second with
    // the count before, where it is to be beaten (else 0).
    std::chrono::steady_clock::time_point spanStart_;
    std::size_t spanFinished_ = 0;
    double rateBefore_ = 0;
    std::vector<std::jthread> threads_;  // reserved for mostThreads_, started by the lock holder
    // The folders of the thread that takes the outcomes, once it converts photos itself.
    std::optional<FolderCursor> takerFolders_;
    // Declared last: it may call back into the members above as soon as it exists.
    std::stop_callback<WakeOnStop> wakeOnStop_;
};

}  // namespace fotokml
