/*
 * Runs posted jobs in order on one thread: post() queues under the mutex and wakes loop(), which
 * runs each job unlocked and wakes waitUntilIdle() once the queue is empty.
 */
#include "conversion/run/file_worker.h"

namespace fotokml {

FileWorker::FileWorker() {
    startThread();
}

bool FileWorker::startThread() {
    try {
        thread_ = std::thread([this] { loop(); });
        return true;
    } catch (...) {
        return false;
    }
}

FileWorker::~FileWorker() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FileWorker::post(std::function<void()> job) {
    // A thread that could not be started is tried again at each post; until one starts, jobs_
    // stays empty, so a job run here overtakes nothing.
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

void FileWorker::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    // busy_ covers the job that has left the queue but is still running.
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void FileWorker::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Queued jobs still run at shutdown: each one checks whether its run was stopped.
        if (jobs_.empty()) {
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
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
