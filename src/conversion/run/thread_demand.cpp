#include "conversion/run/thread_demand.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#else
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>

namespace fotokml {

namespace {

using std::chrono::nanoseconds;

// More than any run starts: the answer for photos that never ran.
constexpr std::size_t kManyThreads = 1 << 16;

struct ThreadClock {
    nanoseconds running{};
    nanoseconds waitingToRun{};
};

// The calling thread's processor time, and its time waiting for a processor where the system
// tells it (else none).
ThreadClock readThreadClock() {
    ThreadClock clock;
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0) {
        clock.running = std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
    }
#if defined(__linux__)
    // "running waiting-to-run timeslices", in nanoseconds; the first is updated only at the
    // scheduler's ticks, hence the clock above for it. Read between photos, when the photo's and
    // its KML file's descriptors are closed: the run's descriptor budget holds.
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[96];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        unsigned long long ran = 0;
        unsigned long long waited = 0;
        if (n > 0) {
            text[n] = '\0';
            if (std::sscanf(text, "%llu %llu", &ran, &waited) == 2) {
                clock.waitingToRun = nanoseconds(static_cast<long long>(waited));
            }
        }
    }
#endif
    return clock;
}

class MeasuredDemand final : public PhotoDemand {
  public:
    explicit MeasuredDemand(std::size_t processors)
        : processors_(processors), since_(readThreadClock()) {}

    void photoBegins() override { begun_ = std::chrono::steady_clock::now(); }

    std::optional<std::size_t> photoEnds() override {
        const auto ended = std::chrono::steady_clock::now();
        wall_ += ended - begun_;
        if (wall_ < kDemandSpan) {
            return std::nullopt;
        }
        const ThreadClock now = readThreadClock();
        const PhotoTime time{wall_, now.running - since_.running,
                             now.waitingToRun - since_.waitingToRun};
        since_ = now;
        wall_ = {};
        return threadsToKeepBusy(processors_, time);
    }

  private:
    const std::size_t processors_;
    std::chrono::steady_clock::time_point begun_{};
    nanoseconds wall_{};
    ThreadClock since_;
};

}  // namespace

std::size_t threadsToKeepBusy(std::size_t processors, const PhotoTime& time) {
    processors = std::max<std::size_t>(1, processors);
    if (time.running.count() <= 0) {
        return kManyThreads;
    }
    const nanoseconds blocked =
        std::max(nanoseconds(0), time.wall - time.running - time.waitingToRun);
    const double extra = static_cast<double>(processors) * static_cast<double>(blocked.count()) /
                         static_cast<double>(time.running.count());
    if (extra >= static_cast<double>(kManyThreads)) {
        return kManyThreads;
    }
    // Rounded: a thread more only for at least half a processor's worth of waiting.
    return processors + static_cast<std::size_t>(extra + 0.5);
}

bool fasterByAdding(double before, double after) {
    // Twice the threads at least: where they are worth it, waits that overlap bring nearly
    // twice the photos; less than a sixth more is chance, or a disk that serves no more at once.
    return after >= before * 1.15;
}

ThreadDemand measuredThreadDemand(bool networkFolder) {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    // Two at least: one photo may wait for its disk while the other is read.
    return {networkFolder ? kManyThreads : std::max<std::size_t>(2, processors),
            [processors] { return std::make_unique<MeasuredDemand>(processors); }, true};
}

bool onNetworkFileSystem(int folderFd) {
    struct statfs info {};
    if (folderFd < 0 || ::fstatfs(folderFd, &info) != 0) {
        return false;
    }
#if defined(__APPLE__)
    const std::string_view type(info.f_fstypename);
    for (const std::string_view network :
         {"nfs", "smbfs", "afpfs", "webdav", "macfuse", "osxfuse", "fusefs"}) {
        if (type == network) {
            return true;
        }
    }
    return false;
#else
    // The file systems' magic numbers (linux/magic.h; FUSE's and Ceph's from their sources).
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFE534D42:  // SMB2
        case 0xFF534D42:  // CIFS
        case 0x65735546:  // FUSE
        case 0x01021997:  // 9P
        case 0x00C36400:  // Ceph
        case 0x5346414F:  // AFS
            return true;
        default:
            return false;
    }
#endif
}

}  // namespace fotokml
