#include "read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform_files.h"

namespace fotokml {

void hintFile(const std::string& path, long bytes) {
    // O_NONBLOCK: a FIFO put in a photo's place must not block the hint.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd >= 0) {
        adviseWillNeed(fd, bytes);
        ::close(fd);
    }
}

ReadAhead::ReadAhead(const std::vector<ProcessedFile>& photos) : photos_(photos) {
    // The first photo is read right away anyway; a single photo needs no thread.
    if (photos_.size() > 1) {
        thread_ = std::thread([this] { hintLoop(); });
    }
}

ReadAhead::~ReadAhead() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_one();
    thread_.join();
}

std::size_t ReadAhead::hintLimit() const {
    return std::min(photos_.size(), current_.load() + 1 + kWindow);
}

void ReadAhead::advanceTo(std::size_t index) {
    const std::size_t hinted = hinted_.load();
    if (hinted >= photos_.size() || hinted > index + kRefill) {
        // Far enough ahead (or done): no lock, no wake-up. The hint thread, if it waits, keeps
        // waiting until the lead has shrunk to kRefill.
        current_.store(index);
        return;
    }
    {
        // Under the lock, so that the hint thread cannot miss the change while it goes to sleep.
        const std::lock_guard lock(mutex_);
        current_.store(index);
    }
    wake_.notify_one();
}

void ReadAhead::hintLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
        // Sleeps until the worker has used up all but kRefill photos of the lead.
        wake_.wait(lock, [this] {
            return stopping_.load() || hinted_.load() <= current_.load() + kRefill;
        });
        if (stopping_.load()) {
            return;
        }
        const std::size_t end = hintLimit();
        lock.unlock();
        for (std::size_t next = hinted_.load(); next < end && !stopping_.load(); ++next) {
            hintFile(photos_[next].file, kBytes);
            hinted_.store(next + 1);
        }
        if (hinted_.load() >= photos_.size()) {
            return;  // every photo hinted
        }
        lock.lock();
    }
}

}  // namespace fotokml
