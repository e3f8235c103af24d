#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "processed_file.h"

namespace fotokml {

// Asks the kernel to start reading the first blocks of the next photos while the current one is
// processed, so that a serial run over a cold cache keeps the disk busy. Only a hint: failures are
// ignored, and nothing is read into the program.
//
// The hints are given by a small thread of its own: opening a photo whose inode is not cached
// blocks on a disk read, and that wait must not hold up the file worker. The thread stays at most
// kWindow photos ahead of the worker and is woken only when its lead has shrunk to kRefill, so
// that on a warm cache it costs a wake-up per kRefill photos and no system call on the worker.
class ReadAhead {
  public:
    // `photos` must outlive this object. Starts the hint thread (for more than one photo).
    explicit ReadAhead(const std::vector<ProcessedFile>& photos);
    // Stops the hint thread; waits at most for the one hint it is giving.
    ~ReadAhead();

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Called by the worker before photo `index` is processed.
    void advanceTo(std::size_t index);

    // How many photos ahead are hinted, and how much of each: the Exif reader reads the first
    // 64 KiB of a photo, where a JPEG keeps its metadata (an Exif block holds at most 64 KiB).
    static constexpr std::size_t kWindow = 64;
    static constexpr std::size_t kRefill = kWindow / 2;
    static constexpr long kBytes = 64 * 1024;

  private:
    void hintLoop();
    std::size_t hintLimit() const;

    const std::vector<ProcessedFile>& photos_;
    std::atomic<std::size_t> current_{0};  // the photo that the worker is at
    std::atomic<std::size_t> hinted_{1};   // photos below this index have been hinted
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// Opens `path` without blocking on special files and without following a symbolic link at it, and
// asks for its first `bytes`.
void hintFile(const std::string& path, long bytes);

}  // namespace fotokml
