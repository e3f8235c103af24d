/*
 * Runs posted jobs one at a time on a thread of its own. post() appends under the mutex and wakes
 * loop(), which runs the front job with the mutex released, so more can be queued meanwhile.
 * waitUntilIdle() sleeps until the deque is empty and busy_ is false.
 */
#include "conversion/run/run_queue.h"

namespace fotokml {

RunQueue::RunQueue() {
    startThread();
}

RunQueue::~RunQueue() = default;

bool RunQueue::startThread() {
    try {
        thread_ = std::jthread([this](const std::stop_token& stop) { loop(stop); });
        return true;
    } catch (...) {
        return false;
    }
}

void RunQueue::post(std::function<void()> job) {
    if (!thread_.joinable() && !startThread()) {
        job();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void RunQueue::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void RunQueue::loop(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
        // Queued jobs still run at the end: each one checks whether its run was stopped.
        if (jobs_.empty()) {
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set under the same lock that takes the job off, so waitUntilIdle never finds the deque
        // empty while that job has yet to run.
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) {
            idle_.notify_all();
        }
    }
}

}  // namespace fotokml
