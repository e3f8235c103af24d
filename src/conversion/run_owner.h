#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "processed_file.h"

namespace fotokml {

struct PhotoListing;
class RunOwner;

namespace detail {
struct RunState;
void startProcessing(RunOwner& owner, PhotoListing listing);
}  // namespace detail

// Whoever drives a conversion run: the window's screen state or the batch command. It offers the
// photo list, the chosen folder, the subfolder flag and a redraw request, and it must live on the
// thread whose event loop delivers the run's outcomes (the thread that calls startRun).
//
// Destroying the owner stops its run: the photo in hand may still be finished by the file worker,
// but its outcome is dropped and no later photo is begun.
class RunOwner {
  public:
    RunOwner();
    RunOwner(const RunOwner&) = delete;
    RunOwner& operator=(const RunOwner&) = delete;
    virtual ~RunOwner();

    // The photo list: emptied and refilled in place by every start, changed record by record by
    // the run, never reordered.
    virtual std::vector<ProcessedFile>& files() = 0;
    // The chosen folder's path as the file system names it.
    virtual std::string folderPath() const = 0;
    virtual bool includeSubfolders() const = 0;
    // Called once after each photo and once at each start; cheap callers may coalesce.
    virtual void requestRedraw() = 0;
    // Called once when the run has given every photo of its list an outcome; nothing by default.
    virtual void runEnded() {}

    // Stops the running run, if any, as a new start or the owner's end does.
    void stopRun();

    // Stops the running run, if any, after the photo in hand: waits until that photo's file work
    // has ended and applies the outcomes that have arrived, then stops.
    void interruptRun();

  private:
    friend void detail::startProcessing(RunOwner& owner, PhotoListing listing);

    // Outcomes reach the owner as events for this object; pending ones die with it.
    QObject receiver_;
    std::shared_ptr<detail::RunState> run_;
};

}  // namespace fotokml
