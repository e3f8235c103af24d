#include "read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

namespace fotokml {

void adviseWillNeed(int fd, long bytes)
{
#if defined(__APPLE__)
    radvisory advice{};
    advice.ra_offset = 0;
    advice.ra_count = static_cast<int>(bytes);
    ::fcntl(fd, F_RDADVISE, &advice);
#else
    ::posix_fadvise(fd, 0, bytes, POSIX_FADV_WILLNEED);
#endif
}

void ReadAhead::advanceTo(std::size_t index)
{
    if (hinted_ <= index) {
        hinted_ = index + 1;  // the current photo is read right away anyway
    }
    const std::size_t end = std::min(paths_.size(), index + 1 + kWindow);
    for (; hinted_ < end; ++hinted_) {
        const int fd = ::open(paths_[hinted_].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            adviseWillNeed(fd, kBytes);
            ::close(fd);
        }
    }
}

}  // namespace fotokml
