#pragma once

#include <string>
#include <vector>

#include "conversion/processed_file.h"

namespace fotokml {

class RunHandle;

// Whoever drives a conversion run: the window's screen state or the batch command. It offers the
// photo list, the chosen folder, the subfolder flag, a redraw request and the handle that carries
// its run. It must live on the thread whose event loop delivers the run's outcomes (the thread
// that calls startRun), and it declares its RunHandle after its photo list, so that the run stops
// before the list goes.
class RunOwner {
  public:
    RunOwner() = default;
    RunOwner(const RunOwner&) = delete;
    RunOwner& operator=(const RunOwner&) = delete;
    virtual ~RunOwner() = default;

    // The photo list: emptied and refilled in place by every start, changed record by record by
    // the run, never reordered.
    virtual std::vector<ProcessedFile>& files() = 0;
    // The chosen folder's path as the file system names it.
    virtual std::string selectedDirectory() const = 0;
    virtual bool includeSubdirectories() const = 0;
    // Called once after each photo and once at each start; cheap callers may coalesce.
    virtual void requestRedraw() = 0;
    // Called once when the run has given every photo of its list an outcome.
    virtual void runEnded() = 0;
    // The handle of this owner's run.
    virtual RunHandle& run() = 0;
};

}  // namespace fotokml
