#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "conversion/overview/overview_module.h"
#include "conversion/run/conversion_run.h"
#include "conversion/run/run_owner.h"

namespace fotokml {

// The owner of a run without a screen: it keeps the photo list, shows progress on standard error
// when that is a terminal, and ends the event loop with the exit status when the run has ended.
class BatchOwner : public RunOwner {
  public:
    enum ExitStatus { kAllDone = 0, kSomeFailed = 1, kFolderUnusable = 2 };
    // An interrupted run ends with 128 plus the signal's number, as a shell reports it.
    static constexpr int kInterruptedBase = 128;

    // With `jsonLines`, standard output gets one JSON object per photo and nothing else; the
    // failure lines and the summary go to standard error. With `overview`, the run's overview is
    // written once the run has ended (see writeOverview): on a thread of its own, so that a
    // signal still stops it. A failed overview ends the command with kSomeFailed, an interrupted
    // one is not written.
    BatchOwner(std::string folder, bool includeSubdirectories, bool showProgress,
               bool jsonLines = false, std::optional<OverviewRequest> overview = std::nullopt);

    // Checks the folder and starts the run; prints the message and returns false when the folder
    // is unusable, or when an overview is asked for and its module cannot be loaded.
    bool start();

    // "Fertig: 3 KML-Dateien geschrieben, 1 Foto ohne Geodaten, 0 Fehler."; after an
    // interruption "Abgebrochen: …, 0 Fehler, 7 Fotos nicht verarbeitet."
    std::string summary() const;
    ExitStatus exitStatus() const;

    std::string selectedDirectory() const override { return folder_; }
    bool includeSubdirectories() const override { return includeSubdirectories_; }
    void requestRedraw() override;
    void runEnded() override;
    ConversionRun& conversion() override { return run_; }

    // SIGINT, SIGTERM or SIGHUP: stops after the photos in hand, prints the summary so far and ends
    // the event loop with 128 + `signal`. SIGPIPE (standard output closed) does the same quietly.
    void interrupt(int signal);

  private:
    void printProgress(bool final);
    void printSummary() const;
    // The rest of interrupt() while the run goes on.
    void interruptRun(int signal);
    void startOverview();
    // On the event loop's thread once the overview's thread is done.
    void overviewEnded();
    // "Übersicht nicht geschrieben: Abgebrochen" on standard error.
    void reportOverviewStopped() const;

    std::string folder_;
    bool includeSubdirectories_;
    bool showProgress_;
    bool jsonLines_;
    bool finished_ = false;
    bool interrupted_ = false;
    std::size_t done_ = 0;  // the records before this one have their outcomes
    std::chrono::steady_clock::time_point lastProgress_{};
    ConversionRun run_{*this};
    const std::vector<ProcessedFile>& files_ = run_.files();
    std::optional<OverviewRequest> overview_;
    // Loaded by start() when an overview is asked for.
    std::optional<OverviewEntry> overviewEntry_;
    bool overviewRunning_ = false;
    // Set by the overview's thread before it reports its end; read after it is joined or has
    // reported.
    std::optional<OverviewResult> overviewResult_;
    std::string overviewFailure_;
    // Last: it is stopped and joined before the rest goes.
    std::jthread overviewThread_;
};

}  // namespace fotokml
