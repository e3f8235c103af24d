#pragma once

#include <string>
#include <vector>

#include "conversion/processed_file.h"

namespace fotokml {

class ConversionRun;

// Told what a conversion run does, on the thread whose event loop delivers its outcomes.
class RunObserver {
  public:
    // Called once after each photo and once at each start; cheap callers may coalesce.
    virtual void requestRedraw() = 0;
    // Called once when the run has given every photo of its list an outcome.
    virtual void runEnded() = 0;

  protected:
    RunObserver() = default;
    RunObserver(const RunObserver&) = default;
    RunObserver& operator=(const RunObserver&) = default;
    ~RunObserver() = default;
};

// Whoever drives conversion runs: the window's screen state or the batch command. It offers the
// chosen folder, the subfolder flag and its ConversionRun, which holds the photo list, and it
// observes the run. It lives on the thread that calls startRun.
class RunOwner : public RunObserver {
  public:
    RunOwner() = default;
    RunOwner(const RunOwner&) = delete;
    RunOwner& operator=(const RunOwner&) = delete;
    virtual ~RunOwner() = default;

    // The chosen folder's path as the file system names it.
    virtual std::string selectedDirectory() const = 0;
    virtual bool includeSubdirectories() const = 0;
    // This owner's run, constructed with the owner as its observer.
    virtual ConversionRun& conversion() = 0;
};

}  // namespace fotokml
