#pragma once

#include <QObject>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "conversion/files/listing.h"
#include "conversion/processed_file.h"
#include "conversion/run/photo_pipeline.h"
#include "conversion/run/run_owner.h"

namespace fotokml {

// One run, shared by the owner's thread (run_handle.cpp) and the run's queue thread
// (hand_over.cpp). The queue thread works through `listing` (its own copy of the records, so that
// a new start may empty the owner's list at any time) and hands outcomes over in `ready`; the
// owner's thread applies them to `files` in order.
struct RunState {
    RunState(PhotoListing photos, std::vector<ProcessedFile>& ownerFiles, RunObserver& runObserver,
             QObject& ownerReceiver)
        : listing(std::move(photos)),
          files(ownerFiles),
          observer(runObserver),
          receiver(ownerReceiver) {}

    const PhotoListing listing;
    std::vector<ProcessedFile>& files;  // valid while the run has not stopped
    RunObserver& observer;              // the same
    QObject& receiver;                  // the same
    // The one stop signal. It is requested under `mutex`, so that the queue thread posts nothing
    // to the receiver once it is.
    std::stop_source stop;

    bool stopped() const { return stop.stop_requested(); }

    std::mutex mutex;
    std::vector<TakenPhoto> ready;
    bool deliveryPosted = false;
    // Why the queue thread could not go on with the run (no memory for its bookkeeping), when it
    // could not: the photos it has handed over no outcome for fail with this reason.
    const char* failure = nullptr;

    // Owner's thread only.
    std::size_t applied = 0;
    std::size_t nextRecord = 0;  // the records before it have their outcome
    bool interrupted = false;
    bool ended = false;
};

// Owner's thread: applies the outcomes that have arrived, in list order, unless the run has
// stopped meanwhile (its outcomes then belong to no list any more).
void applyUnlessStopped(const std::shared_ptr<RunState>& state);

// Owner's thread: applies the outcomes that have arrived, stopped or not (an interruption).
void applyArrived(const std::shared_ptr<RunState>& state);

// Queue thread: the file work of the whole run, handed over to the owner's thread in list order.
// Nothing escapes it: a run that cannot go on fails its remaining photos.
void convertAndHandOver(const std::shared_ptr<RunState>& state) noexcept;

}  // namespace fotokml
