#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace fotokml {

// The thread that carries an owner's runs, one after another: each job is a whole run's file
// work. Jobs run in the order they were queued, so the file work of two runs never overlaps and a
// later run's first write comes after an earlier run's last one. Its end waits for the jobs still
// queued; each of them checks whether its run was stopped. Where the system gives no thread (a
// process limit, no memory for a stack), a job runs on the thread that posts it.
class RunQueue {
  public:
    RunQueue();

    void post(std::function<void()> job);

    // Blocks until every job queued so far has ended.
    void waitUntilIdle();

    RunQueue(const RunQueue&) = delete;
    RunQueue& operator=(const RunQueue&) = delete;
    ~RunQueue();

  private:
    bool startThread();
    void loop(const std::stop_token& stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    // Last: its end asks the loop to stop and joins it while the members above still live.
    std::jthread thread_;
};

}  // namespace fotokml
