#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace fotokml {

// The thread that does the blocking file work of an owner's runs (reading photos, writing KML
// files). Jobs run one after another in the order they were queued, so the file work of two runs
// never overlaps and a later run's first write comes after an earlier run's last one. Its end
// waits for the jobs still queued; each of them checks whether its run was stopped. Where the
// system gives no thread (a process limit, no memory for a stack), a job runs on the thread that
// posts it.
class FileWorker {
  public:
    FileWorker();

    void post(std::function<void()> job);

    // Blocks until every job queued so far has ended.
    void waitUntilIdle();

    FileWorker(const FileWorker&) = delete;
    FileWorker& operator=(const FileWorker&) = delete;
    ~FileWorker();

  private:
    bool startThread();
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace fotokml
