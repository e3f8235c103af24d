#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fotokml {

// Asks the kernel to start reading the first blocks of the next photos while the current one is
// processed, so that a serial run over a cold cache keeps the disk busy. Only a hint: failures are
// ignored, and nothing is read into the program.
class ReadAhead {
public:
    explicit ReadAhead(const std::vector<std::string>& paths) : paths_(paths) {}

    // Called before photo `index` is processed: hints the photos up to kWindow ahead of it.
    void advanceTo(std::size_t index);

    // How many photos ahead are hinted, and how much of each (Exif sits at the start of a JPEG).
    static constexpr std::size_t kWindow = 16;
    static constexpr long kBytes = 256 * 1024;

private:
    const std::vector<std::string>& paths_;
    std::size_t hinted_ = 0;  // photos below this index have been hinted
};

// The platform's read-ahead request for the first `bytes` of an open file.
void adviseWillNeed(int fd, long bytes);

}  // namespace fotokml
