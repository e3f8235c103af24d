#include "conversion/run/photo_pipeline.h"

#include <unistd.h>

#include <QString>
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "conversion/files/atomic_write.h"
#include "conversion/kml/kml_file.h"
#include "conversion/utf8.h"

namespace fotokml {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The key under which photos write the same KML file: the folder and the base name, compared as
// a case-insensitive file system compares names (macOS's APFS, SMB shares): without letter case,
// over Unicode, and after canonical decomposition, so that "Ä" and "ä", or a precomposed and a
// decomposed "é", are one name. Telling too many photos apart would let two writes race; telling
// too few apart only orders them, so a name that is not valid UTF-8 may meet others.
std::string samePathKey(std::size_t folder, std::string_view base) {
    std::string key = std::to_string(folder) + '/';
    if (std::all_of(base.begin(), base.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char c : base) {
            key += asciiLower(c);
        }
        return key;
    }
    const QString name = QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size()));
    return key + name.normalized(QString::NormalizationForm_D).toCaseFolded().toStdString();
}

// For each photo, the photo before it in the list whose KML file is the same, if any.
std::vector<std::size_t> findSamePathBefore(const PhotoListing& listing) {
    std::vector<std::size_t> before(listing.records.size(), kNone);
    std::unordered_map<std::string, std::size_t> last;
    last.reserve(listing.records.size());
    for (std::size_t i = 0; i < listing.records.size(); ++i) {
        std::string key = samePathKey(listing.photos[i].folder, baseName(listing.records[i].file));
        const auto [at, inserted] = last.try_emplace(std::move(key), i);
        if (!inserted) {
            before[i] = at->second;
            at->second = i;
        }
    }
    return before;
}

}  // namespace

void PhotoPipeline::WakeOnStop::operator()() const {
    // Taking the lock orders the wake-up after any wait that checked for the stop before it.
    { const std::lock_guard lock(pipeline->mutex_); }
    pipeline->workWaiting_.notify_all();
    pipeline->photoDone_.notify_all();
    pipeline->resting_.notify_all();
}

PhotoPipeline::PhotoPipeline(const PhotoListing& listing, RunCapacity capacity,
                             std::stop_token stop, ThreadDemand demand)
    : listing_(listing),
      stop_(std::move(stop)),
      keptFolders_(capacity.keptFolders),
      runningUser_(::geteuid()),
      demandMeter_(std::move(demand.meter)),
      onlyWhilePaying_(demand.onlyWhilePaying),
      startingThreads_(std::max<std::size_t>(1, demand.startingThreads)),
      samePathBefore_(findSamePathBefore(listing)),
      progress_(listing.records.size(), Progress::Waiting),
      slots_(std::min(kLookahead, listing.records.size())),
      wakeOnStop_(stop_, WakeOnStop{this}) {
    admitPhotos();
    mostThreads_ = std::min(
        {std::max<std::size_t>(1, capacity.photosInFlight), kLookahead, listing.records.size()});
    try {
        threads_.reserve(mostThreads_);
    } catch (...) {
        mostThreads_ = 0;  // no memory even for the threads' handles: take() converts the photos
    }
    const std::lock_guard lock(mutex_);
    startThreads(startingThreads_);
    atOnce_ = std::max<std::size_t>(1, threads_.size());
    growing_ = threads_.size() < mostThreads_;
    spanStart_ = std::chrono::steady_clock::now();
}

PhotoPipeline::~PhotoPipeline() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    workWaiting_.notify_all();
    photoDone_.notify_all();
    resting_.notify_all();
    // The threads are joined as threads_ goes, before the members they use.
}

std::size_t PhotoPipeline::threadCount() {
    const std::lock_guard lock(mutex_);
    return threads_.size();
}

// Starts threads up to `wanted`, as far as mostThreads_ allows. Called with the lock held, never
// once the pipeline ends: the threads_ it grows are joined as the pipeline goes.
void PhotoPipeline::startThreads(std::size_t wanted) {
    if (ending_ || stop_.stop_requested()) {
        return;
    }
    const std::size_t target = std::min(wanted, mostThreads_);
    while (threads_.size() < target) {
        try {
            threads_.emplace_back([this] { convert(); });
        } catch (...) {
            // The system gives no more threads (a process limit, no memory for a stack): the run
            // goes on with those it has, or without any (take() converts the photos then).
            mostThreads_ = threads_.size();
            return;
        }
    }
}

// Takes a worker's word on the threads its photos want, and lets more photos be under way at once
// where the middle one of the last three words wants more. Called with the lock held.
//
// At most kMostRaise times as many at a time. Where threads are to pay off, a raise is judged over
// the span of photos after it: photos must come faster than with the count before, or the count
// stays as it is for the rest of the run. A disk or a file system serves only so many requests at
// once; past that, more threads only contend for its locks. It stays rather than going back: one
// span measured on a busy machine may say anything, and a share held at a few photos at once
// would be slower by far. The first raise comes as soon as the measures agree, and is not judged:
// the span before it tells little, as its photos meet caches and libraries cold.
void PhotoPipeline::hearDemand(std::size_t wanted) {
    recentDemand_[demandHeard_++ % recentDemand_.size()] = wanted;
    if (demandHeard_ < recentDemand_.size()) {
        return;
    }
    // The middle one: one measure out of line, either way, moves nothing.
    std::array<std::size_t, 3> recent = recentDemand_;
    std::nth_element(recent.begin(), recent.begin() + 1, recent.end());
    const std::size_t demand = recent[1];
    if (demand <= atOnce_) {
        return;
    }
    if (onlyWhilePaying_) {
        const auto now = std::chrono::steady_clock::now();
        if (raised_) {
            const std::size_t finished = finished_ - spanFinished_;
            if (finished < kPhotosToTellPerThread * atOnce_ || now - spanStart_ < kSpanToTell) {
                return;
            }
            const double rate = static_cast<double>(finished) /
                                std::chrono::duration<double>(now - spanStart_).count();
            if (rateBefore_ > 0 && !fasterByAdding(rateBefore_, rate)) {
                growing_ = false;
                return;
            }
            rateBefore_ = rate;
        }
        spanStart_ = now;
        spanFinished_ = finished_;
    }
    raised_ = true;
    const std::size_t raised = std::min(demand, kMostRaise * atOnce_);
    startThreads(raised);
    atOnce_ = std::max(atOnce_, std::min(threads_.size(), raised));
    growing_ = atOnce_ < mostThreads_;
    resting_.notify_all();
}

// Lets one more worker begin photos, for one that waits for a photo before its own: a resting
// thread, or else a new one, where the capacity allows. Called with the lock held.
void PhotoPipeline::standIn() {
    if (restingThreads_ > 0) {
        resting_.notify_one();
    } else {
        startThreads(threads_.size() + 1);
    }
}

std::optional<TakenPhoto> PhotoPipeline::take() {
    std::unique_lock lock(mutex_);
    while (nextToTake_ < admitted_) {
        const std::size_t index = nextToTake_;
        if (threads_.empty()) {
            if (!takerFolders_) {
                takerFolders_.emplace(listing_, keptFolders_);
            }
            const RunningUserScope user(runningUser_);
            bool wakeWaiters = false;  // none: only the taker converts
            while (progress_[index] != Progress::Finished &&
                   convertOne(lock, *takerFolders_, nullptr, wakeWaiters)) {
            }
        }
        // A photo already begun is waited for even when the run has stopped: its outcome is real.
        awaited_ = index;
        photoDone_.wait(lock, [&] {
            return progress_[index] == Progress::Finished ||
                   (progress_[index] == Progress::Waiting && (stop_.stop_requested() || ending_));
        });
        awaited_ = kNone;
        ++nextToTake_;
        if (progress_[index] == Progress::Finished) {
            std::optional<PhotoOutcome>& slot = slots_[index % slots_.size()];
            TakenPhoto taken{index, std::move(*slot)};
            slot.reset();
            if (!stop_.stop_requested()) {
                try {
                    admitPhotos();
                } catch (const std::bad_alloc&) {
                    // No memory to take more photos into the lookahead: the photos admitted go
                    // on, and the next take tries again. Once none is left, the run cannot go on.
                    if (admitted_ == nextToTake_) {
                        throw;
                    }
                }
                lock.unlock();
                workWaiting_.notify_all();
            }
            return taken;
        }
    }
    return std::nullopt;
}

// Puts the photos that have come into the lookahead into their folders' queues.
void PhotoPipeline::admitPhotos() {
    const std::size_t end = std::min(listing_.records.size(), nextToTake_ + kLookahead);
    for (; admitted_ < end; ++admitted_) {
        FolderQueue& queue = folders_[listing_.photos[admitted_].folder];
        queue.waiting.push_back(admitted_);
        if (queue.waiting.size() == 1) {
            try {
                choice_.emplace(queue.underWay, admitted_);
            } catch (...) {
                queue.waiting.pop_back();  // admitted whole or not at all
                throw;
            }
        }
    }
}

// The photo to begin next, from the folder with the fewest photos under way. The choices are
// moved, not made anew, so that a photo's way through the pipeline allocates nothing.
std::optional<std::size_t> PhotoPipeline::beginPhoto() {
    if (choice_.empty()) {
        return std::nullopt;
    }
    auto choice = choice_.extract(choice_.begin());
    const std::size_t index = choice.value().second;
    FolderQueue& queue = folders_.find(listing_.photos[index].folder)->second;
    queue.waiting.pop_front();
    ++queue.underWay;
    if (!queue.waiting.empty()) {
        choice.value() = {queue.underWay, queue.waiting.front()};
        choice_.insert(std::move(choice));
    }
    progress_[index] = Progress::Begun;
    return index;
}

// Photo `index` is no longer under way: finished, or given up before its file work began.
void PhotoPipeline::leavePhoto(std::size_t index, Progress progress) {
    progress_[index] = progress;
    const auto at = folders_.find(listing_.photos[index].folder);
    FolderQueue& queue = at->second;
    if (!queue.waiting.empty()) {
        auto choice = choice_.extract({queue.underWay, queue.waiting.front()});
        choice.value().first = queue.underWay - 1;
        choice_.insert(std::move(choice));
    }
    if (--queue.underWay == 0 && queue.waiting.empty()) {
        folders_.erase(at);
    }
}

// Begins one photo, when one may be begun, and converts it; false when none may. `demand`, where
// given, learns how long the photo took, and the threads it asks for are started.
bool PhotoPipeline::convertOne(std::unique_lock<std::mutex>& lock, FolderCursor& folders,
                               PhotoDemand* demand, bool& wakeWaiters) {
    if (ending_ || stop_.stop_requested()) {
        return false;
    }
    const std::optional<std::size_t> begun = beginPhoto();
    if (!begun) {
        return false;
    }
    const std::size_t index = *begun;
    // The taker converts photos itself only where no thread could be started.
    const bool worker = !threads_.empty();
    workerPhotos_ += worker ? 1 : 0;
    const std::size_t before = samePathBefore_[index];
    if (before != kNone) {
        // The photo before it writes the same file: it goes first, whole. It lies in the same
        // folder and so was begun earlier; it never waits for this one. It may have been given up
        // instead, when the run stopped while it waited itself.
        // Waiting, a worker does no file work: another takes its place meanwhile.
        const bool standsAside = worker && progress_[before] == Progress::Begun;
        if (standsAside) {
            --workerPhotos_;
            standIn();
        }
        if (std::exchange(wakeWaiters, false)) {
            photoDone_.notify_all();
        }
        ++photosAwaitingOthers_;
        photoDone_.wait(lock, [&] { return progress_[before] != Progress::Begun; });
        --photosAwaitingOthers_;
        workerPhotos_ += standsAside ? 1 : 0;
        if (progress_[before] != Progress::Finished || stop_.stop_requested() || ending_) {
            // Stopped meanwhile: this photo's file work has not begun and never will.
            leavePhoto(index, Progress::Waiting);
            workerPhotos_ -= worker ? 1 : 0;
            photoDone_.notify_all();
            return true;
        }
    }
    // Once the count is settled, nothing is measured any more.
    const bool measured = demand != nullptr && growing_;
    lock.unlock();
    if (std::exchange(wakeWaiters, false)) {
        photoDone_.notify_all();
    }
    if (measured) {
        demand->photoBegins();
    }
    PhotoOutcome outcome = convertPhoto(listing_, folders, index);
    std::size_t wanted = 0;  // threads, where the photos tell
    if (measured) {
        wanted = demand->photoEnds().value_or(0);
    }
    lock.lock();
    slots_[index % slots_.size()] = std::move(outcome);
    leavePhoto(index, Progress::Finished);
    workerPhotos_ -= worker ? 1 : 0;
    // Woken is only who waits for this photo: a wake-up that finds another photo still under way
    // costs two system calls for nothing. The wake-up comes when the lock is next let go (the next
    // photo's file work, or a wait): woken under it, the waiter would only wait for the lock.
    wakeWaiters = wakeWaiters || index == awaited_ || photosAwaitingOthers_ > 0;
    ++finished_;
    if (wanted > 0 && growing_) {
        hearDemand(wanted);
    }
    return true;
}

void PhotoPipeline::convert() {
    // Each thread reaches the folders through descriptors of its own.
    FolderCursor folders(listing_, keptFolders_);
    const RunningUserScope user(runningUser_);
    std::unique_ptr<PhotoDemand> demand;
    if (demandMeter_) {
        try {
            demand = demandMeter_();
        } catch (const std::bad_alloc&) {
            // Unmeasured, this thread asks for no others.
        }
    }
    std::unique_lock lock(mutex_);
    // A photo finished that someone waits for: the wake-up comes once the lock is let go.
    bool wakeWaiters = false;
    const auto workOrEnd = [&] {
        return ending_ || stop_.stop_requested() || !choice_.empty() ||
               admitted_ == listing_.records.size();
    };
    const auto rests = [&] {
        return workerPhotos_ >= atOnce_ && !ending_ && !stop_.stop_requested();
    };
    while (true) {
        if (wakeWaiters && (!workOrEnd() || rests())) {
            wakeWaiters = false;
            lock.unlock();
            photoDone_.notify_all();
            lock.lock();
        }
        workWaiting_.wait(lock, workOrEnd);
        if (rests()) {
            // More threads than photos may be under way: this one rests until more are wanted.
            ++restingThreads_;
            resting_.wait(
                lock, [&] { return ending_ || stop_.stop_requested() || workerPhotos_ < atOnce_; });
            --restingThreads_;
            continue;
        }
        if (!convertOne(lock, folders, demand.get(), wakeWaiters) &&
            (ending_ || stop_.stop_requested() || admitted_ == listing_.records.size())) {
            // Wakes take(), which may wait for a photo that will now never be begun.
            lock.unlock();
            photoDone_.notify_all();
            return;
        }
    }
}

}  // namespace fotokml
