#pragma once

#include <vector>

#include "conversion/files/listing.h"
#include "conversion/processed_file.h"
#include "conversion/run/run_handle.h"
#include "conversion/run/run_owner.h"
#include "conversion/run/run_queue.h"

namespace fotokml {

// The conversion runs of one owner, and everything they live on.
//
// Threads: the owner's thread starts and stops runs and applies their outcomes (RunHandle); one
// queue thread per owner carries each run's file work (RunQueue, hand_over.cpp), and the photo
// pipeline spreads a run's photos over its own threads (PhotoPipeline) and gives the outcomes
// back in list order.
// Ownership: this object owns the photo list, the queue and the handle; a run's state is shared
// by the handle and the queue thread, and its listing is the queue thread's own copy.
// Stop: one std::stop_source per run. A new start, stop() or this object's end requests it; the
// pipeline then begins no photo, finishes the photos in hand, and the owner's thread drops what
// is still on its way.
// Order: the handle goes first (the run stops), then the queue (its thread finishes the photos
// in hand), then the list; so no outcome ever reaches a list that is gone.
class ConversionRun {
  public:
    // `observer` must outlive this object; it is told on the thread that constructs it.
    explicit ConversionRun(RunObserver& observer);

    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // The photo list: emptied and refilled in place by every start, changed record by record by
    // the run, never reordered.
    std::vector<ProcessedFile>& files() { return files_; }
    const std::vector<ProcessedFile>& files() const { return files_; }

    // Starts a run over `listing`, whose records the list holds in the same order (see
    // RunHandle::start).
    void start(PhotoListing listing) { handle_.start(std::move(listing)); }
    void stop() { handle_.stop(); }
    void interrupt() { handle_.interrupt(); }

    // The thread that carries the runs' file work.
    RunQueue& queue() { return queue_; }

  private:
    std::vector<ProcessedFile> files_;
    RunQueue queue_;
    RunHandle handle_;
};

}  // namespace fotokml
