#pragma once

#include <future>

#include "conversion/run/run_queue.h"

namespace fotokml::testing {

// Holds a run queue until released, so that a test can act between a start and the run's
// first file work.
class WorkerGate {
  public:
    explicit WorkerGate(RunQueue& worker) {
        // The job holds its own copy of the future: it may run after the gate is gone.
        worker.post([opened = opened_.get_future().share()] { opened.wait(); });
    }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;
    ~WorkerGate() { release(); }

    void release() {
        if (held_) {
            held_ = false;
            opened_.set_value();
        }
    }

  private:
    std::promise<void> opened_;
    bool held_ = true;
};

}  // namespace fotokml::testing
