#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "conversion/listing.h"
#include "conversion/photo_conversion.h"

namespace fotokml {

// Converts the photos of a listing with the file work of up to `inFlight` photos under way at
// once, and gives their outcomes in list order. On a network share every file request waits for
// a round trip; photos one after another leave the connection idle, many at once keep it busy.
//
// Photos whose KML files have the same name in the same folder (a.jpg and a.jpeg, or names that
// differ only in letter case, which case-insensitive file systems take as one) are converted in
// list order, one after the other, so that the later photo's placemark remains. At most
// `inFlight` outcomes wait to be taken, so memory stays bounded however long the list.
class PhotoPipeline {
  public:
    // `listing` and `stopped` must outlive the pipeline. Once `stopped` is set, no further photo
    // is begun.
    PhotoPipeline(const PhotoListing& listing, std::size_t inFlight,
                  const std::atomic<bool>& stopped);
    // Waits for the photos under way: each of them is finished, its KML file whole or not there.
    ~PhotoPipeline();

    PhotoPipeline(const PhotoPipeline&) = delete;
    PhotoPipeline& operator=(const PhotoPipeline&) = delete;

    // The outcome of the next photo in list order, once it is there; nothing when the run has
    // stopped before that photo was begun (or when every photo has been taken).
    std::optional<PhotoOutcome> take();

  private:
    void convert();

    const PhotoListing& listing_;
    const std::atomic<bool>& stopped_;
    const std::size_t window_;
    // For each photo, the photo before it in the list whose KML file is the same, if any.
    std::vector<std::size_t> samePathBefore_;

    std::mutex mutex_;
    std::condition_variable roomForWork_;  // a slot became free, or the pipeline ends
    std::condition_variable photoDone_;    // a photo is finished
    std::size_t nextToBegin_ = 0;
    std::size_t nextToTake_ = 0;
    std::vector<std::optional<PhotoOutcome>> slots_;  // photo i in slot i % window_
    std::vector<bool> finished_;
    bool ending_ = false;

    std::vector<std::thread> threads_;
};

}  // namespace fotokml
