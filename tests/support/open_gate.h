#pragma once

// Linux only: fanotify's permission events.

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fotokml::testing {

// Holds the opens of chosen files in the kernel until the test lets them through: a gate inside
// the file work of a run, at a known photo, where a WorkerGate holds only the start of a run. The
// opens of any process are held, the test's own threads' and a child process's alike.
//
// Built on fanotify's permission events: the kernel asks the gate about each open of a file in a
// watched folder before the open returns. That needs root (CAP_SYS_ADMIN) and a kernel built with
// them; unavailable() says why the gate cannot work here. Every open of a file in a watched folder
// is counted by the file's path; those for which `hold` gives true wait until release(), the
// others pass at once. Opens of the folder itself, and of files in its subfolders, are not seen.
class OpenGate {
  public:
    explicit OpenGate(std::function<bool(const std::filesystem::path& file)> hold)
        : hold_(std::move(hold)) {
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            why_ = std::string("fanotify_init: ") + std::strerror(errno) +
                   " (permission events need root and a kernel built with "
                   "CONFIG_FANOTIFY_ACCESS_PERMISSIONS)";
            return;
        }
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            why_ = std::string("pipe2: ") + std::strerror(errno);
            return;
        }
        listener_ = std::thread([this] { listen(); });
    }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    // Lets every held open through.
    ~OpenGate() {
        release();
        if (listener_.joinable()) {
            const char byte = 0;
            (void)::write(wake_[1], &byte, 1);
            listener_.join();
        }
        for (const int fd : {fd_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Why the gate cannot hold opens here, or nothing when it can.
    const std::optional<std::string>& unavailable() const { return why_; }

    // Sees the opens of the files in `folder` from now on.
    bool watch(const std::filesystem::path& folder) {
        if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                            folder.c_str()) != 0) {
            why_ = "fanotify_mark " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    // How often `file` has been opened so far, held or not.
    int opens(const std::filesystem::path& file) const {
        const std::lock_guard lock(mutex_);
        const auto at = opens_.find(file.string());
        return at == opens_.end() ? 0 : at->second;
    }

    // The opens that wait at the gate now.
    int held() const {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(held_.size());
    }

    // Waits until `file` has been opened; false when it has not been within `limit`, which only
    // bounds a test that went wrong.
    bool waitForOpen(const std::filesystem::path& file,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return opens_.contains(file.string()); });
    }

    // Waits until `count` opens wait at the gate at once; false when they have not within
    // `limit`.
    bool waitForHeld(int count, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return static_cast<int>(held_.size()) >= count; });
    }

    // Lets the held opens through, and every open from now on.
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        for (const int file : held_) {
            allow(file);
        }
        held_.clear();
    }

  private:
    void allow(int file) const {
        const fanotify_response response{file, FAN_ALLOW};
        (void)::write(fd_, &response, sizeof response);
        ::close(file);
    }

    void listen() {
        alignas(fanotify_event_metadata) char buffer[16 * 1024];
        while (true) {
            pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                std::abort();  // every open of the watched folders would wait for good
            }
            if (waits[1].revents != 0) {
                return;
            }
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) {
                continue;
            }
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0) {
                    continue;
                }
                char path[4096] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
                const ssize_t size = ::readlink(link.c_str(), path, sizeof path - 1);
                const std::string file(path, size > 0 ? static_cast<std::size_t>(size) : 0);
                const std::lock_guard lock(mutex_);
                ++opens_[file];
                if (!released_ && hold_(file)) {
                    held_.push_back(event->fd);
                } else {
                    allow(event->fd);
                }
                changed_.notify_all();
            }
        }
    }

    std::function<bool(const std::filesystem::path&)> hold_;
    std::optional<std::string> why_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> opens_;
    std::vector<int> held_;  // the event's descriptor of each open that waits
    bool released_ = false;

    std::thread listener_;  // last: it uses the members above
};

// Lets the gate's held opens through when it goes. An owner's run handle goes first, stopping the
// run, then the rest of the owner, then its worker, which waits for the photos in hand: an opener
// kept among the rest (in its redraw callback) opens the gate after the stop and before that wait.
class GateOpener {
  public:
    explicit GateOpener(OpenGate& gate) : gate_(gate) {}
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;
    ~GateOpener() { gate_.release(); }

  private:
    OpenGate& gate_;
};

}  // namespace fotokml::testing
