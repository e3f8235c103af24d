#include "conversion/photo_pipeline.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_map>

#include "conversion/folder_cursor.h"
#include "conversion/kml_file.h"

namespace fotokml {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Which photos write the same KML file: the same folder and the same base name, compared without
// letter case (ASCII), as a case-insensitive file system compares names. Telling too many photos
// apart only orders them; telling too few apart would let two writes race.
std::vector<std::size_t> findSamePathBefore(const PhotoListing& listing) {
    std::vector<std::size_t> before(listing.records.size(), kNone);
    std::unordered_map<std::string, std::size_t> last;
    last.reserve(listing.records.size());
    for (std::size_t i = 0; i < listing.records.size(); ++i) {
        std::string key = std::to_string(listing.photos[i].folder) + '/' +
                          detail::baseName(listing.records[i].file);
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        const auto [at, inserted] = last.try_emplace(std::move(key), i);
        if (!inserted) {
            before[i] = at->second;
            at->second = i;
        }
    }
    return before;
}

}  // namespace

PhotoPipeline::PhotoPipeline(const PhotoListing& listing, std::size_t inFlight,
                             std::size_t lookahead, const std::atomic<bool>& stopped)
    : listing_(listing),
      stopped_(stopped),
      lookahead_(std::max<std::size_t>(1, lookahead)),
      samePathBefore_(findSamePathBefore(listing)),
      progress_(listing.records.size(), Progress::Waiting),
      slots_(std::min(lookahead_, listing.records.size())) {
    admitPhotos();
    const std::size_t threads =
        std::min({std::max<std::size_t>(1, inFlight), lookahead_, listing.records.size()});
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { convert(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) {
                throw;
            }
            break;  // the system gives no more threads: the run goes on with fewer
        }
    }
}

PhotoPipeline::~PhotoPipeline() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    workWaiting_.notify_all();
    photoDone_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

std::optional<TakenPhoto> PhotoPipeline::take() {
    std::unique_lock lock(mutex_);
    while (nextToTake_ < admitted_) {
        const std::size_t index = nextToTake_;
        // A photo already begun is waited for even when the run has stopped: its outcome is real.
        photoDone_.wait(lock, [&] {
            return progress_[index] == Progress::Finished ||
                   (progress_[index] == Progress::Waiting && (stopped_.load() || ending_));
        });
        ++nextToTake_;
        if (progress_[index] == Progress::Finished) {
            std::optional<PhotoOutcome>& slot = slots_[index % slots_.size()];
            TakenPhoto taken{index, std::move(*slot)};
            slot.reset();
            if (!stopped_.load()) {
                admitPhotos();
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
    const std::size_t end = std::min(listing_.records.size(), nextToTake_ + lookahead_);
    for (; admitted_ < end; ++admitted_) {
        FolderQueue& queue = folders_[listing_.photos[admitted_].folder];
        if (queue.waiting.empty()) {
            choice_.emplace(queue.underWay, admitted_);
        }
        queue.waiting.push_back(admitted_);
    }
}

// The photo to begin next, from the folder with the fewest photos under way.
std::optional<std::size_t> PhotoPipeline::beginPhoto() {
    if (choice_.empty()) {
        return std::nullopt;
    }
    const std::size_t index = choice_.begin()->second;
    choice_.erase(choice_.begin());
    FolderQueue& queue = folders_[listing_.photos[index].folder];
    queue.waiting.pop_front();
    ++queue.underWay;
    if (!queue.waiting.empty()) {
        choice_.emplace(queue.underWay, queue.waiting.front());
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
        choice_.erase({queue.underWay, queue.waiting.front()});
        choice_.emplace(queue.underWay - 1, queue.waiting.front());
    }
    if (--queue.underWay == 0 && queue.waiting.empty()) {
        folders_.erase(at);
    }
}

void PhotoPipeline::convert() {
    // Each thread reaches the folders through descriptors of its own.
    FolderCursor folders(listing_);
    std::unique_lock lock(mutex_);
    while (true) {
        std::optional<std::size_t> begun;
        workWaiting_.wait(lock, [&] {
            if (ending_ || stopped_.load()) {
                return true;
            }
            begun = beginPhoto();
            return begun.has_value() || admitted_ == listing_.records.size();
        });
        if (!begun) {
            // Wakes take(), which may wait for a photo that will now never be begun.
            lock.unlock();
            photoDone_.notify_all();
            return;
        }
        const std::size_t index = *begun;
        const std::size_t before = samePathBefore_[index];
        if (before != kNone) {
            // The photo before it writes the same file: it goes first, whole. It lies in the same
            // folder and so was begun earlier; it never waits for this one.
            photoDone_.wait(lock, [&] { return progress_[before] == Progress::Finished; });
            if (stopped_.load() || ending_) {
                // Stopped meanwhile: this photo's file work has not begun and never will.
                leavePhoto(index, Progress::Waiting);
                photoDone_.notify_all();
                continue;
            }
        }
        lock.unlock();
        PhotoOutcome outcome = convertPhoto(listing_, folders, index);
        lock.lock();
        slots_[index % slots_.size()] = std::move(outcome);
        leavePhoto(index, Progress::Finished);
        photoDone_.notify_all();
    }
}

}  // namespace fotokml
