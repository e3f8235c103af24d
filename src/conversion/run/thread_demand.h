#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace fotokml {

// Where a thread's time went while it converted photos: `wall` in all, of it `running` on a
// processor and `waitingToRun` ready but waiting for one. The rest it was blocked: on the disk,
// on the network, on a lock of the file system.
struct PhotoTime {
    std::chrono::nanoseconds wall{};
    std::chrono::nanoseconds running{};
    std::chrono::nanoseconds waitingToRun{};
};

// How many threads converting photos keep `processors` processors busy when photos take `time`:
// a thread is on a processor for running / (running + blocked) of its time, so that many more
// threads than processors fill the time the others wait. Time spent waiting for a processor is
// not waiting on the photo's files: a machine busy with other work asks for no more threads.
// A share of blocked time too small to give a processor work of its own asks for none either.
std::size_t threadsToKeepBusy(std::size_t processors, const PhotoTime& time);

// One worker thread's account of its photos: told when each begins and ends, it tells now and
// then how many threads photos like its last ones want.
class PhotoDemand {
  public:
    virtual ~PhotoDemand() = default;
    virtual void photoBegins() = 0;
    // After a photo: the threads wanted, once the photos since the last answer tell enough.
    virtual std::optional<std::size_t> photoEnds() = 0;
};

// How a pipeline learns the threads its photos want: it starts `startingThreads`, and each worker
// thread keeps an account made by `meter` (on that thread).
// Threads are added only while they pay off (`onlyWhilePaying`): the photos of the threads added
// must come faster (fasterByAdding), or no more are added. A disk or a file system serves only so
// many requests at once, and past that more threads only contend for its locks.
struct ThreadDemand {
    std::size_t startingThreads = 1;
    std::function<std::unique_ptr<PhotoDemand>()> meter;
    bool onlyWhilePaying = true;
};

// Whether photos came faster enough, at `after` photos a second with the threads added than at
// `before` without them, for adding more to be worth trying.
bool fasterByAdding(double before, double after);

// How many photos each thread finishes, and how long that takes, at the least, before the
// pipeline tells whether the threads it added paid off: with less, chance decides.
inline constexpr std::size_t kPhotosToTellPerThread = 1;
inline constexpr std::chrono::milliseconds kSpanToTell{20};

// Measured on the thread: one thread per processor to begin with (two at least); a worker's photos
// are told from its processor time (CLOCK_THREAD_CPUTIME_ID) and, where the system keeps it, its
// time waiting for a processor (/proc/thread-self/schedstat), over spans of at least kDemandSpan of
// photo time, so that asking for them costs a few system calls per span, not per photo.
// On a network file system (`networkFolder`) a run starts with all the photos under way that it
// may: every request there waits for a round trip, which the first measures would only confirm
// while the run waits for them.
ThreadDemand measuredThreadDemand(bool networkFolder = false);

// Whether the folder open at `folderFd` lies on a network file system: NFS, SMB, AFP, WebDAV,
// 9P, Ceph, AFS, or FUSE, through which sshfs, rclone and most mounts of remote storage come.
bool onNetworkFileSystem(int folderFd);

inline constexpr std::chrono::milliseconds kDemandSpan{10};

}  // namespace fotokml
