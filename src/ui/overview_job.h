#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conversion/overview/overview_writer.h"
#include "conversion/processed_file.h"

namespace fotokml {

// How the writing of an overview ended: the file is in place, a stop kept it from being written
// (no file), or it failed for the German reason in `failure`.
struct OverviewEnd {
    enum class Kind { Written, Stopped, Failed };
    Kind kind = Kind::Stopped;
    std::string failure;
};

// Writes a run's overview (writeOverview) on a thread of its own, so that the window stays
// responsive, and tells its progress and its end on the thread that owns this object.
//
// Threads: each writing has its own std::jthread, which owns its copy of the records and of the
// request; it reaches this object only by posting to its event queue. Stop: cancel() asks the
// current writing to stop and waits for nothing; its end comes as usual. abandon() asks it too and
// forgets it: nothing more is told of it, and its thread is joined when its end arrives, as a
// slow photo may keep it a while. The destructor asks every writing to stop and waits for them,
// so no thread outlives this object and nothing is posted to it once it has gone.
class OverviewJob : public QObject {
  public:
    using Progress = std::function<void(std::size_t done, std::size_t total)>;
    using End = std::function<void(const OverviewEnd& end)>;

    // `progressed` is told from time to time how many photos are done of how many, `ended` once
    // at the end of each writing that was neither abandoned nor outlived by this object.
    OverviewJob(Progress progressed, End ended);
    ~OverviewJob() override;

    // Starts writing the overview of `records` (a writing under way is abandoned first).
    void start(OverviewRequest request, std::vector<ProcessedFile> records);
    void cancel();
    void abandon();
    // True from start() until the end is told or the writing abandoned.
    bool writing() const { return current_ != nullptr; }

  private:
    // What a writing's thread shares with this object: the last progress it reported, and
    // whether a report of it is on its way, so that the queue holds at most one.
    struct Shared {
        std::atomic<std::size_t> done = 0;
        std::atomic<std::size_t> total = 0;
        std::atomic<bool> progressPosted = false;
    };
    struct Writing {
        std::shared_ptr<Shared> shared = std::make_shared<Shared>();
        std::jthread thread;
    };

    void reportProgress(const std::shared_ptr<Shared>& shared, std::size_t done, std::size_t total);
    void finish(const std::shared_ptr<Shared>& shared, const OverviewEnd& end);

    Progress progressed_;
    End ended_;
    // After the callbacks: the threads are joined first when this object goes.
    std::unique_ptr<Writing> current_;
    std::list<Writing> abandoned_;
};

}  // namespace fotokml
