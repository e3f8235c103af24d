#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "conversion/files/listing.h"
#include "conversion/processed_file.h"

namespace fotokml {

class RunObserver;
class RunQueue;
struct RunState;

// The owner's side of one conversion run at a time: starts a run's file work on the queue, and
// applies the outcomes that come back, in list order, each with setOutcome and followed by one
// redraw request. A failed photo first prints its failureLine on the console.
//
// Stopping (a new start, stop(), or the handle's end) is one signal: the run begins no further
// photo, the photos in hand are finished on the queue (each KML file is in place whole or not at
// all), and outcomes not yet applied are dropped.
class RunHandle {
  public:
    // `files`, `observer` and `queue` must outlive the handle.
    RunHandle(std::vector<ProcessedFile>& files, RunObserver& observer, RunQueue& queue);
    ~RunHandle();

    RunHandle(const RunHandle&) = delete;
    RunHandle& operator=(const RunHandle&) = delete;

    // Starts the run over `listing`, whose records `files` holds in the same order; a run that is
    // still going on is stopped first.
    void start(PhotoListing listing);

    // Stops the running run, if any.
    void stop();

    // Stops the running run, if any, after the photos in hand: waits until their file work has
    // ended, applies the outcomes of every photo worked on (in list order, passing over photos
    // never begun), then stops.
    void interrupt();

  private:
    std::vector<ProcessedFile>& files_;
    RunObserver& observer_;
    RunQueue& queue_;
    // Outcomes reach the owner's thread as events for this object; pending ones die with it.
    QObject receiver_;
    std::shared_ptr<RunState> state_;
};

}  // namespace fotokml
