#include "conversion/photo_pipeline.h"

#include <string>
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
                             const std::atomic<bool>& stopped)
    : listing_(listing),
      stopped_(stopped),
      window_(std::max<std::size_t>(1, inFlight)),
      samePathBefore_(findSamePathBefore(listing)),
      slots_(window_),
      finished_(listing.records.size(), false) {
    const std::size_t threads = std::min(window_, listing.records.size());
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { convert(); });
    }
}

PhotoPipeline::~PhotoPipeline() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    roomForWork_.notify_all();
    photoDone_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

std::optional<PhotoOutcome> PhotoPipeline::take() {
    std::unique_lock lock(mutex_);
    const std::size_t index = nextToTake_;
    if (index == listing_.records.size()) {
        return std::nullopt;
    }
    // A photo already begun is waited for even when the run has stopped: its outcome is real.
    photoDone_.wait(lock, [&] {
        return finished_[index] || (index >= nextToBegin_ && (stopped_.load() || ending_));
    });
    if (!finished_[index]) {
        return std::nullopt;
    }
    std::optional<PhotoOutcome> outcome = std::move(slots_[index % window_]);
    slots_[index % window_].reset();
    ++nextToTake_;
    lock.unlock();
    roomForWork_.notify_one();
    return outcome;
}

void PhotoPipeline::convert() {
    // Each thread reaches the folders through descriptors of its own.
    FolderCursor folders(listing_);
    std::unique_lock lock(mutex_);
    while (true) {
        roomForWork_.wait(lock, [&] {
            return ending_ || stopped_.load() ||
                   (nextToBegin_ < listing_.records.size() && nextToBegin_ < nextToTake_ + window_);
        });
        if (ending_ || stopped_.load() || nextToBegin_ == listing_.records.size()) {
            // Wakes take(), which may wait for a photo that will now never be begun.
            lock.unlock();
            photoDone_.notify_all();
            return;
        }
        const std::size_t index = nextToBegin_++;
        const std::size_t before = samePathBefore_[index];
        if (before != kNone) {
            // The photo before it writes the same file: it goes first, whole. It was begun
            // earlier, so it never waits for this one.
            photoDone_.wait(lock, [&] { return finished_[before]; });
        }
        lock.unlock();
        PhotoOutcome outcome = convertPhoto(listing_, folders, index);
        lock.lock();
        slots_[index % window_] = std::move(outcome);
        finished_[index] = true;
        photoDone_.notify_all();
    }
}

}  // namespace fotokml
