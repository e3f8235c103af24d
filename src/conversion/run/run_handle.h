#pragma once

#include <QObject>
#include <memory>

#include "conversion/files/listing.h"

namespace fotokml {

class FileWorker;
class RunOwner;

namespace detail {
struct RunState;
}  // namespace detail

// The lifetime of one owner's conversion runs, one at a time: the file work goes to the file
// worker, which keeps many photos under way at once (PhotoPipeline), and the outcomes come back to
// the owner's thread in list order, each applied to its record with both fields together and
// followed by one redraw request. A failed photo first prints "Fehler beim Verarbeiten von <path>:
// <reason>" on the console.
//
// Stopping (a new start, stop(), or the handle's end) is one signal: the run begins no further
// photo, the photos in hand are finished by the worker (each KML file is in place whole or not at
// all), and outcomes not yet applied are dropped. An owner declares its handle after its photo
// list, so that its end stops the run before the list goes.
class RunHandle {
  public:
    // `owner` and `worker` must outlive the handle.
    RunHandle(RunOwner& owner, FileWorker& worker);
    ~RunHandle();

    RunHandle(const RunHandle&) = delete;
    RunHandle& operator=(const RunHandle&) = delete;

    // Starts the run over `listing`, whose records the owner's list holds in the same order; a
    // run that is still going on is stopped first.
    void start(PhotoListing listing);

    // Stops the running run, if any.
    void stop();

    // Stops the running run, if any, after the photos in hand: waits until their file work has
    // ended, applies the outcomes of every photo worked on (in list order, passing over photos
    // never begun), then stops.
    void interrupt();

  private:
    RunOwner& owner_;
    FileWorker& worker_;
    // Outcomes reach the owner as events for this object; pending ones die with it.
    QObject receiver_;
    std::shared_ptr<detail::RunState> state_;
};

}  // namespace fotokml
